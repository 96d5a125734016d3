"""numpy judges the products: with the first subscript fastest in storage,
an array of dimensions (m0, m1) is read in Fortran order as the matrix
M[j, k], and A # B is then A @ B."""
import sys

import numpy as np

SHAPES = {"ad": (7, 5), "bd": (5, 4), "af": (6, 9), "bf": (9, 3), "al": (4, 3), "bl": (3, 5),
          "ac": (3, 2), "bc": (2, 4)}
TYPES = {"d": "=f8", "f": "=f4", "l": "=i4", "c": "=c8"}


def operands():
    rng = np.random.default_rng(20261227)
    out = {}
    for name, shape in SHAPES.items():
        kind = name[1]
        if kind == "l":
            m = rng.integers(-1000, 1000, size=shape)
        elif kind == "c":
            m = rng.normal(size=shape) + 1j * rng.normal(size=shape)
        else:
            m = rng.normal(size=shape)
        out[name] = m.astype(TYPES[kind])
    return out


def prepare():
    with open("operands.dat", "wb") as f:
        for m in operands().values():
            m.ravel(order="F").tofile(f)


def read(f, dtype, shape):
    count = shape[0] * shape[1]
    return np.fromfile(f, dtype, count).reshape(shape, order="F")


def verify():
    m = operands()
    ad, bd = m["ad"].astype("f8"), m["bd"].astype("f8")
    big_a = (np.arange(150 * 300, dtype="f8") % 13 - 6.5).reshape((150, 300), order="F")
    big_b = ((np.arange(300 * 41, dtype="f8") * 0.37) % 5).reshape((300, 41), order="F")
    with open("products.dat", "rb") as f:
        checks = [
            ("double", read(f, "=f8", (7, 4)), ad @ bd, 1e-12),
            ("double, second form", read(f, "=f8", (7, 4)), ad @ bd, 1e-12),
            ("float", read(f, "=f4", (6, 3)), m["af"].astype("f8") @ m["bf"].astype("f8"), 1e-6),
            ("long", read(f, "=i4", (4, 5)), m["al"].astype("i8") @ m["bl"].astype("i8"), 0),
            ("complex", read(f, "=c8", (3, 4)), m["ac"].astype("c16") @ m["bc"].astype("c16"), 1e-6),
            ("blocked double", read(f, "=f8", (150, 41)), big_a @ big_b, 1e-12),
        ]
        rest = f.read()
    if rest:
        sys.exit("products.dat: %d bytes too many" % len(rest))
    for what, got, want, tolerance in checks:
        scale = max(1.0, float(np.abs(want).max()))
        error = float(np.abs(got - want).max()) / scale
        if error > tolerance:
            sys.exit("%s product: relative error %g (tolerance %g)" % (what, error, tolerance))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
