"""scipy.optimize.curve_fit judges the fit of noiseless data: the same
parameters, and the covariance of unit weights within the accuracy of curve_fit's numerical
Jacobian (curve_fit with
absolute_sigma gives the inverse curvature, as the fit does)."""
import sys

import numpy as np
from scipy.optimize import curve_fit


def model(x, a0, a1, a2, a3):
    return a0 * np.exp(-((x - a1) / a2) ** 2 / 2) + a3


def prepare():
    pass


def verify():
    r = np.fromfile("fit.dat", dtype="=f8")
    assert r.size == 4 + 16 + 1 + 4 + 16, r.size
    x = np.arange(41) * 0.25 - 5
    truth = [3, 0.4, 1.3, 0.5]
    y = model(x, *truth)
    p, cov = curve_fit(model, x, y, p0=[2.5, 0, 1, 0], sigma=np.ones(41), absolute_sigma=True)
    assert np.allclose(r[:4], p, rtol=1e-8, atol=1e-10), (r[:4], p)
    assert np.allclose(r[:4], truth, rtol=1e-8), r[:4]
    assert np.allclose(r[4:20].reshape(4, 4), cov, rtol=1e-6, atol=1e-8), (r[4:20], cov)
    assert r[20] < 1e-10
    xp = np.arange(12) * 0.5 - 2
    yp = 1 - 2 * xp + 0.5 * xp ** 2 + 0.25 * xp ** 3
    basis = xp[:, None] ** np.arange(4)
    coef = np.linalg.lstsq(basis, yp, rcond=None)[0]
    assert np.allclose(r[21:25], coef, rtol=1e-10, atol=1e-12), (r[21:25], coef)
    assert np.allclose(r[25:41].reshape(4, 4), np.linalg.inv(basis.T @ basis), rtol=1e-9), r[25:41]


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
