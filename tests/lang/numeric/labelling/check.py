"""scipy.ndimage.label judges LABEL_REGION: with the first row and the first
and last columns of an image cleared (they are always background), both
number the regions in raster order, 4-connected by default and 8-connected
with ALL_NEIGHBORS. Arrays are read with the first subscript fastest: a w by
h image is the numpy array of shape (h, w)."""
import sys

import numpy as np
from scipy import ndimage

FOUR = ndimage.generate_binary_structure(2, 1)
EIGHT = ndimage.generate_binary_structure(2, 2)


def images():
    rng = np.random.default_rng(12)
    a = (rng.random((43, 61)) < 0.45).astype("u1")
    b = rng.integers(-2, 3, (30, 30)).astype("=i2")
    c = (rng.random((200, 5)) < 0.6).astype("u1")
    return a, b, c


def prepare():
    with open("images.dat", "wb") as f:
        for image in images():
            image.tofile(f)


def expected(image, structure):
    image = (image != 0).astype(int)
    image[0, :] = 0
    image[:, 0] = 0
    image[:, -1] = 0
    labels, _ = ndimage.label(image, structure=structure)
    return labels


def verify():
    a, b, c = images()
    x, y = np.meshgrid(np.arange(401), np.arange(401))
    g = ((x % 2) & (y % 2)).astype("u1")
    with open("labels.dat", "rb") as f:
        for what, image, structure, dtype in [("a", a, FOUR, "=i2"), ("a all", a, EIGHT, "=i2"),
                                              ("b", b, FOUR, "=i2"), ("b all", b, EIGHT, "=i2"),
                                              ("c", c, FOUR, "=i2"), ("grid", g, EIGHT, "=i4")]:
            got = np.fromfile(f, dtype, image.size).reshape(image.shape)
            want = expected(image, structure)
            if not np.array_equal(got, want):
                sys.exit("labels of %s differ from scipy (%d pixels)" % (what, int((got != want).sum())))
        if f.read():
            sys.exit("labels.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
