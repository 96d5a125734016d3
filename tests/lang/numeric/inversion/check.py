"""numpy judges INVERT on matrices larger than one elimination panel, in all
four types, and a model of the elimination itself (pivot search along the
pivot row, column interchanges) judges the partly reduced matrix that a
singular matrix leaves. The language array of dimensions (n, n) written in
C order is the matrix K whose rows are the runs along the first dimension;
the inverse of K read the same way is the language's inverse."""
import sys

import numpy as np

N = 200
SMALL_PIVOT = 1e-14


def operands():
    rng = np.random.default_rng(20261227)
    a = rng.normal(size=(N, N)) + 3 * np.eye(N)
    c = rng.normal(size=(N, N)) + 1j * rng.normal(size=(N, N)) + 3 * np.eye(N)
    singular = rng.normal(size=(N, N))
    singular[130] = 0.0            # a zero row: the pivot of step 130 is exactly 0
    small = rng.normal(size=(N, N)) + 3 * np.eye(N)
    small[70] *= 1e-16             # a pivot below the small-pivot threshold
    infinite = rng.normal(size=(N, N)) + 3 * np.eye(N)
    infinite[150, 20] = np.inf     # met in the third panel of steps
    return a, c, singular, small, infinite


def partly_reduced(a):
    """The elimination up to its first zero pivot (then it stops), or to its
    end with the column interchanges undone on the rows."""
    a = a.copy()
    n = a.shape[0]
    p = list(range(n))
    np.seterr(all="ignore")
    for j in range(n):
        u, v = a[j, j], j
        for k in range(j + 1, n):   # strictly greater magnitudes only (a NaN never is)
            if abs(a[j, k]) > abs(u):
                u, v = a[j, k], k
        if u == 0:
            return a, j
        p[j], p[v] = p[v], p[j]
        a[:, [j, v]] = a[:, [v, j]]
        z = 1.0 / u
        r = a[:, j].copy()
        q = a[j, :] * z
        others = np.arange(n) != j
        a[np.ix_(others, others)] -= np.outer(r[others], q[others])
        a[others, j] = -r[others] * z
        a[j, :] = q
        a[j, j] = z
    for j in range(n):
        while p[j] != j:
            g = p[j]
            a[[j, g]] = a[[g, j]]
            p[j], p[g] = p[g], p[j]
    return a, n


def prepare():
    a, c, singular, small, infinite = operands()
    with open("operands.dat", "wb") as f:
        a.astype("=f8").tofile(f)
        c.astype("=c16").tofile(f)
        singular.astype("=f8").tofile(f)
        small.astype("=f8").tofile(f)
        infinite.astype("=f8").tofile(f)


def verify():
    a, c, singular, small, infinite = operands()
    f = open("results.dat", "rb")
    failures = []

    def take(dtype):
        return np.fromfile(f, dtype, N * N).reshape(N, N)

    def close(what, got, want, tolerance):
        error = float(np.abs(got - want).max() / np.abs(want).max())
        if not error <= tolerance:
            failures.append("%s: relative error %g (tolerance %g)" % (what, error, tolerance))

    close("double", take("=f8"), np.linalg.inv(a), 1e-12)
    close("float", take("=f4").astype(float), np.linalg.inv(a), 1e-4)
    close("double complex", take("=c16"), np.linalg.inv(c), 1e-12)
    close("complex", take("=c8").astype(complex), np.linalg.inv(c), 1e-4)
    reduced, step = partly_reduced(singular)
    if step != 130:
        failures.append("the model stopped at step %d" % step)
    close("singular: the partly reduced matrix", take("=f8"), reduced, 1e-10)
    close("small pivot", take("=f8"), np.linalg.inv(small), 1e-6)
    # An infinity: the NaNs and infinities where the steps one by one put them.
    got = take("=f8")
    want, _ = partly_reduced(infinite)
    same_kind = (np.isnan(got) == np.isnan(want)) & (np.isinf(got) == np.isinf(want))
    if not same_kind.all():
        failures.append("infinity: %d elements not NaN or infinite as the elimination makes them"
                        % np.count_nonzero(~same_kind))
    finite = np.isfinite(want) & np.isfinite(got)
    if finite.any() and not np.allclose(got[finite], want[finite], rtol=1e-10, atol=0):
        failures.append("infinity: the finite elements differ")
    status = np.fromfile(f, "=i4", 2)
    if list(status) != [1, 2]:
        failures.append("statuses %s, not [1, 2]" % list(status))
    rest = f.read()
    if rest:
        failures.append("results.dat: %d bytes too many" % len(rest))
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
