"""Pillow's ImageDraw.polygon judges filled polygons: 30 convex polygons
(random triangles and hexagons) are filled on a 64 x 64 Z-buffer and in a
64 x 64 display window; each frame read back with TVRD (row y is device row
y) must equal Pillow's fill of the same vertices except on pixels next to
the outline, where the two pixel rules may differ."""
import math
import sys

import numpy as np
from PIL import Image, ImageDraw

SIZE = 64
COUNT = 30


def polygons():
    rng = np.random.default_rng(16)
    out = []
    for i in range(COUNT):
        if i < 20:
            pts = rng.integers(-8, SIZE + 8, size=(3, 2)).astype(float)
            pts = np.vstack([pts, pts[-1], pts[-1], pts[-1]])
        else:
            cx, cy = rng.uniform(10, SIZE - 10, 2)
            r = rng.uniform(6, 30)
            angles = np.sort(rng.uniform(0, 2 * math.pi, 6))
            pts = np.round(np.c_[cx + r * np.cos(angles), cy + r * np.sin(angles)])
        out.append(pts)
    return out


def prepare():
    with open("polygons.dat", "wb") as f:
        for pts in polygons():
            pts.astype("=f4").tofile(f)


def near_outline(pts):
    ys, xs = np.mgrid[0:SIZE, 0:SIZE]
    best = np.full((SIZE, SIZE), np.inf)
    n = len(pts)
    for i in range(n):
        (x0, y0), (x1, y1) = pts[i], pts[(i + 1) % n]
        dx, dy = x1 - x0, y1 - y0
        length = dx * dx + dy * dy
        for ox, oy in ((0, 0), (0.5, 0.5)):
            px, py = xs + ox, ys + oy
            t = np.zeros_like(px, dtype=float) if length == 0 else np.clip(((px - x0) * dx + (py - y0) * dy) / length, 0, 1)
            d = np.hypot(px - (x0 + t * dx), py - (y0 + t * dy))
            best = np.minimum(best, d)
    return best <= 1.5


def verify():
    frames = np.fromfile("frames.dat", dtype=np.uint8)
    if frames.size != 2 * COUNT * SIZE * SIZE:
        sys.exit("frames.dat has %d bytes" % frames.size)
    frames = frames.reshape(2, COUNT, SIZE, SIZE)
    for device, name in enumerate(("Z-buffer", "display")):
        inside_total = 0
        for i, pts in enumerate(polygons()):
            image = Image.new("L", (SIZE, SIZE), 0)
            ImageDraw.Draw(image).polygon([tuple(p) for p in pts], fill=1)
            want = np.asarray(image) != 0
            got = frames[device, i] != 0
            bad = (want != got) & ~near_outline(pts)
            if bad.any():
                y, x = np.argwhere(bad)[0]
                sys.exit("%s polygon %d differs from Pillow away from the outline at x=%d y=%d" % (name, i, x, y))
            inside_total += int((want & got).sum())
        if inside_total < 2000:
            sys.exit("%s: too few filled pixels (%d)" % (name, inside_total))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
