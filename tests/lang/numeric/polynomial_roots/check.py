"""numpy.roots judges FZ_ROOTS. Each root of numpy is paired with one of
FZ_ROOTS by the assignment of least total distance (scipy), so that a root
found twice leaves another unmatched and fails."""
import sys

import numpy as np
from scipy.optimize import linear_sum_assignment

SEEDS_100 = [1, 3, 4, 5, 6, 8, 10, 14, 15, 20]     # 3, 4, 14 and 15 failed
SEEDS_200 = [1, 2, 3, 4, 5, 7, 10, 12, 14, 16]     # 2, 5, 7, 10, 12 and 14 failed


def polynomial(degree, seed):
    return np.random.default_rng(seed).normal(size=degree + 1)    # lowest order first


def prepare():
    with open("polynomials.dat", "wb") as f:
        for s in SEEDS_100:
            polynomial(100, s).astype("=f8").tofile(f)
        for s in SEEDS_200:
            polynomial(200, s).astype("=f8").tofile(f)
        polynomial(30, 7).astype("=f4").tofile(f)


def matched_error(got, want):
    d = np.abs(got[:, None] - want[None, :])
    i, j = linear_sum_assignment(d)
    return float((d[i, j] / np.maximum(1, np.abs(want[j]))).max())


def verify():
    f = open("roots.dat", "rb")
    failures = []

    def check(what, got, want, tolerance):
        error = matched_error(got, np.asarray(want, dtype=complex))
        if not error <= tolerance:
            failures.append("%s: error %g (tolerance %g)" % (what, error, tolerance))

    # Random coefficients give well separated roots near the unit circle:
    # numpy's own error there is about 1e-14.
    for degree, seeds in ((100, SEEDS_100), (200, SEEDS_200)):
        for s in seeds:
            c = polynomial(degree, s)
            check("degree %d, seed %d" % (degree, s), np.fromfile(f, "=c16", degree), np.roots(c[::-1]), 1e-12)
    c = polynomial(30, 7).astype("f4").astype("f8")
    check("float, degree 30", np.fromfile(f, "=c8", 30).astype(complex), np.roots(c[::-1]), 1e-4)
    c0 = 1 + 9e-12
    pair = 1 + 1j * np.sqrt(c0 - 1) * np.array([1, -1])          # c0 - 1 is exact
    check("close pair", np.fromfile(f, "=c16", 2), pair, 1e-12)
    check("close pair, EPS 1e-9", np.fromfile(f, "=c16", 2), pair, 1e-12)
    # A root of multiplicity k is known to about eps^(1/k).
    check("(x - 0.1)^2", np.fromfile(f, "=c16", 2), [0.1, 0.1], 1e-7)
    check("(x - 0.1)^3", np.fromfile(f, "=c16", 3), [0.1, 0.1, 0.1], 1e-5)
    got = np.fromfile(f, "=c16", 5)
    if not (got == [1, 1, 0, 0, 0]).all():
        failures.append("exact multiple roots: %s" % got)
    rest = f.read()
    if rest:
        failures.append("roots.dat: %d bytes too many" % len(rest))
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
