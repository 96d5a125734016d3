"""scipy.ndimage.correlate judges the convolution: with the kernel centred
the output at index j is the sum over kernel indices k of kernel[k] times
data[j + k - K // 2], a correlation; at the interior points without an edge
keyword, everywhere with the edge values clamped ("nearest") or wrapped
("wrap"). CENTER=0 reverses the kernel: kernel[k] times data[j - k], judged
by a direct numpy sum. Integer sums are divided toward zero; byte results
saturate. A w by h image is the numpy array of shape (h, w)."""
import sys

import numpy as np
from scipy import ndimage

K = np.array([[1.0, 2, 0, -1, 3], [0.5, -2, 4, 1, 0], [2.0, 1, -1, 0, 1]], dtype="f4")


def image():
    return np.random.default_rng(23).normal(loc=80, scale=60, size=(30, 40)).astype("=f4")


def prepare():
    with open("image.dat", "wb") as f:
        image().tofile(f)


def reversed_sum(data, kernel):
    """sum over k of kernel[k] * data[j - k], for j >= K - 1 along each axis."""
    ky, kx = kernel.shape
    h, w = data.shape
    out = np.zeros((h - ky + 1, w - kx + 1))
    for a in range(ky):
        for b in range(kx):
            out += kernel[a, b] * data[ky - 1 - a: h - a, kx - 1 - b: w - b]
    return out


def close(what, got, want, tolerance):
    error = np.max(np.abs(got - want))
    if error > tolerance:
        sys.exit("%s: differs from the oracle by %g" % (what, error))


def verify():
    picture = image()
    p8 = picture.astype("f8")
    k8 = K.astype("f8")
    with open("convolved.dat", "rb") as f:
        def read(dtype):
            return np.fromfile(f, dtype, picture.size).reshape(picture.shape)

        got = read("=f4")
        want = ndimage.correlate(p8, k8) / 2.5
        close("scaled", got[1:-1, 2:-2], want[1:-1, 2:-2], 1e-3)
        if np.any(got[0]) or np.any(got[-1]) or np.any(got[:, :2]) or np.any(got[:, -2:]):
            sys.exit("scaled: the border is not zero")
        close("edge truncate", read("=f4"), ndimage.correlate(p8, k8, mode="nearest"), 1e-3)
        close("edge wrap", read("=f4"), ndimage.correlate(p8, k8, mode="wrap"), 1e-3)
        got = read("=f8")
        close("not centred", got[2:, 4:], reversed_sum(p8, k8), 1e-9)
        got = read("=f8")
        k2 = K[0:2, 0:4].astype("f8")
        want = ndimage.correlate(p8, k2)  # centred at K // 2 for even sizes too
        close("even kernel", got[1:, 2:-1], want[1:, 2:-1], 1e-9)

        b = np.clip(picture, 0, 255).astype("u1").astype("i8")
        kb = np.array([[1, 2, 1], [0, 0, 0], [-1, -2, -1]])
        got = read("u1")
        want = np.clip(np.trunc(ndimage.correlate(b, kb, mode="constant") / 4), 0, 255)
        close("byte", got[1:-1, 1:-1].astype("f8"), want[1:-1, 1:-1], 0)

        s = picture.astype("i2").astype("i8")
        got = read("=i2").astype("i8")
        want = np.zeros(s.shape)
        for k, c in enumerate([1, -3, 2]):
            want += c * np.roll(s, k, axis=1)
        want = np.clip(want, -32768, 32767)
        close("16-bit wrap", got, want, 0)
        if f.read():
            sys.exit("convolved.dat is too long")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
