"""numpy judges FFT of lengths that run through several stages of radix 3,
5 and 7 (and 4 and 2 between them), forward and inverse, in double and
single precision. The forward transform is scaled by 1 / N, the inverse is
not."""
import sys

import numpy as np

LENGTHS = [3 ** 7, 5 ** 5, 7 ** 4, 2 ** 3 * 3 ** 2 * 5 * 7 ** 2]


def operands():
    rng = np.random.default_rng(20261227)
    return [rng.normal(size=n) + 1j * rng.normal(size=n) for n in LENGTHS]


def prepare():
    with open("operands.dat", "wb") as f:
        for x in operands():
            x.astype("=c16").tofile(f)


def verify():
    f = open("results.dat", "rb")
    failures = []
    for x in operands():
        n = x.size
        for what, dtype, tolerance in [("double", "=c16", 1e-13), ("float", "=c8", 1e-5)]:
            forward = np.fromfile(f, dtype, n)
            inverse = np.fromfile(f, dtype, n)
            for direction, got, want in [("forward", forward, np.fft.fft(x) / n),
                                         ("inverse", inverse, np.fft.ifft(x) * n)]:
                error = float(np.abs(got - want).max() / np.abs(want).max())
                if not error <= tolerance:
                    failures.append("%d %s %s: relative error %g (tolerance %g)" % (n, what, direction, error,
                                                                                    tolerance))
    if f.read():
        failures.append("results.dat: too many bytes")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
