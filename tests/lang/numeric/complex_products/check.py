"""numpy judges the complex and double complex matrix products on operands
of a few hundred rows and columns (the language array of dimensions
(m0, m1), read in Fortran order, is the matrix M[j, k], and A # B is then
A @ B). The complex float products are summed in double precision, so they
must agree with numpy's double complex product to float rounding."""
import sys

import numpy as np

SHAPES = [((300, 170), (170, 211)), ((64, 1), (1, 90)), ((1, 333), (333, 2))]


def operands():
    rng = np.random.default_rng(20261227)
    out = []
    for sa, sb in SHAPES:
        a = rng.normal(size=sa) + 1j * rng.normal(size=sa)
        b = rng.normal(size=sb) + 1j * rng.normal(size=sb)
        out.append((a, b))
    return out


def prepare():
    with open("operands.dat", "wb") as f:
        for a, b in operands():
            a.astype("=c16").ravel(order="F").tofile(f)
            b.astype("=c16").ravel(order="F").tofile(f)


def verify():
    failures = []
    with open("products.dat", "rb") as f:
        for a, b in operands():
            shape = (a.shape[0], b.shape[1])
            count = shape[0] * shape[1]
            for what, dtype, want, tolerance in [
                    ("double complex", "=c16", a @ b, 1e-13),
                    ("complex", "=c8", a.astype("c8").astype("c16") @ b.astype("c8").astype("c16"), 1e-6)]:
                got = np.fromfile(f, dtype, count).reshape(shape, order="F")
                error = float(np.abs(got - want).max() / np.abs(want).max())
                if not error <= tolerance:
                    failures.append("%s %s: relative error %g (tolerance %g)" % (what, shape, error, tolerance))
        if f.read():
            failures.append("products.dat: too many bytes")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
