"""numpy counterparts of the array-routine benchmarks, and their data.

    python3 array_bench.py prepare DIR        writes the data files into DIR
    python3 array_bench.py CASE DIR REPS      times one case on those files

CASE is sort (numpy.argsort of 10^7 doubles), histogram (numpy.bincount of
10^7 bytes), matrix_product (two 1000 by 1000 doubles), median5 (the 5 by 5
median filter of a 2048 by 2048 byte image, scipy.ndimage.median_filter),
smooth7 (7 by 7 boxcar smoothing of a 2048 by 2048 float image,
scipy.ndimage.uniform_filter) or convol7 (the same image correlated with a
7 by 7 float kernel, scipy.ndimage.correlate). Each case times
only its operation, REPS times with time.perf_counter, and prints
"RESULT CASE best-seconds" and "CHECK values" (values of the result, which
the language side prints too).
"""
import os
import sys
import time

import numpy as np

SORT_N = 10_000_000
HISTOGRAM_N = 10_000_000
MATRIX_N = 1000
IMAGE_N = 2048
KERNEL_N = 7


def prepare(directory):
    rng = np.random.default_rng(2026)
    values = rng.random(SORT_N)
    while np.unique(values).size != SORT_N:   # no ties
        values = rng.random(SORT_N)
    values.astype("=f8").tofile(os.path.join(directory, "sort.dat"))
    rng.integers(0, 256, HISTOGRAM_N).astype("u1").tofile(os.path.join(directory, "histogram.dat"))
    with open(os.path.join(directory, "matrix.dat"), "wb") as f:
        rng.random(MATRIX_N * MATRIX_N).astype("=f8").tofile(f)
        rng.random(MATRIX_N * MATRIX_N).astype("=f8").tofile(f)
    rng.integers(0, 256, IMAGE_N * IMAGE_N).astype("u1").tofile(os.path.join(directory, "byte_image.dat"))
    with open(os.path.join(directory, "float_image.dat"), "wb") as f:
        rng.random(IMAGE_N * IMAGE_N).astype("=f4").tofile(f)
        rng.random(KERNEL_N * KERNEL_N).astype("=f4").tofile(f)


def best_of(reps, operation):
    best = float("inf")
    result = None
    for _ in range(reps):
        t0 = time.perf_counter()
        result = operation()
        best = min(best, time.perf_counter() - t0)
    return best, result


def sort(directory, reps):
    values = np.fromfile(os.path.join(directory, "sort.dat"), "=f8")
    best, s = best_of(reps, lambda: np.argsort(values))
    return best, "%d %d" % (s[0], s[-1])


def histogram(directory, reps):
    values = np.fromfile(os.path.join(directory, "histogram.dat"), "u1")
    best, h = best_of(reps, lambda: np.bincount(values, minlength=256))
    return best, "%d %d" % (h[0], h[255])


def matrix_product(directory, reps):
    # Read with the first subscript fastest: A # B is A @ B.
    data = np.fromfile(os.path.join(directory, "matrix.dat"), "=f8")
    n = MATRIX_N
    a = data[:n * n].reshape((n, n), order="F")
    b = data[n * n:].reshape((n, n), order="F")
    best, c = best_of(reps, lambda: a @ b)
    return best, "%.17g %.17g" % (c[0, 0], c[-1, -1])


def image(directory, name, dtype, count=1):
    data = np.fromfile(os.path.join(directory, name), dtype)
    n = IMAGE_N * IMAGE_N
    return data[:n].reshape(IMAGE_N, IMAGE_N), data[n:]


def centre(result):
    # The language prints the same elements as [x, y] = numpy [y, x].
    return "%.7g %.7g" % (result[IMAGE_N // 2, IMAGE_N // 2], result[100, 1900])


def median5(directory, reps):
    from scipy import ndimage
    picture, _ = image(directory, "byte_image.dat", "u1")
    best, m = best_of(reps, lambda: ndimage.median_filter(picture, 5))
    return best, centre(m)


def smooth7(directory, reps):
    from scipy import ndimage
    picture, _ = image(directory, "float_image.dat", "=f4")
    best, m = best_of(reps, lambda: ndimage.uniform_filter(picture, KERNEL_N))
    return best, centre(m)


def convol7(directory, reps):
    from scipy import ndimage
    picture, rest = image(directory, "float_image.dat", "=f4")
    kernel = rest.reshape(KERNEL_N, KERNEL_N)
    best, m = best_of(reps, lambda: ndimage.correlate(picture, kernel))
    return best, centre(m)


CASES = {"sort": sort, "histogram": histogram, "matrix_product": matrix_product,
         "median5": median5, "smooth7": smooth7, "convol7": convol7}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "prepare":
        prepare(sys.argv[2])
        return
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        sys.exit("usage: array_bench.py prepare DIR | {%s} DIR REPS" % ",".join(CASES))
    best, check = CASES[sys.argv[1]](sys.argv[2], int(sys.argv[3]))
    print("RESULT %s %.6f" % (sys.argv[1], best))
    print("CHECK %s" % check)


if __name__ == "__main__":
    main()
