"""numpy judges the sparse-matrix builtins: products with a vector and of two
sparse matrices, the transpose, the round trip through sparse storage and
the biconjugate gradient solution. Matrices are written as the kernels see
them (row r is the r-th run along the first dimension: C order)."""
import sys

import numpy as np

N = 9


def operands():
    rng = np.random.default_rng(31)
    a = rng.normal(size=(N, N)) * (rng.random((N, N)) < 0.3) + 6 * np.eye(N)
    b = rng.normal(size=(N, N)) * (rng.random((N, N)) < 0.3) + np.diag(rng.normal(size=N))
    x = rng.normal(size=N)
    return a, b, x


def prepare():
    a, b, x = operands()
    with open("operands.dat", "wb") as f:
        for m in (a, b, x):
            m.astype("=f8").tofile(f)


def verify():
    a, b, x = operands()
    f = open("results.dat", "rb")
    failures = []

    def check(what, want, tolerance):
        got = np.fromfile(f, "=f8", want.size).reshape(want.shape)
        error = float(np.abs(got - want).max()) / max(1.0, float(np.abs(want).max()))
        if not error <= tolerance:
            failures.append("%s: relative error %g" % (what, error))

    check("round trip", a, 0)
    check("times vector", a @ x, 1e-14)
    check("transpose", a.T, 0)
    check("product", a @ b, 1e-13)
    check("solution", np.linalg.solve(a, x), 1e-10)
    rest = f.read()
    if rest:
        failures.append("results.dat: %d bytes too many" % len(rest))
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
