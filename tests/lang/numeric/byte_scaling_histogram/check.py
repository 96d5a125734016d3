"""numpy.histogram judges the histograms: bins of width w start at the
minimum, and an element is counted when it lies between the minimum and the
maximum (both included); numpy's bins are given as the same edges, on the
elements within the limits. The reverse indices list, after the nb + 1
offsets, the positions of each bin's elements in ascending order."""
import sys

import numpy as np


def data():
    rng = np.random.default_rng(27)
    l = rng.integers(-50, 200, 5000).astype("=i4")
    f = (rng.integers(-400, 400, 3000) * 0.125).astype("=f4")
    b = rng.integers(0, 256, 6000).astype("u1")
    d = rng.normal(scale=10, size=2000)
    d[rng.choice(2000, 50, replace=False)] = np.nan
    d[:3] = [np.inf, -np.inf, np.nan]
    i = rng.integers(-30, 60, 1000).astype("=i2")
    return l, f, b, d.astype("=f8"), i


def prepare():
    with open("data.dat", "wb") as out:
        for values in data():
            values.tofile(out)


def expected(values, lo, hi, width):
    """Counts and reverse indices by the rules above."""
    values = np.asarray(values, dtype="f8")
    inside = np.isfinite(values) & (values >= lo) & (values <= hi)
    nb = int((hi - lo) // width) + 1
    edges = lo + width * np.arange(nb + 1)
    counts, _ = np.histogram(values[inside], bins=edges)
    bins = np.floor((values - lo) / width)
    r = [nb + 1]
    for k in range(nb):
        r.append(r[-1] + counts[k])
    for k in range(nb):
        r.extend(np.flatnonzero(inside & (bins == k)))
    return counts, np.array(r)


class Reader:
    def __init__(self, name):
        self.f = open(name, "rb")

    def take(self, dtype, count=1):
        return np.fromfile(self.f, dtype, count)

    def vector(self):
        return self.take("=i4", int(self.take("=i4")[0]))


def same(what, got, want):
    if not np.array_equal(np.asarray(got), np.asarray(want)):
        sys.exit("%s: got %s, expected %s" % (what, got[:20], want[:20]))


def verify():
    l, f, b, d, i = data()
    out = Reader("counts.dat")
    counts, r = expected(l, -20, 150, 7)
    same("long counts", out.vector(), counts)
    same("long reverse indices", out.vector(), r)

    lo, hi = out.take("=f4")[0], out.take("=f4")[0]
    same("float limits", [lo, hi], [f.min(), f.max()])
    counts, r = expected(f, lo, hi, 0.25)
    same("float counts", out.vector(), counts)
    same("float reverse indices", out.vector(), r)

    same("byte counts", out.vector(), np.bincount(b, minlength=256))
    counts, r = expected(b, 5, 250, 10)
    same("folded byte counts", out.vector(), counts)
    same("folded byte reverse indices", out.vector(), r)

    lo, hi = out.take("=f8")[0], out.take("=f8")[0]
    finite = d[np.isfinite(d)]
    same("double limits", [lo, hi], [finite.min(), finite.max()])
    counts, r = expected(d, lo, hi, 0.5)
    same("double counts", out.vector(), counts)
    same("double reverse indices", out.vector(), r)

    counts, _ = expected(i, -10, 40, 3)
    same("counts added to the input", out.vector(), counts + np.arange(17))
    if out.f.read():
        sys.exit("counts.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
