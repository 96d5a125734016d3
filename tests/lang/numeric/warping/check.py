"""scipy.ndimage.map_coordinates(order=1) judges bilinear warping at the
interior points: the source column of output pixel (x, y) is the sum of
P[i * n + j] x^i y^j, the source row that of Q; where both lie inside the
input with a neighbour to the right and below, the pixel is the bilinear
interpolation there. A w by h image is the numpy array of shape (h, w)."""
import sys

import numpy as np
from scipy import ndimage

KX = [2.0, 0.1, 0, 0.95, 0.002, 0, -0.001, 0, 0]
KY = [1.5, 0.9, 0.002, 0.05, 0, 0, 0.0005, 0, 0]


def image():
    return np.random.default_rng(5).normal(scale=20, size=(30, 40)).astype("=f4")


def prepare():
    with open("image.dat", "wb") as f:
        image().tofile(f)


def source(k, width, height):
    x, y = np.meshgrid(np.arange(width, dtype="f8"), np.arange(height, dtype="f8"))
    n = 3
    return sum(np.float32(k[i * n + j]) * x ** i * y ** j for i in range(n) for j in range(n))


def verify():
    picture = image().astype("f8")
    h, w = picture.shape
    with open("warped.dat", "rb") as f:
        for what, (ow, oh) in [("differences", (40, 30)), ("direct", (40, 30)), ("50 by 20", (50, 20))]:
            got = np.fromfile(f, "=f4", ow * oh).reshape(oh, ow)
            xs, ys = source(KX, ow, oh), source(KY, ow, oh)
            inside = (xs >= 0) & (xs < w - 1.01) & (ys >= 0) & (ys < h - 1.01)
            if inside.sum() < 0.3 * inside.size:
                sys.exit("%s: too few interior points" % what)
            want = ndimage.map_coordinates(picture, [ys[inside], xs[inside]], order=1)
            error = np.abs(got[inside] - want).max()
            if error > 1e-2:
                sys.exit("%s: bilinear values differ from scipy by %g" % (what, error))
        if f.read():
            sys.exit("warped.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
