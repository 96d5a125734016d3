"""INTERPOLATE judged by outside readers: linear interpolation in one, two
and three dimensions (also on a tensor grid) against
scipy.ndimage.map_coordinates with order=1 and mode="nearest" (an outside
subscript reads the nearest element of its dimension, as the builtin does);
cubic convolution against the kernel formula
    p0 + t (a (p-1 - p1) + t (a (2 (p1 - p-1) - p0 + p2) + 3 (p1 - p0)
                          + t (a (p-1 + p0 - p1 - p2) + 2 (p0 - p1))))
with the edge sample repeated, evaluated along x and then along y.
A language array of dimensions (d0, d1, d2) is the numpy array of shape
(d2, d1, d0) in C order."""
import sys

import numpy as np
from scipy.ndimage import map_coordinates

N2, N1, N3 = 200, 50, 100
SHAPE2 = (5, 7)          # the 7 x 5 array
SHAPE3 = (4, 5, 6)       # the 6 x 5 x 4 array
GX, GY = 13, 11


def operands():
    rng = np.random.default_rng(11)
    data2 = rng.normal(size=SHAPE2)
    x = rng.uniform(-1.5, 7.5, N2).astype("f4")
    y = rng.uniform(-1.5, 5.5, N2).astype("f4")
    data1 = rng.normal(size=9)
    x1 = rng.uniform(-1.5, 9.5, N1).astype("f4")
    data3 = rng.normal(size=SHAPE3)
    x3 = rng.uniform(-0.5, 6.0, N3).astype("f4")
    y3 = rng.uniform(-0.5, 5.0, N3).astype("f4")
    z3 = rng.uniform(-0.5, 4.0, N3).astype("f4")
    gx = np.linspace(-0.75, 6.75, GX).astype("f4")
    gy = np.linspace(-0.5, 4.5, GY).astype("f4")
    return data2, x, y, data1, x1, data3, x3, y3, z3, gx, gy


def prepare():
    with open("operands.dat", "wb") as f:
        for a in operands():
            a.astype("=f8" if a.dtype == np.float64 else "=f4").tofile(f)


def place(s, d):
    """Index and fraction of each subscript, as the builtin finds them."""
    s = s.astype(np.float64)
    i = np.clip(np.floor(s), 0, d - 1).astype(int)
    t = np.where((s >= 0) & (s < d - 1), s - np.floor(s), 0.0)
    return i, t


def cubic(pm1, p0, p1, p2, t, a):
    return p0 + t * (a * (pm1 - p1) + t * (a * (2 * (p1 - pm1) - p0 + p2) + 3 * (p1 - p0)
                                           + t * (a * (pm1 + p0 - p1 - p2) + 2 * (p0 - p1))))


def cubic_1d(data, s, a):
    d = data.size
    i, t = place(s, d)
    k = [np.clip(i + o, 0, d - 1) for o in (-1, 0, 1, 2)]
    return cubic(data[k[0]], data[k[1]], data[k[2]], data[k[3]], t, a)


def cubic_2d(data, x, y, a):
    d1, d0 = data.shape
    i, tx = place(x, d0)
    j, ty = place(y, d1)
    kx = [np.clip(i + o, 0, d0 - 1) for o in (-1, 0, 1, 2)]
    rows = []
    for o in (-1, 0, 1, 2):
        r = np.clip(j + o, 0, d1 - 1)
        rows.append(cubic(data[r, kx[0]], data[r, kx[1]], data[r, kx[2]], data[r, kx[3]], tx, a))
    return cubic(rows[0], rows[1], rows[2], rows[3], ty, a)


def linear(data, *coordinates):
    c = [np.asarray(v, dtype=np.float64) for v in reversed(coordinates)]
    return map_coordinates(data, c, order=1, mode="nearest")


def verify():
    data2, x, y, data1, x1, data3, x3, y3, z3, gx, gy = operands()
    f = open("results.dat", "rb")
    failures = []

    def check(what, want, dtype, tolerance):
        want = np.asarray(want)
        got = np.fromfile(f, dtype, want.size).reshape(want.shape)
        error = float(np.abs(got - want).max())
        if not error <= tolerance:
            failures.append("%s: largest error %g" % (what, error))

    check("linear 2-D", linear(data2, x, y), "=f8", 1e-13)
    check("linear 1-D", linear(data1, x1), "=f8", 1e-13)
    check("linear 3-D", linear(data3, x3, y3, z3), "=f8", 1e-13)
    mx, my = np.meshgrid(gx, gy)
    check("linear tensor grid", linear(data2, mx, my), "=f8", 1e-13)
    check("cubic 2-D, a = -0.5", cubic_2d(data2, x, y, -0.5), "=f8", 1e-12)
    check("cubic 2-D, a = -1", cubic_2d(data2, x, y, -1.0), "=f8", 1e-12)
    check("cubic 1-D, a = -0.5", cubic_1d(data1, x1, -0.5), "=f8", 1e-12)
    check("cubic 2-D in float", cubic_2d(data2, x, y, -0.5), "=f4", 1e-5)
    check("cubic tensor grid", cubic_2d(data2, mx, my, -0.75), "=f8", 1e-12)
    outside = (x < 0) | (x > SHAPE2[1] - 1) | (y < 0) | (y > SHAPE2[0] - 1)
    check("outside value", np.where(outside, -99.0, linear(data2, x, y)), "=f8", 1e-13)
    if f.read():
        failures.append("results.dat: too many bytes")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
