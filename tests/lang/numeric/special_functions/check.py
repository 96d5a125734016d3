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


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
