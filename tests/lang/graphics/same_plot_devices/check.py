"""The same plot written to each file device is rendered by its outside
viewer (Ghostscript for the page description, hp2xx for the plotter file)
or decoded (a small reader for the metafile's polylines, a PCL raster
decoder for the printer page), and every line must lie within a pixel of
the Z-buffer's rendering of the same picture (200 x 150 pixels), after the
frame around each drawing area is matched up."""
import re
import struct
import subprocess
import sys

import numpy as np
from PIL import Image

W, H = 200, 150


def fail(message):
    sys.exit("same-plot check: " + message)


def zbuffer():
    z = np.fromfile("zbuffer.dat", dtype=np.uint8).reshape(H, W)
    return (z != 0)[::-1]


def frame_of(ink):
    points = np.argwhere(ink)
    if len(points) == 0:
        fail("an empty rendering")
    return points, points.min(0), points.max(0)


def on_grid(ink, target):
    """An ink image (top row first) mapped onto the Z-buffer's grid, its
    frame (the bounding box of its ink) onto the Z-buffer's frame."""
    points, (r0, c0), (r1, c1) = frame_of(ink)
    _, (t0, u0), (t1, u1) = frame_of(target)
    grid = np.zeros((H, W), dtype=bool)
    rows = np.rint(t0 + (points[:, 0] - r0) * (t1 - t0) / (r1 - r0)).astype(int)
    cols = np.rint(u0 + (points[:, 1] - c0) * (u1 - u0) / (c1 - c0)).astype(int)
    grid[rows, cols] = True
    return grid


def grown(a):
    g = np.zeros_like(a)
    p = np.pad(a, 1)
    for dy in range(3):
        for dx in range(3):
            g |= p[dy:dy + H, dx:dx + W]
    return g


def compare(name, got, want):
    lost = want & ~grown(got)
    extra = got & ~grown(want)
    if lost.any() or extra.any():
        where = np.argwhere(lost if lost.any() else extra)[0]
        fail("%s: %d Z-buffer pixels without a line within a pixel, %d pixels beyond (first at %s)"
             % (name, lost.sum(), extra.sum(), where))


def rendered(path):
    return np.array(Image.open(path).convert("L")) < 128


def render_page_description():
    p = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-sDEVICE=png16m",
                        "-r127", "-sOutputFile=ps.png", "plot.eps"], capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        fail("Ghostscript: " + p.stdout + p.stderr)
    return rendered("ps.png")


def render_plotter():
    p = subprocess.run(["hp2xx", "-q", "-m", "png", "-d", "150", "-w", "67.7", "-h", "50.8", "-f", "hp.png",
                        "plot.hp"], capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        fail("hp2xx: " + p.stdout + p.stderr)
    return rendered("hp.png")


def decode_printer():
    data = open("plot.pcl", "rb").read()
    rows = []
    for m in re.finditer(rb"\x1b\*b(\d+)W", data):
        n = int(m.group(1))
        rows.append(data[m.end():m.end() + n])
    if len(rows) != H:
        fail("printer page of %d rows" % len(rows))
    ink = np.zeros((H, W), dtype=bool)
    for r, row in enumerate(rows):
        bits = np.unpackbits(np.frombuffer(row, dtype=np.uint8))[:W]
        ink[r, :len(bits)] = bits.astype(bool)
    return ink


def line_pixels(grid, x0, y0, x1, y1):
    n = max(abs(x1 - x0), abs(y1 - y0), 1)
    for k in range(n + 1):
        x = round(x0 + (x1 - x0) * k / n)
        y = round(y0 + (y1 - y0) * k / n)
        if 0 <= x < grid.shape[1] and 0 <= y < grid.shape[0]:
            grid[grid.shape[0] - 1 - y, x] = True


def decode_metafile():
    data = open("plot.cgm", "rb").read()
    size = 32767
    scale = 4   # drawn at four times the grid, so that the frame maps as the others do
    grid = np.zeros((H * scale, W * scale), dtype=bool)
    at = 0
    lines = 0
    while at < len(data):
        header = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        cls, ident, length = header >> 12, (header >> 5) & 0x7F, header & 0x1F
        if length == 31:
            length = struct.unpack(">H", data[at:at + 2])[0] & 0x7FFF
            at += 2
        params = data[at:at + length]
        at += length + (length & 1)
        if (cls, ident) == (4, 1):
            lines += 1
            w = struct.unpack(">%dh" % (length // 2), params)
            pts = [(w[i] * W * scale // size, w[i + 1] * H * scale // size) for i in range(0, len(w), 2)]
            for (x0, y0), (x1, y1) in zip(pts, pts[1:]):
                line_pixels(grid, x0, y0, x1, y1)
        if (cls, ident) == (0, 2):
            break
    if lines == 0:
        fail("the metafile holds no polylines")
    return grid


def verify():
    want = zbuffer()
    if want.sum() < 500:
        fail("the Z-buffer plot is nearly empty")
    compare("printer page", on_grid(decode_printer(), want), want)
    compare("page description", on_grid(render_page_description(), want), want)
    compare("plotter file", on_grid(render_plotter(), want), want)
    compare("metafile", on_grid(decode_metafile(), want), want)


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
