"""numpy.linalg judges the single-precision solvers. A language array of
dimensions (n, n) written in its storage order and read in C order gives
the matrix K the kernels work on (row r is the r-th run along the first
dimension)."""
import sys

import numpy as np

N = 6


def operands():
    rng = np.random.default_rng(20261228)
    a = rng.normal(size=(N, N)) + N * np.eye(N)
    b = rng.normal(size=N)
    g = rng.normal(size=(N, N))
    s = (g + g.T) / 2
    return a, b, s


def prepare():
    with open("operands.dat", "wb") as f:
        for x in operands():
            x.astype("=f8").ravel(order="C").tofile(f)


def verify():
    a, b, s = operands()
    f = open("results.dat", "rb")

    def take(count):
        return np.fromfile(f, "=f4", count).astype("f8")

    failures = []

    def check(what, error, tolerance):
        if not error <= tolerance:
            failures.append("%s: %g (tolerance %g)" % (what, error, tolerance))

    def relative(got, want):
        return float(np.abs(got - want).max() / np.abs(want).max())

    exact = np.linalg.solve(a, b)
    x0, x = take(N), take(N)
    start = x0 + np.array([1e-3, -2e-3, 5e-4, 0, 1e-3, -1e-3], dtype="f4")
    check("LUBKSB", relative(x0, exact), 3e-6)
    check("MPROVE from a start 1e-3 off", relative(x, exact), 3e-6)
    check("MPROVE improves on its start", relative(x, exact) / relative(start, exact), 1e-2)
    q = take(N * N).reshape(N, N)
    d, e = take(N), take(N)
    eigenvalues = np.linalg.eigvalsh(s)
    # TRED2: e[0] is 0 and e[i] couples d[i - 1] and d[i]; q is orthogonal
    # and q T q^T is the matrix.
    check("TRED2 e[0]", abs(e[0]), 0)
    t = np.diag(d) + np.diag(e[1:], 1) + np.diag(e[1:], -1)
    check("TRED2 tridiagonal eigenvalues", relative(np.linalg.eigvalsh(t), eigenvalues), 3e-6)
    check("TRED2 orthogonal transform", float(np.abs(q.T @ q - np.eye(N)).max()), 3e-6)
    check("TRED2 similarity", relative(q @ t @ q.T, s), 3e-6)
    dt = take(N)
    z = take(N * N).reshape(N, N)           # row k: eigenvector k
    check("TQLI eigenvalues", relative(np.sort(dt), eigenvalues), 3e-6)
    check("TQLI eigenvectors", relative(s @ z.T, z.T * dt), 1e-5)
    check("TQLI orthonormal", float(np.abs(z @ z.T - np.eye(N)).max()), 3e-6)
    rest = f.read()
    if rest:
        failures.append("results.dat: %d bytes too many" % len(rest))
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
