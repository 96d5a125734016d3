"""numpy judges SVDC, SVD, SVSOL and SVBKSB on wide, tall, square and
rank-deficient matrices. SVDC reads its matrix with the second subscript as
the row index: the language array of dimensions (n, m) written in C order is
the m x n matrix K itself. SVD and SVBKSB take the first subscript as the
row index: their matrices are written in Fortran order."""
import sys

import numpy as np

# (name, rows, columns, element type, scale) of the SVDC cases, in the order
# of the input file.
SVDC_CASES = [
    ("wide 10 x 20", 10, 20, "=f8", 1.0),
    ("wide 3 x 4 float", 3, 4, "=f4", 1.0),
    ("wide 99 x 100 float", 99, 100, "=f4", 1.0),
    ("wide 99 x 100", 99, 100, "=f8", 1.0),
    ("tall rank 4, 20 x 10", 20, 10, "=f8", 1.0),
    ("square 37 x 37, scaled by 1e-200", 37, 37, "=f8", 1e-200),
    ("square 37 x 37, scaled by 1e200", 37, 37, "=f8", 1e200),
]
SVD_ROWS, SVD_COLUMNS = 9, 5


def operands():
    rng = np.random.default_rng(20261227)
    mats = []
    for name, m, n, dtype, scale in SVDC_CASES:
        if name.startswith("tall rank"):
            k = rng.normal(size=(m, 4)) @ rng.normal(size=(4, n))
        else:
            k = rng.normal(size=(m, n))
        mats.append((k * scale).astype(dtype))
    svd_matrix = rng.normal(size=(SVD_ROWS, SVD_COLUMNS)).astype("=f4")
    svd_b = rng.normal(size=SVD_ROWS).astype("=f4")
    wide_b = rng.normal(size=10)
    return mats, svd_matrix, svd_b, wide_b


def prepare():
    mats, svd_matrix, svd_b, wide_b = operands()
    with open("operands.dat", "wb") as f:
        for k in mats:
            k.ravel(order="C").tofile(f)
        svd_matrix.ravel(order="F").tofile(f)
        svd_b.tofile(f)
        wide_b.tofile(f)


def verify():
    mats, svd_matrix, svd_b, wide_b = operands()
    f = open("results.dat", "rb")
    failures = []

    def take(count, dtype):
        return np.fromfile(f, dtype, count)

    def close(what, got, want, tolerance, scale):
        error = float(np.abs(np.asarray(got, float) - np.asarray(want, float)).max()) / scale
        if not error <= tolerance:
            failures.append("%s: relative error %g (tolerance %g)" % (what, error, tolerance))

    def judge(name, k, w, u, v, tolerance):
        m, n = k.shape
        k = k.astype(float)
        want = np.linalg.svd(k, compute_uv=False)
        top = want.max()
        # n singular values: numpy's min(m, n), then zeros for a wide matrix.
        close(name + ": values", np.sort(w)[::-1], np.concatenate([want, np.zeros(n - want.size)]), tolerance, top)
        close(name + ": reconstruction", (u * w) @ v.T, k, tolerance, top)
        close(name + ": V orthogonal", v.T @ v, np.eye(n), tolerance, 1.0)
        # U's columns: orthonormal where the singular value is not 0, zero where it is.
        close(name + ": U columns", u.T @ u, np.diag((w > 0).astype(float)), tolerance, 1.0)
        if not np.all(w >= 0):
            failures.append(name + ": a negative singular value")

    for (name, m, n, dtype, scale), k in zip(SVDC_CASES, mats):
        w = take(n, dtype)
        u = take(m * n, dtype).reshape(m, n)
        v = take(n * n, dtype).reshape(n, n)
        tolerance = 1e-4 if dtype == "=f4" else 1e-12
        judge(name, k, w.astype(float), u.astype(float), v.astype(float), tolerance)
        if name.startswith("tall rank") and np.count_nonzero(w) != 4:
            failures.append("%s: %d non-zero singular values, not 4" % (name, np.count_nonzero(w)))
        if name.startswith("wide 10"):
            # SVSOL: the least-squares solution of least norm.
            close("SVSOL wide", take(n, "=f8"), np.linalg.lstsq(k, wide_b, rcond=None)[0], 1e-11, 1.0)
    # SVD (single precision, first subscript the row index) and SVBKSB.
    m, n = SVD_ROWS, SVD_COLUMNS
    w = take(n, "=f4").astype(float)
    u = take(m * n, "=f4").reshape((m, n), order="F").astype(float)
    v = take(n * n, "=f4").reshape((n, n), order="F").astype(float)
    judge("SVD", svd_matrix, w, u, v, 1e-5)
    close("SVBKSB", take(n, "=f4"), np.linalg.lstsq(svd_matrix.astype(float), svd_b.astype(float), rcond=None)[0],
          1e-5, 1.0)
    rest = f.read()
    if rest:
        failures.append("results.dat: %d bytes too many" % len(rest))
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
