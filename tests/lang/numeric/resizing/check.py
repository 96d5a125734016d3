"""The resizing rules in numpy, applied one dimension at a time from the
first: enlarging by f, a sample a and its next c (the last one its own
next) give, for integers, a + (k d) / 512 with d = ((c - a) 512) / f (both
divisions truncated toward zero, 64-bit for 32-bit data), and for reals a
running sum of the step (c - a) / f in the type; reducing averages each
group of f (the integer mean truncated toward zero); with SAMPLE the samples
are repeated and decimated."""
import sys

import numpy as np

SHAPES = [("b", "u1", (7, 4)), ("i", "=i2", (5, 6)), ("l", "=i4", (6, 3)), ("f", "=f4", (4, 6)),
          ("d", "=f8", (3, 4))]


def data():
    rng = np.random.default_rng(9)
    out = {}
    for name, dtype, shape in SHAPES:
        if name == "b":
            v = rng.integers(0, 256, shape)
        elif name == "i":
            v = rng.integers(-32768, 32768, shape)
        elif name == "l":
            v = rng.integers(-2**31, 2**31, shape)
        else:
            v = rng.normal(scale=100, size=shape)
        out[name] = v.astype(dtype)   # shape (w, h): element [x, y]
    return out


def prepare():
    with open("data.dat", "wb") as f:
        for name, _, _ in SHAPES:
            data()[name].ravel(order="F").tofile(f)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def line(values, new, sample):
    dtype = values.dtype
    old = len(values)
    integer = np.issubdtype(dtype, np.integer)
    out = []
    if new > old:
        f = new // old
        for s in range(old):
            a = values[s]
            c = values[s + 1] if s + 1 < old else a
            if sample:
                out += [a] * f
            elif integer:
                d = tdiv((int(c) - int(a)) * 512, f)
                out += [int(a) + tdiv(k * d, 512) for k in range(f)]
            else:
                step = dtype.type((c - a) / dtype.type(f))
                v = a
                for _ in range(f):
                    out.append(v)
                    v = dtype.type(v + step)
    else:
        f = old // new
        for o in range(new):
            group = values[o * f:(o + 1) * f]
            if sample:
                out.append(group[0])
            elif integer:
                out.append(tdiv(sum(int(x) for x in group), f))
            else:
                out.append(dtype.type(sum(float(x) for x in group) / f))
    if integer:
        bits = np.iinfo(dtype).bits
        out = [(int(x) & ((1 << bits) - 1)) for x in out]
        return np.array(out, dtype=np.uint64).astype(np.dtype("u%d" % (bits // 8))).view(dtype)
    return np.array(out, dtype=dtype)


def resize(values, shape, sample=False):
    for axis, new in enumerate(shape):
        values = np.apply_along_axis(line, axis, values, new, sample)
    return values


def verify():
    m = data()
    cases = [(m["b"], (21, 2), False), (m["i"], (10, 3), False), (m["l"], (12, 1), False),
             (m["f"], (2, 12), False), (m["d"], (12, 8), False), (m["b"], (14, 8), True),
             (m["l"], (3, 9), True)]
    with open("resized.dat", "rb") as f:
        for values, shape, sample in cases:
            want = resize(values, shape, sample)
            got = np.fromfile(f, values.dtype, want.size).reshape(shape, order="F")
            if not np.array_equal(got, want):
                sys.exit("%s to %s%s: got %s, expected %s" % (values.dtype, shape, " sampled" if sample else "",
                                                             got.ravel()[:8], want.ravel()[:8]))
        if f.read():
            sys.exit("resized.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
