"""scipy.ndimage.median_filter judges the median filter at the interior
points of byte and float images (odd widths) and of a vector; numpy's
median and partition judge the whole-array medians (the upper middle value
of an even count, or the mean of the two middle values). A w by h image is
the numpy array of shape (h, w)."""
import sys

import numpy as np
from scipy import ndimage


def image():
    return np.random.default_rng(31).integers(0, 256, size=(30, 40)).astype("u1")


def values():
    return np.random.default_rng(32).normal(size=5001).astype("=f4")


def prepare():
    with open("image.dat", "wb") as f:
        image().tofile(f)
        values().tofile(f)


def interior(a, h):
    return a[tuple(slice(h, n - h) for n in a.shape)]


def same(what, got, want):
    if not np.array_equal(got, want):
        sys.exit("%s: differs from the oracle at %d points" % (what, np.sum(got != want)))


def verify():
    picture = image()
    v = values()
    with open("median.dat", "rb") as f:
        def read(dtype, shape):
            return np.fromfile(f, dtype, int(np.prod(shape))).reshape(shape)

        for w in (3, 5):
            got = read("u1", picture.shape)
            same("byte width %d" % w, interior(got, w // 2), interior(ndimage.median_filter(picture, w), w // 2))
            same("byte width %d border" % w, got[: w // 2], picture[: w // 2])
        half = picture.astype("f4") * np.float32(0.5)
        got = read("=f4", picture.shape)
        same("float width 5", interior(got, 2), interior(ndimage.median_filter(half, 5), 2))
        got = read("u1", (40,))
        same("byte line", got[3:-3], ndimage.median_filter(picture[3], 7)[3:-3])
        got = read("=f4", (3,))
        same("median of 5001", got[0], np.float32(np.median(v)))
        upper = np.partition(v[:5000], 2500)[2500]
        same("median of 5000", got[1], upper)
        lower = np.partition(v[:5000], 2499)[2499]
        if abs(got[2] - 0.5 * (np.float64(upper) + lower)) > 1e-6:
            sys.exit("even median of 5000: %r" % got[2])
        if f.read():
            sys.exit("median.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
