"""CPython and numpy counterparts of the executor benchmarks.

    python3 executor_bench.py CASE N

Each loop runs inside a function (locals, as in an Oriel routine) and is
timed once with the wall clock (time.perf_counter) around the work alone;
prints "RESULT seconds" and "CHECK value". The array cases use numpy.
"""
import sys
import time


def scalar_double(n):
    t0 = time.perf_counter()
    s = 0.0
    for i in range(n):
        s = s + i * 0.5
    return time.perf_counter() - t0, s


def if_mod(n):
    t0 = time.perf_counter()
    c = 0
    for i in range(n):
        if i % 3 == 0:
            c = c + 1
    return time.perf_counter() - t0, c


def while_loop(n):
    t0 = time.perf_counter()
    i = 0
    while i < n:
        i = i + 1
    return time.perf_counter() - t0, i


def element(n):
    a = [float(i) for i in range(n)]
    b = [0.0] * n
    t0 = time.perf_counter()
    for i in range(n):
        b[i] = a[i] * 2
    return time.perf_counter() - t0, b[n - 1]


class Record:
    def __init__(self):
        self.x = 0.0
        self.y = 0


def tag(n):
    st = Record()
    t0 = time.perf_counter()
    for i in range(n):
        st.x = st.x + 1.0
    return time.perf_counter() - t0, st.x


def fib_of(n):
    if n < 2:
        return n
    return fib_of(n - 1) + fib_of(n - 2)


def fib(n):
    t0 = time.perf_counter()
    f = fib_of(n)
    return time.perf_counter() - t0, f


def keyword_target(alpha=None, beta=None, gamma=None):
    pass


def keyword_call(n):
    t0 = time.perf_counter()
    for i in range(n):
        keyword_target(alpha=i, beta=2, gamma=3)
    return time.perf_counter() - t0, n


def concat(n):
    a = "abcdefgh"
    b = "ijklmnop"
    c = ""
    t0 = time.perf_counter()
    for i in range(n):
        c = a + b
    return time.perf_counter() - t0, len(c)


# numpy: each expression ten times, the time of one.
def array_expression(n):
    import numpy as np
    a = np.arange(n, dtype=np.float64)
    b = np.arange(n, dtype=np.float64)
    t0 = time.perf_counter()
    for _ in range(10):
        c = a + b * 2.0   # allocates its temporary and its result every time
    return (time.perf_counter() - t0) / 10, c[n - 1]


def max_position(n):
    import numpy as np
    a = np.sin(np.arange(n, dtype=np.float64))
    t0 = time.perf_counter()
    for _ in range(10):
        p = int(a.argmax())   # one pass; the maximum is read at its index
        m = a[p]
    return (time.perf_counter() - t0) / 10, m


def fft_real(n):
    import numpy as np
    a = np.sin(np.arange(n, dtype=np.float64) * 0.01)
    t0 = time.perf_counter()
    for _ in range(10):
        f = np.fft.rfft(a)
    return (time.perf_counter() - t0) / 10, len(f)


def fill_bytes(n):
    import numpy as np
    a = np.zeros(n, dtype=np.uint8)
    t0 = time.perf_counter()
    for _ in range(10):
        a[:] = 1
    return (time.perf_counter() - t0) / 10, int(a.sum())


CASES = {
    "scalar_double": scalar_double, "scalar_float": scalar_double, "if_mod": if_mod,
    "while": while_loop, "element": element, "tag": tag, "fib": fib,
    "keyword_call": keyword_call, "concat": concat, "array_expression": array_expression,
    "max_position": max_position, "fft_real": fft_real, "fill_bytes": fill_bytes,
}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in CASES:
        sys.exit("usage: executor_bench.py {%s} N" % ",".join(CASES))
    seconds, check = CASES[sys.argv[1]](int(sys.argv[2]))
    print("RESULT %.6f" % seconds)
    print("CHECK", check)
