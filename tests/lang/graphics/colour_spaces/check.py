"""Python's colorsys judges the colour-space conversions: 500 random RGB
bytes go to HSV and HLS (hue in degrees, the rest 0..1), and random HSV and
HLS triples come back to RGB bytes (each component truncated, so within 1
of colorsys times 255)."""
import colorsys
import sys

import numpy as np

N = 500


def rgb():
    return np.random.default_rng(9).integers(0, 256, size=(3, N)).astype(np.uint8)


def triples():
    rng = np.random.default_rng(10)
    h = rng.uniform(-720, 1080, N).astype("=f4")
    a = rng.uniform(0, 1, N).astype("=f4")
    b = rng.uniform(0, 1, N).astype("=f4")
    return h, a, b


def prepare():
    with open("colours.dat", "wb") as f:
        rgb().tofile(f)
        for v in triples():
            v.tofile(f)


def hue_close(got, want):
    d = abs(got - want) % 360
    return min(d, 360 - d) < 0.01


def verify():
    data = open("converted.dat", "rb").read()
    floats = np.frombuffer(data[: 6 * N * 4], dtype="=f4").reshape(6, N)
    bytes_ = np.frombuffer(data[6 * N * 4:], dtype=np.uint8).reshape(6, N)
    r, g, b = rgb().astype(float) / 255
    h, a, c = (t.astype(float) for t in triples())
    for i in range(N):
        hh, ss, vv = colorsys.rgb_to_hsv(r[i], g[i], b[i])
        got = floats[0:3, i]
        if not (hue_close(got[0], hh * 360) or ss == 0) or abs(got[1] - ss) > 1e-5 or abs(got[2] - vv) > 1e-5:
            sys.exit("RGB to HSV of %s: %s, colorsys %s" % (rgb()[:, i], got, (hh * 360, ss, vv)))
        hh, ll, ss = colorsys.rgb_to_hls(r[i], g[i], b[i])
        got = floats[3:6, i]
        if not (hue_close(got[0], hh * 360) or ss == 0) or abs(got[1] - ll) > 1e-5 or abs(got[2] - ss) > 1e-5:
            sys.exit("RGB to HLS of %s: %s, colorsys %s" % (rgb()[:, i], got, (hh * 360, ll, ss)))
        hue = (h[i] % 360) / 360
        want = np.array(colorsys.hsv_to_rgb(hue, a[i], c[i])) * 255
        if np.abs(bytes_[0:3, i] - want).max() > 1.001:
            sys.exit("HSV to RGB of %s: %s, colorsys %s" % ((h[i], a[i], c[i]), bytes_[0:3, i], want))
        want = np.array(colorsys.hls_to_rgb(hue, c[i], a[i])) * 255
        if np.abs(bytes_[3:6, i] - want).max() > 1.001:
            sys.exit("HLS to RGB of %s: %s, colorsys %s" % ((h[i], c[i], a[i]), bytes_[3:6, i], want))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
