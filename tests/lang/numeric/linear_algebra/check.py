"""numpy.linalg judges the dense linear algebra. Each matrix is written in
the order of its rows as the kernels see them: the language array of
dimensions (n, m) holds the m x n matrix K whose row r is the r-th run along
the first dimension, so reading the data in C order gives K itself."""
import sys

import numpy as np

N = 6


def operands():
    rng = np.random.default_rng(20261227)
    a = rng.normal(size=(N, N)) + N * np.eye(N)
    b = rng.normal(size=N)
    g = rng.normal(size=(N, N))
    s = g @ g.T + N * np.eye(N)
    sub, diag, sup, r = rng.normal(size=N), 4 + rng.random(N), rng.normal(size=N), rng.normal(size=N)
    rect = rng.normal(size=(7, 4))          # 7 rows, 4 columns
    rb = rng.normal(size=7)
    general = rng.normal(size=(5, 5))
    poly = np.array([-6.0, 11.0, -6.0, 1.0, 2.0])   # lowest order first
    c = rng.normal(size=(3, 3)) + 1j * rng.normal(size=(3, 3))
    return dict(a=a, b=b, s=s, sub=sub, diag=diag, sup=sup, r=r, rect=rect, rb=rb, general=general,
                poly=poly, c=c)


def prepare():
    o = operands()
    with open("operands.dat", "wb") as f:
        for name in ["a", "b", "s", "sub", "diag", "sup", "r", "rect", "rb", "general", "poly"]:
            o[name].astype("=f8").ravel(order="C").tofile(f)
        o["c"].astype("=c16").ravel(order="C").tofile(f)


def verify():
    o = operands()
    a, b, s = o["a"], o["b"], o["s"]
    f = open("results.dat", "rb")

    def take(count, dtype="=f8"):
        return np.fromfile(f, dtype, count)

    failures = []

    def close(what, got, want, tolerance):
        error = float(np.abs(np.asarray(got) - np.asarray(want)).max()) / max(1.0, float(np.abs(want).max()))
        if not error <= tolerance:
            failures.append("%s: relative error %g (tolerance %g)" % (what, error, tolerance))

    close("INVERT double", take(N * N).reshape(N, N), np.linalg.inv(a), 1e-12)
    close("INVERT float", take(N * N, "=f4").reshape(N, N), np.linalg.inv(a), 1e-5)
    close("INVERT double complex", take(9, "=c16").reshape(3, 3), np.linalg.inv(o["c"]), 1e-12)
    lu = take(N * N).reshape(N, N)
    index = take(N, "=i4")
    p = np.eye(N)
    for k in range(N):                      # row k exchanged with row index[k] - 1
        p[[k, index[k] - 1]] = p[[index[k] - 1, k]]
    lower = np.tril(lu, -1) + np.eye(N)
    close("LUDC reconstruction", lower @ np.triu(lu), p @ a, 1e-12)
    close("LUSOL", take(N), np.linalg.solve(a, b), 1e-12)
    close("LUMPROVE", take(N), np.linalg.solve(a, b), 1e-12)
    close("CHOLSOL", take(N), np.linalg.solve(s, b), 1e-12)
    diag_l = take(N)
    close("CHOLDC diagonal", diag_l, np.diag(np.linalg.cholesky(s)), 1e-12)
    t = np.diag(o["diag"]) + np.diag(o["sub"][1:], -1) + np.diag(o["sup"][:-1], 1)
    close("TRISOL", take(N), np.linalg.solve(t, o["r"]), 1e-12)
    rect = o["rect"]
    w = take(4)
    u = take(7 * 4).reshape(7, 4)
    v = take(16).reshape(4, 4)
    close("SVDC values", np.sort(w), np.sort(np.linalg.svd(rect, compute_uv=False)), 1e-12)
    close("SVDC reconstruction", u @ np.diag(w) @ v.T, rect, 1e-12)
    close("SVDC orthogonality", u.T @ u, np.eye(4), 1e-12)
    close("SVSOL", take(4), np.linalg.lstsq(rect, o["rb"], rcond=None)[0], 1e-12)
    d = take(N)
    z = take(N * N).reshape(N, N)           # row k: eigenvector k
    close("TRIQL eigenvalues", np.sort(d), np.linalg.eigvalsh(s), 1e-12)
    close("TRIQL eigenvectors", s @ z.T, z.T * d, 1e-11)
    ev = take(10).view("=c16")
    want = np.linalg.eigvals(o["general"])
    close("HQR eigenvalues", np.sort_complex(ev), np.sort_complex(want), 1e-10)
    roots = take(8).view("=c16")
    want = np.roots(o["poly"][::-1])
    close("FZ_ROOTS", np.sort_complex(roots), np.sort_complex(want), 1e-10)
    rest = f.read()
    if rest:
        failures.append("results.dat: %d bytes too many" % len(rest))
    check_machine_parameters(failures)
    if failures:
        sys.exit("\n".join(failures))


def check_machine_parameters(failures):
    """MACHAR's two forms against the IEEE formats' own parameters."""
    with open("machar.dat", "rb") as f:
        for dtype in ("=f4", "=f8"):
            info = np.finfo(dtype)
            integers = np.fromfile(f, "=i4", 6)
            reals = np.fromfile(f, dtype, 4)
            want = [info.nmant + 1, info.machep, info.negep, info.iexp, info.minexp, info.maxexp]
            if list(integers) != want:
                failures.append("MACHAR %s: IT MACHEP NEGEP IEXP MINEXP MAXEXP %s, not %s" %
                                (dtype, list(integers), want))
            want = np.array([info.eps, info.epsneg, info.smallest_normal, info.max], dtype)
            if not np.array_equal(reals, want):
                failures.append("MACHAR %s: EPS EPSNEG XMIN XMAX %r, not %r" % (dtype, reals, want))
        if f.read():
            failures.append("machar.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
