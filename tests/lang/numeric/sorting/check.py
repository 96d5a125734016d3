"""numpy judges SORT: on data without ties the index vector must be
numpy.argsort's; with NaN (numbers without ties) the numbers come first in
numpy's order and the NaN positions after them; bytes (many ties) must come
out as a permutation in ascending order."""
import sys

import numpy as np


def data():
    rng = np.random.default_rng(1227)
    dd = rng.permutation(np.unique(rng.normal(scale=1e6, size=20000)))[:20000]
    while dd.size < 20000:   # unique() may have dropped a few
        dd = np.unique(np.concatenate([dd, rng.normal(size=20000 - dd.size)]))
        dd = rng.permutation(dd)
    ff = rng.permutation(np.arange(-2500, 2500, dtype="f4") * np.float32(0.75))
    ll = rng.permutation(rng.choice(np.arange(-2**31, 2**31 - 1, 1000003, dtype="i8"), 3000, replace=False))
    ii = rng.permutation(np.arange(-32768, 32767, 219, dtype="i2")[:300])
    magnitudes = rng.permutation(np.arange(1, 2001, dtype="f8"))
    angles = rng.uniform(0, 2 * np.pi, 2000)
    cc = magnitudes * np.exp(1j * angles)
    nn = rng.permutation(np.concatenate([rng.permutation(np.arange(-245, 245, dtype="f8")),
                                         [np.inf, -np.inf], np.full(4, np.nan), -np.full(4, np.nan)]))
    bb = rng.integers(0, 256, 4000)
    return [("dd", dd.astype("=f8")), ("ff", ff.astype("=f4")), ("ll", ll.astype("=i4")),
            ("ii", ii.astype("=i2")), ("cc", cc.astype("=c16")), ("nn", nn.astype("=f8")),
            ("bb", bb.astype("u1"))]


def prepare():
    with open("data.dat", "wb") as f:
        for _, values in data():
            assert values.size == {"dd": 20000, "ff": 5000, "ll": 3000, "ii": 300, "cc": 2000,
                                   "nn": 500, "bb": 4000}[_]
            values.tofile(f)


def verify():
    with open("sorted.dat", "rb") as f:
        for name, values in data():
            got = np.fromfile(f, "=i4", values.size)
            if name == "bb":
                ok = sorted(got) == list(range(values.size)) and np.all(np.diff(values[got].astype(int)) >= 0)
            elif name == "nn":
                nan = np.isnan(values)
                want = np.argsort(values, kind="stable")
                numbers = int((~nan).sum())
                ok = (np.array_equal(got[:numbers], want[:numbers])
                      and sorted(got[numbers:]) == sorted(np.flatnonzero(nan)))
            elif name == "cc":
                ok = np.array_equal(got, np.argsort(np.abs(values) ** 2, kind="stable"))
            else:
                ok = np.array_equal(got, np.argsort(values, kind="stable"))
            if not ok:
                sys.exit("sort of %s differs from numpy" % name)
        if f.read():
            sys.exit("sorted.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
