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
    return a, c, singular, small


def partly_reduced(a):
    """The elimination up to its first zero pivot (then it stops)."""
    a = a.copy()
    n = a.shape[0]
    for j in range(n):
        row = np.abs(a[j, j:])
        v = j + int(np.argmax(row))    # the first of equal magnitudes
        u = a[j, v]
        if u == 0:
            return a, j
        a[:, [j, v]] = a[:, [v, j]]
        z = 1.0 / u
        r = a[:, j].copy()
        q = a[j, :] * z
        others = np.arange(n) != j
        a[np.ix_(others, others)] -= np.outer(r[others], q[others])
        a[others, j] = -r[others] * z
        a[j, :] = q
        a[j, j] = z
    return a, n


def prepare():
    a, c, singular, small = operands()
    with open("operands.dat", "wb") as f:
        a.astype("=f8").tofile(f)
        c.astype("=c16").tofile(f)
        singular.astype("=f8").tofile(f)
        small.astype("=f8").tofile(f)


def verify():
    a, c, singular, small = operands()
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
