"""numpy's and scipy's side of bench/numeric_speed.sh, and the data.

    python3 numeric_speed.py prepare DIR     writes the operands into DIR
    python3 numeric_speed.py run DIR CASE    times one case on them
    python3 numeric_speed.py blas            the BLAS and kernel numpy runs

The cases (bench_numeric_speed.pro does the same on the same files):
SVDC of a 500 x 500 double matrix (numpy.linalg.svd with U and V), INVERT of
a 1000 x 1000 double matrix (numpy.linalg.inv), the products of two
1000 x 1000 complex and double complex matrices, the forward FFT of double
complex data of lengths made of 2, 3, 5 and 7 (numpy.fft, pocketfft), and
CONVOL of a 2048 x 2048 float image with a 7 x 7 float kernel
(scipy.ndimage.correlate; its borders are not zero but reflected, which
costs it nothing). Each case runs once untimed, then INNER times; the line
"RESULT name seconds" gives the time of one.
"""
import os
import sys
import time

import numpy as np

FFT_LENGTHS = [("3^12", 3 ** 12), ("5^8", 5 ** 8), ("7^7", 7 ** 7), ("2^6*3^4*5^2*7", 2 ** 6 * 3 ** 4 * 25 * 7),
               ("2^20", 2 ** 20)]


def prepare(directory):
    rng = np.random.default_rng(2026)

    def write(name, *arrays):
        with open(os.path.join(directory, name), "wb") as f:
            for a in arrays:
                a.tofile(f)

    write("svd.dat", rng.random(500 * 500))
    write("invert.dat", rng.random(1000 * 1000) + 10 * np.eye(1000).ravel())
    c = lambda: rng.random(1000 * 1000) + 1j * rng.random(1000 * 1000)
    write("cproduct.dat", c().astype("=c8"), c().astype("=c8"))
    write("zproduct.dat", c().astype("=c16"), c().astype("=c16"))
    for name, n in FFT_LENGTHS:
        write("fft_%s.dat" % name, (rng.random(n) + 1j * rng.random(n)).astype("=c16"))
    write("image.dat", rng.random(2048 * 2048).astype("=f4"), rng.random(49).astype("=f4"))


def timed(name, inner, operation):
    operation()
    start = time.perf_counter()
    for _ in range(inner):
        operation()
    print("RESULT %s %.6f" % (name, (time.perf_counter() - start) / inner), flush=True)


def run(directory, case):
    # A block of 32 MB made and freed first lifts the allocator's threshold
    # for mapping fresh memory, so that numpy's results reuse freed memory
    # call after call, as they do in a session that has run for a while.
    np.ones(4 << 20).sum()

    def read(name, dtype, count=-1):
        return np.fromfile(os.path.join(directory, name), dtype, count)

    if case == "svdc_500":
        a = read("svd.dat", "=f8").reshape(500, 500)
        timed(case, 1, lambda: np.linalg.svd(a))
    elif case == "invert_1000":
        a = read("invert.dat", "=f8").reshape(1000, 1000)
        timed(case, 1, lambda: np.linalg.inv(a))
    elif case in ("cproduct_1000", "zproduct_1000"):
        ab = read(case.split("_")[0] + ".dat", "=c8" if case[0] == "c" else "=c16").reshape(2, 1000, 1000)
        timed(case, 1, lambda: ab[0] @ ab[1])
    elif case.startswith("fft_"):
        x = read(case + ".dat", "=c16")
        timed(case, 10, lambda: np.fft.fft(x))
    elif case == "convol_7x7_2048":
        from scipy import ndimage
        data = read("image.dat", "=f4")
        picture, kernel = data[:2048 * 2048].reshape(2048, 2048), data[2048 * 2048:].reshape(7, 7)
        timed(case, 3, lambda: ndimage.correlate(picture, kernel))
    else:
        sys.exit("numeric_speed.py: no case " + case)


def blas():
    try:
        from threadpoolctl import threadpool_info
    except ImportError:
        print("numpy %s (threadpoolctl not installed)" % np.__version__)
        return
    for info in threadpool_info():
        if info.get("user_api") == "blas":
            print("numpy %s with %s %s, kernel %s, %s thread(s), %s" % (
                np.__version__, info.get("internal_api"), info.get("version"), info.get("architecture"),
                info.get("num_threads"), info.get("filepath")))


if __name__ == "__main__":
    if sys.argv[1] == "prepare":
        prepare(sys.argv[2])
    elif sys.argv[1] == "run":
        run(sys.argv[2], sys.argv[3])
    else:
        blas()
