"""scipy judges the quadrature (integrate.quad), the splines (interpolate.
CubicSpline with natural and clamped ends) and the two-argument special
functions (special.beta, special.expn)."""
import sys

import numpy as np
from scipy import integrate, interpolate, special


def close(name, got, want, rtol, atol=0.0):
    got, want = np.atleast_1d(got), np.atleast_1d(want)
    bad = ~np.isclose(got, want, rtol=rtol, atol=atol)
    assert not bad.any(), (name, got, want)


def prepare():
    pass


def verify():
    r = np.fromfile("results.dat", dtype="=f8")
    assert r.size == 45, r.size
    smooth = lambda x: np.exp(-x) * np.cos(3 * x) + x ** 2
    b = [0.5, 1.0, 2.0, 3.5]
    want = [integrate.quad(smooth, 0, u, epsabs=1e-14, epsrel=1e-13)[0] for u in b]
    close("qsimp", r[0:4], want, 1e-9)
    close("qromb", r[4:8], want, 1e-9)
    close("qromo", r[8:12], want, 1e-9)
    decay = lambda x: np.exp(-x * x)
    close("midexp", r[12], integrate.quad(decay, 1, np.inf)[0], 1e-9)
    close("midinf", r[13], np.arctan(100.0) - np.arctan(1.0), 1e-9)
    close("midsql", r[14], 2 * np.sqrt(2), 1e-9)
    close("nested", r[15], 4 / 3, 1e-9)
    xs = np.arange(9) * 0.5
    ys = np.sin(xs) + xs
    at = [0.1, 0.75, 1.3, 2.2, 3.9]
    natural = interpolate.CubicSpline(xs, ys, bc_type="natural")
    clamped = interpolate.CubicSpline(xs, ys, bc_type=((1, 2.0), (1, np.cos(4.0) + 1)))
    close("second derivatives", r[16:25], natural(xs, 2), 1e-9, 1e-12)
    close("natural spline", r[25:30], natural(at), 1e-12)
    close("clamped spline", r[30:35], clamped(at), 1e-12)
    close("beta", r[35:39], special.beta([0.5, 1, 2.5, 7], [0.5, 3, 1.5, 2]), 1e-9)
    close("expint", r[39:45], special.expn([0, 1, 2, 5, 1, 3], [0.5, 0.2, 1.5, 3, 8, 0.01]), 1e-12)


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
