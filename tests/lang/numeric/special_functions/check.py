"""scipy.special judges the special functions on fixed inputs, each within
the accuracy of the approximation it is built on."""
import sys

import numpy as np
from scipy import special


def close(name, got, want, rtol, atol=0.0):
    bad = ~np.isclose(got, want, rtol=rtol, atol=atol)
    assert not bad.any(), (name, got[bad], want[bad])


def prepare():
    pass


def verify():
    raw = open("special.dat", "rb").read()
    nd = 55 + 33 + 30 + 26 + 20
    d = np.frombuffer(raw[: nd * 8], dtype="=f8")
    v = np.frombuffer(raw[nd * 8:], dtype="=f4").astype("f8")
    assert v.size == 80, v.size
    x = np.array([0.0, 0.1, 0.5, 1.0, 2.5, 3.7, 3.75, 5.0, 8.0, 12.5, 20.0], dtype="f4").astype("f8")
    i = 0

    def take(n):
        nonlocal i
        i += n
        return d[i - n:i]
    # Modified Bessel I: polynomial approximations of about 2e-7.
    close("I0", take(11), special.iv(0, x), 3e-7)
    close("I1", take(11), special.iv(1, x), 3e-7)
    close("I2", take(11), special.iv(2, x), 3e-7, 1e-12)
    close("I5", take(11), special.iv(5, x), 3e-7, 1e-15)
    close("I3(-x)", take(11), special.iv(3, -x), 3e-7, 1e-12)
    close("J0", take(11), special.jv(0, x), 1e-12, 1e-15)
    close("J1", take(11), special.jv(1, x), 1e-12, 1e-15)
    close("J4", take(11), special.jv(4, x), 1e-12, 1e-15)
    close("Y0", take(10), special.yv(0, x[1:]), 1e-12, 1e-15)
    close("Y1", take(10), special.yv(1, x[1:]), 1e-12, 1e-15)
    close("Y3", take(10), special.yv(3, x[1:]), 1e-12, 1e-15)
    g = np.array([0.1, 0.5, 1, 1.5, 2, 5, 10.3, 50, 170.5, -0.5, -1.5, -2.5, -7.25])
    close("gamma", take(13), special.gamma(g), 3e-9)
    close("lngamma", take(13), special.gammaln(g), 1e-9, 3e-10)
    e = np.array([-3, -1, -0.5, -0.1, 0, 1e-4, 0.3, 1, 2, 4.0])
    got = take(10)
    close("erf", got, special.erf(e), 0, 2e-7)
    assert got[4] == 0, "erf(0)"
    close("gaussint", take(10), special.ndtr(e), 0, 1e-7)
    a = np.array([1e-5, 0.01, 0.3, 0.99, 1, 1.7, 3, 4.9, 5, 12], dtype="f4").astype("f8")
    u = np.array([0, 0.5, 2, 3.9, 4, 5.5, 9, 30], dtype="f4").astype("f8")
    want = special.wofz(u[None, :] + 1j * a[:, None]).real.ravel()
    close("voigt", v, want, 4e-6)
    edges()


def edges():
    raw = open("edges.dat", "rb").read()
    nd = 24 + 40 + 8 + 7 + 4
    d = np.frombuffer(raw[: nd * 8], dtype="=f8")
    f = np.frombuffer(raw[nd * 8:], dtype="=f4").astype("f8")
    assert f.size == 3, f.size
    inf = np.inf
    gs = np.array([1e-20, -1e-20, 1e-14, -1e-14, 2.5e-8, -1 + 1e-10, -3 + 1e-8, 1e-300, 0.999999, -4.5])
    ti = np.array([1e-30, -1e-30, 1e-12, 1e-8, -3e-7, 9.99e-7, 1e-6, 2e-6, 1e-4, 1e-300])
    ba = np.array([-0.5, -1.5, -2.5, 0.3, -0.25, 3, 1.5])
    bb = np.array([2, 0.7, -0.3, -1.2, -0.5, -2.5, 2])
    # name, count, reference, relative and absolute tolerance
    table = [
        ("gamma near 0 and the poles", 10, special.gamma(gs), 3e-9, 0),
        ("lngamma near 0 and the poles", 12, special.gammaln(np.r_[gs, 1e-100, 1e-200]), 1e-9, 3e-10),
        ("gamma, lngamma of +Inf", 2, [inf, inf], 0, 0),
        ("I2 of tiny x", 10, special.iv(2, ti), 3e-7, 0),
        ("I3 of tiny x", 10, special.iv(3, ti), 3e-7, 0),
        ("I7 of tiny x", 10, special.iv(7, ti), 3e-7, 0),
        ("I40 of tiny x", 10, special.iv(40, ti), 3e-7, 1e-310),
        # I_n(+Inf) = +Inf, I_n(-Inf) = (-1)^n Inf
        ("I of +-Inf", 8, [inf, inf, inf, -inf, inf, inf, inf, -inf], 0, 0),
        ("beta of negative arguments", 7, special.gamma(ba) * special.gamma(bb) / special.gamma(ba + bb), 1e-9, 0),
        ("expint at +Inf", 4, [0, 0, 0, 0], 0, 0),
    ]
    i = 0
    for name, n, want, rtol, atol in table:
        got = d[i:i + n]
        i += n
        want = np.asarray(want, dtype="f8")
        assert (np.signbit(got) == np.signbit(want)).all() or name.startswith("expint"), (name, got, want)
        close(name, got, want, rtol, atol)
    close("float forms", f, np.array([1.25e-31, 1e20, -4]), 1e-6)


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
