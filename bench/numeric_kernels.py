"""numpy's side of bench/numeric_kernels.sh: the same cases, best time in seconds."""
import time

import numpy as np


def best_of(repetitions, f):
    best = 1e30
    for _ in range(repetitions):
        start = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - start)
    return best


def test_matrix(n):
    state = 12345
    values = np.empty(n * n)
    for i in range(n * n):
        state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
        values[i] = (state >> 11) / 9007199254740992.0 - 0.5
    a = values.reshape(n, n)
    a[np.arange(n), np.arange(n)] += n / 10.0
    return a


for n, name in [(2**20, "2^20"), (1000003, "1000003")]:
    i = np.arange(n)
    real = np.fmod(i, 7.0)
    cplx = real + 1j * np.fmod(i, 5.0)
    np.fft.fft(real)
    print("fft_%s_real %.6f" % (name, best_of(5, lambda: np.fft.fft(real))))
    print("fft_%s_complex %.6f" % (name, best_of(5, lambda: np.fft.fft(cplx))))
for n, name in [(3 ** 12, "3^12"), (5 ** 8, "5^8"), (7 ** 7, "7^7"), (2 ** 6 * 3 ** 4 * 25 * 7, "2^6*3^4*5^2*7")]:
    i = np.arange(n)
    cplx = np.fmod(i, 7.0) + 1j * np.fmod(i, 5.0)
    np.fft.fft(cplx)
    print("fft_%s_complex %.6f" % (name, best_of(5, lambda: np.fft.fft(cplx))))
a = test_matrix(1000)
b = 1.0 + np.arange(1000) % 3
print("lu_solve_1000 %.6f" % best_of(3, lambda: np.linalg.solve(a, b)))
print("invert_1000 %.6f" % best_of(3, lambda: np.linalg.inv(a)))
