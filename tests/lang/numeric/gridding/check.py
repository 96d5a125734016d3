"""TRIGRID judged by scipy on random nodes: the triangles and the hull
boundary come from scipy.spatial.Delaunay and ConvexHull. Linear gridding of
a smooth function is the piecewise-linear interpolant that
scipy.interpolate.LinearNDInterpolator builds on the same triangles; a
linear function is reproduced by the quintic patches inside the hull and,
with the boundary, over the whole rectangle beyond it. A language array of
dimensions (nx, ny) is the numpy array of shape (ny, nx)."""
import sys

import numpy as np
from scipy.interpolate import LinearNDInterpolator
from scipy.spatial import ConvexHull, Delaunay

N = 300
LIMITS = (0.0, 0.0, 10.0, 10.0)
WIDE = (-2.0, -1.5, 12.0, 11.0)
SPACING = 0.1


def nodes():
    rng = np.random.default_rng(23)
    p = rng.uniform(0, 10, (N, 2)).astype("f4")
    tri = Delaunay(p.astype("f8"))
    hull = ConvexHull(p.astype("f8")).vertices.astype("i4")   # counter-clockwise
    return p, tri, hull


def smooth(x, y):
    return np.sin(x / 2) * np.cos(y / 3) + 0.1 * x * y


def plane(x, y):
    return 2.5 * x - 1.5 * y + 4


def lines(lo, hi):
    count = int(np.floor((hi - lo) / np.float32(SPACING) + 1e-3)) + 1
    return np.float32(lo) + np.arange(count, dtype="f4") * np.float32(SPACING)


def prepare():
    p, tri, hull = nodes()
    with open("nodes.dat", "wb") as f:
        np.array([N, len(tri.simplices), len(hull)], "=i4").tofile(f)
        p[:, 0].astype("=f4").tofile(f)
        p[:, 1].astype("=f4").tofile(f)
        smooth(p[:, 0], p[:, 1]).astype("=f4").tofile(f)
        plane(p[:, 0], p[:, 1]).astype("=f4").tofile(f)
        tri.simplices.astype("=i4").tofile(f)
        hull.astype("=i4").tofile(f)


def verify():
    p, tri, hull = nodes()
    f = open("grids.dat", "rb")
    failures = []

    def grid(limits, dtype="=f4"):
        gx, gy = lines(limits[0], limits[2]), lines(limits[1], limits[3])
        got = np.fromfile(f, dtype, gx.size * gy.size).reshape(gy.size, gx.size)
        x, y = np.meshgrid(gx.astype("f8"), gy.astype("f8"))
        return got, x, y

    def check(what, got, want, tolerance):
        if got.size == 0 or not np.all(np.isfinite(got)):
            failures.append("%s: cells not filled" % what)
            return
        error = float(np.abs(got - want).max())
        if not error <= tolerance:
            failures.append("%s: largest error %g" % (what, error))

    values = smooth(p[:, 0], p[:, 1]).astype("f4").astype("f8")
    reference = LinearNDInterpolator(tri, values)
    got, x, y = grid(LIMITS)
    want = reference(x, y)
    inside = np.isfinite(want)
    check("linear, smooth function", got[inside], want[inside], 2e-4)
    covered = got != -999
    if np.any(inside & ~covered):
        failures.append("linear: cells inside the hull were left out")
    # Cells outside belong to the hull only within the scan tolerance.
    near = np.zeros(inside.shape, bool)
    for ox, oy in ((1e-3, 0), (-1e-3, 0), (0, 1e-3), (0, -1e-3)):
        near |= np.isfinite(reference(x + ox, y + oy))
    if np.any(covered & ~inside & ~near):
        failures.append("linear: cells outside the hull were filled")
    got, x, y = grid(LIMITS, "=f8")
    check("linear, double values", got[inside], want[inside], 2e-4)
    got, x, y = grid(LIMITS)
    check("linear, plane", got[inside], plane(x, y)[inside], 4e-5)
    got, x, y = grid(LIMITS)
    check("quintic, plane", got[inside], plane(x, y)[inside], 4e-5)
    got, x, y = grid(WIDE)
    check("quintic with extrapolation, plane", got, plane(x, y), 6e-5)
    got, x, y = grid(WIDE)
    check("quintic with extrapolation, smooth function (bounded)", got, np.clip(got, -50, 50), 0)
    if f.read():
        failures.append("grids.dat: too many bytes")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
