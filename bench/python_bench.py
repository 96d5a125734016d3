"""Python counterparts of the Oriel end-to-end benchmarks.

    python3 python_bench.py CASE N REPS

CASE is one of scalar_loop, element_loop_list, element_times2_list, fib,
attribute_loop (plain Python, loops inside a function), or array_expression,
element_loop_numpy, fill_bytes, math_FUNCTION, max_argmax (numpy). Each case times only its loop or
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


def element_times2_list(n, reps):
    a = [float(i) for i in range(n)]
    b = [0.0] * n
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        for i in range(n):
            b[i] = a[i] * 2
        best = min(best, time.perf_counter() - t0)
    return best, b[n - 1]


def fib_of(n):
    if n < 2:
        return n
    return fib_of(n - 1) + fib_of(n - 2)


def fib(n, reps):
    best = float("inf")
    f = 0
    for _ in range(reps):
        t0 = time.perf_counter()
        f = fib_of(n)
        best = min(best, time.perf_counter() - t0)
    return best, f


class Record:
    def __init__(self):
        self.x = 0.0
        self.y = 0


def attribute_loop(n, reps):
    st = Record()
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        st.x = 0.0
        for i in range(n):
            st.x = st.x + 1.0
        best = min(best, time.perf_counter() - t0)
    return best, st.x


def fill_bytes(n, reps):
    import numpy as np
    a = np.zeros(n, dtype=np.uint8)
    best = float("inf")
    for _ in range(reps):
        t0 = time.perf_counter()
        a[:] = 1
        best = min(best, time.perf_counter() - t0)
    return best, float(a[n - 1])


def math_case(which):
    def run(n, reps):
        import numpy as np
        f = {"sin": np.sin, "cos": np.cos, "exp": np.exp, "alog": np.log,
             "sqrt": np.sqrt, "alog10": np.log10}[which]
        a = (np.arange(n, dtype=np.float64) + 1.0) / n
        b = None
        best = float("inf")
        for _ in range(reps):
            t0 = time.perf_counter()
            b = f(a)
            best = min(best, time.perf_counter() - t0)
        return best, b[n - 1]
    return run


def max_argmax(n, reps):
    import numpy as np
    a = np.sin(np.arange(n, dtype=np.float64))
    best = float("inf")
    m = 0.0
    for _ in range(reps):
        t0 = time.perf_counter()
        m = a.max()
        p = a.argmax()
        best = min(best, time.perf_counter() - t0)
    return best, m


CASES = {
    "scalar_loop": scalar_loop,
    "element_loop_list": element_loop_list,
    "array_expression": array_expression,
    "element_loop_numpy": element_loop_numpy,
    "element_times2_list": element_times2_list,
    "fib": fib,
    "attribute_loop": attribute_loop,
    "fill_bytes": fill_bytes,
    "max_argmax": max_argmax,
}
for _name in ("sin", "cos", "exp", "alog", "sqrt", "alog10"):
    CASES["math_" + _name] = math_case(_name)


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in CASES:
        sys.exit("usage: python_bench.py {%s} N REPS" % ",".join(CASES))
    name, n, reps = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    best, check = CASES[name](n, reps)
    print("RESULT %s %.6f" % (name, best))
    print("CHECK %.17g" % check)


if __name__ == "__main__":
    main()
