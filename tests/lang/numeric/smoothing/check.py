"""scipy.ndimage.uniform_filter judges the box means: at the interior
points without the edge keyword, everywhere with it (the edge values
repeated: mode "nearest"). Integer means are the box sums divided toward
zero; NaN mode averages the finite values only. A w by h image is the numpy
array of shape (h, w)."""
import sys

import numpy as np
from scipy import ndimage


def image():
    return np.random.default_rng(11).normal(loc=60, scale=50, size=(30, 40)).astype("=f4")


def prepare():
    with open("image.dat", "wb") as f:
        image().tofile(f)


def interior(a, h):
    return a[tuple(slice(h, n - h) for n in a.shape)]


def box_sum(a, w, mode="reflect"):
    return np.rint(ndimage.uniform_filter(a.astype("f8"), w, mode=mode) * w ** a.ndim)


def close(what, got, want, tolerance):
    error = np.nanmax(np.abs(got - want)) if got.size else 0
    if np.any(np.isnan(got) != np.isnan(want)) or error > tolerance:
        sys.exit("%s: differs from scipy by %g" % (what, error))


def verify():
    picture = image()
    p8 = picture.astype("f8")
    with open("smoothed.dat", "rb") as f:
        def read(dtype, shape):
            return np.fromfile(f, dtype, int(np.prod(shape))).reshape(shape)

        got = read("=f4", picture.shape)
        close("width 5", interior(got, 2), interior(ndimage.uniform_filter(p8, 5), 2), 1e-3)
        if not np.array_equal(got[:2], picture[:2]) or not np.array_equal(got[:, -2:], picture[:, -2:]):
            sys.exit("width 5: the border was not kept")
        got = read("=f4", picture.shape)
        close("edge width 7", got, ndimage.uniform_filter(p8, 7, mode="nearest"), 1e-3)
        got = read("=f8", picture.shape)
        close("double width 4", interior(got, 2), interior(ndimage.uniform_filter(p8, 5), 2), 1e-9)

        b = np.clip(picture, 0, 255).astype("u1")
        got = read("u1", picture.shape)
        close("byte", interior(got.astype("f8"), 1), interior(np.floor(box_sum(b, 3) / 9), 1), 0)
        s = (picture * 100).astype("i2")
        got = read("=i2", picture.shape)
        want = np.trunc(box_sum(s, 5, mode="nearest") / 25)
        close("16-bit edge", got.astype("f8"), want, 0)

        n = p8.copy()
        n[7, 5] = np.nan
        n[10:13, 20:23] = np.nan
        finite = np.isfinite(n)
        sums = ndimage.uniform_filter(np.where(finite, n, 0), 3) * 9
        counts = np.rint(ndimage.uniform_filter(finite.astype("f8"), 3) * 9)
        with np.errstate(invalid="ignore", divide="ignore"):
            want = np.where(counts > 0, sums / counts, np.nan)
        got = read("=f4", picture.shape)
        close("NaN mode", interior(got.astype("f8"), 1), interior(want, 1), 1e-3)

        volume = picture.reshape(-1)[: 8 * 7 * 6].astype("f8").reshape(6, 7, 8)
        got = read("=f8", volume.shape)
        close("volume", interior(got, 1), interior(ndimage.uniform_filter(volume, 3), 1), 1e-9)

        got = read("=c8", picture.shape)
        close("complex", interior(got.real.astype("f8"), 1), interior(ndimage.uniform_filter(p8, 3), 1), 1e-3)
        close("complex imaginary", interior(got.imag.astype("f8"), 1),
              interior(ndimage.uniform_filter(-p8, 3), 1), 1e-3)
        # The integer lines with the edge keyword, whose two ends differ, and a
        # 16-bit volume: each plane by the plane kernel, then the lines along
        # the third dimension in place, each pass dividing toward zero.
        for what, line, dtype in (("byte edge line", np.clip(picture[4], 0, 255).astype("u1"), "u1"),
                                  ("16-bit edge line", (picture[5] * 100).astype("i2"), "=i2"),
                                  ("32-bit edge line", (picture[3] * 1000).astype("i4"), "=i4")):
            if line[0] == line[-1]:
                sys.exit("%s: the fixture's ends are equal" % what)
            got = read(dtype, line.shape)
            close(what, got.astype("f8"), np.trunc(box_sum(line, 7, mode="nearest") / 7), 0)
        v = (volume * 10).astype("i2").astype("f8")
        planes = np.trunc(np.rint(ndimage.uniform_filter(v, (1, 3, 3), mode="nearest") * 9) / 9)
        want = np.trunc(np.rint(ndimage.uniform_filter1d(planes, 3, axis=0, mode="nearest") * 3) / 3)
        got = read("=i2", volume.shape)
        close("16-bit edge volume", got.astype("f8"), want, 0)
        if f.read():
            sys.exit("smoothed.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
