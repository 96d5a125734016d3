"""scipy.ndimage judges dilation and erosion at the interior points (where
the structuring element, placed at any point that reaches them, lies
inside the image): binary_dilation, binary_erosion, grey_dilation and
grey_erosion with a footprint; numpy computes the Sobel and Roberts
magnitudes by their formulas, with 16-bit wrapping. A w by h image is the
numpy array of shape (h, w)."""
import sys

import numpy as np
from scipy import ndimage


def images():
    rng = np.random.default_rng(7)
    binary = (rng.random((30, 40)) < 0.3).astype("u1")
    grey = rng.integers(0, 256, size=(30, 40)).astype("u1")
    edges = rng.integers(-20000, 20000, size=(25, 35)).astype("<i2")
    return binary, grey, edges


CROSS = np.array([[0, 1, 0], [1, 1, 1], [0, 1, 0]], "u1")
BOX = np.ones((5, 5), "u1")
# Not symmetric: the orientation of the element shows.
HOOK = np.array([[1, 1, 0], [0, 1, 0], [0, 1, 1]], "u1")


def prepare():
    binary, grey, edges = images()
    with open("images.dat", "wb") as f:
        for a in (binary, grey, edges, CROSS, BOX, HOOK):
            a.tofile(f)


def interior(a, k):
    return a[k:-k, k:-k]


def verify():
    binary, grey, edges = images()
    with open("morphology.dat", "rb") as f:
        def read(dtype, shape):
            return np.fromfile(f, dtype, int(np.prod(shape))).reshape(shape)

        for name, element in (("cross", CROSS), ("box", BOX), ("hook", HOOK)):
            k = element.shape[0] - 1   # far enough from the border for every contribution
            checks = (
                ("binary dilation", ndimage.binary_dilation(binary, element).astype("u1")),
                ("binary erosion", ndimage.binary_erosion(binary, element).astype("u1")),
                ("grey dilation", ndimage.grey_dilation(grey, footprint=element)),
                ("grey erosion", ndimage.grey_erosion(grey, footprint=element)),
            )
            for what, want in checks:
                got = read("u1", binary.shape)
                if not np.array_equal(interior(got, k), interior(want, k)):
                    sys.exit("%s by the %s: differs at %d interior points"
                             % (what, name, np.sum(interior(got, k) != interior(want, k))))
        s = edges.astype(np.int32)
        gy = (s[2:, :-2] + 2 * s[2:, 1:-1] + s[2:, 2:]) - (s[:-2, :-2] + 2 * s[:-2, 1:-1] + s[:-2, 2:])
        gx = (s[:-2, 2:] + 2 * s[1:-1, 2:] + s[2:, 2:]) - (s[:-2, :-2] + 2 * s[1:-1, :-2] + s[2:, :-2])
        sobel = np.zeros_like(s)
        sobel[1:-1, 1:-1] = np.abs(gy) + np.abs(gx)
        roberts = np.zeros_like(s)
        roberts[:-1, :-1] = np.abs(s[1:, :-1] - s[:-1, 1:]) + np.abs(s[:-1, :-1] - s[1:, 1:])
        for what, want in (("sobel", sobel), ("roberts", roberts)):
            got = read("<i2", edges.shape)
            if not np.array_equal(got, want.astype("<i2")):
                sys.exit("%s: differs at %d points" % (what, np.sum(got != want.astype("<i2"))))
        if f.read():
            sys.exit("morphology.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
