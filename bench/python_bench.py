"""Python counterparts of the Oriel end-to-end benchmarks.

    python3 python_bench.py CASE N REPS

CASE is one of scalar_loop, element_loop_list (plain Python), or
array_expression, element_loop_numpy (numpy). Each case times only its loop or
expression, REPS times with time.perf_counter, and prints
"RESULT CASE best-seconds" and "CHECK value" (a value of the result, so that
both sides can be seen to compute the same thing).
"""
import sys
import time


def scalar_loop(n, reps):
    best = float("inf")
    s = 0.0
    for _ in range(reps):
        t0 = time.perf_counter()
        s = 0.0
        for i in range(n):
            s = s + i * 0.5
        best = min(best, time.perf_counter() - t0)
    return best, s


def element_loop_list(n, reps):
    a = [float(i) for i in range(n)]
    b = [0.0] * n
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        for i in range(n):
            b[i] = a[i]
        best = min(best, time.perf_counter() - t0)
    return best, b[n - 1]


def array_expression(n, reps):
    import numpy as np
    a = np.arange(n, dtype=np.float64)
    b = np.arange(n, dtype=np.float64)
    c = None
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        c = a + b * 2.0
        best = min(best, time.perf_counter() - t0)
    return best, c[n - 1]


def element_loop_numpy(n, reps):
    import numpy as np
    a = np.arange(n, dtype=np.float64)
    b = np.zeros(n, dtype=np.float64)
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        for i in range(n):
            b[i] = a[i]
        best = min(best, time.perf_counter() - t0)
    return best, b[n - 1]


CASES = {
    "scalar_loop": scalar_loop,
    "element_loop_list": element_loop_list,
    "array_expression": array_expression,
    "element_loop_numpy": element_loop_numpy,
}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        sys.exit("usage: python_bench.py {%s} N REPS" % ",".join(CASES))
    name, n, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    best, check = CASES[name](n, reps)
    print("RESULT %s %.6f" % (name, best))
    print("CHECK %.17g" % check)


if __name__ == "__main__":
    main()
