"""numpy.fft judges the transforms: the forward transform is scaled by 1/N
(numpy's norm="forward"), the inverse is not. A language array of
dimensions (L1, L2, L3) is the numpy array of shape (L3, L2, L1) in C order,
so its transform is numpy's over all axes."""
import sys

import numpy as np

REAL_LENGTHS = [1, 2, 8, 1024, 15, 97, 1009, 360]     # powers of two, odd, primes, mixed
COMPLEX_LENGTHS = [16, 7, 211, 120]
SHAPE = (3, 10, 6)                                      # numpy order of the (6, 10, 3) array


def operands():
    rng = np.random.default_rng(7)
    reals = [rng.normal(size=n) for n in REAL_LENGTHS]
    complexes = [rng.normal(size=n) + 1j * rng.normal(size=n) for n in COMPLEX_LENGTHS]
    cube = rng.normal(size=SHAPE) + 1j * rng.normal(size=SHAPE)
    real_cube = rng.normal(size=(5, 4))                 # the (4, 5) array
    return reals, complexes, cube, real_cube


def prepare():
    reals, complexes, cube, real_cube = operands()
    with open("operands.dat", "wb") as f:
        for x in reals:
            x.astype("=f8").tofile(f)
        for x in complexes:
            x.astype("=c16").tofile(f)
        cube.astype("=c16").tofile(f)
        real_cube.astype("=f8").tofile(f)


def verify():
    reals, complexes, cube, real_cube = operands()
    f = open("results.dat", "rb")
    failures = []

    def check(what, want, dtype, tolerance):
        got = np.fromfile(f, dtype, want.size).reshape(want.shape)
        error = float(np.abs(got - want).max()) / max(1.0, float(np.abs(want).max()))
        if not error <= tolerance:
            failures.append("%s: relative error %g" % (what, error))

    for x in reals:
        check("forward real %d" % x.size, np.fft.fft(x, norm="forward"), "=c16", 1e-13)
    for x in reals:
        check("forward real %d in float" % x.size, np.fft.fft(x, norm="forward"), "=c8", 2e-6)
    for x in complexes:
        check("inverse complex %d" % x.size, np.fft.ifft(x, norm="forward"), "=c16", 1e-13)
    check("forward 6 x 10 x 3", np.fft.fftn(cube, norm="forward"), "=c16", 1e-13)
    check("inverse 6 x 10 x 3", np.fft.ifftn(cube, norm="forward"), "=c16", 1e-13)
    check("forward real 4 x 5", np.fft.fftn(real_cube, norm="forward"), "=c16", 1e-13)
    rest = f.read()
    if rest:
        failures.append("results.dat: %d bytes too many" % len(rest))
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
