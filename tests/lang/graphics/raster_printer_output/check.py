"""A small PCL raster decoder reads the printer pages back (plain rows,
positioned runs, compression methods 0, 1 and 2, colour planes, rotated
landscape pages) and compares every page pixel for pixel with the Z-buffer
rendering of the same picture."""
import re
import sys

import numpy as np

W, H = 64, 48


def fail(message):
    sys.exit("printer check: " + message)


def commands(data):
    """(prefix, group, value, letter, payload) for every escape sequence."""
    out = []
    i = 0
    while i < len(data):
        if data[i] != 0x1B:
            fail("stray byte %r at %d" % (data[i], i))
        if data[i + 1:i + 2] == b"E":
            out.append(("E", "", 0, "E", b""))
            i += 2
            continue
        prefix, group = chr(data[i + 1]), chr(data[i + 2])
        i += 3
        while True:
            m = re.match(rb"(-?\d*)([A-Za-z])", data[i:i + 16])
            if m is None:
                fail("bad escape at %d" % i)
            value = int(m.group(1)) if m.group(1) not in (b"", b"-") else 0
            letter = m.group(2).decode()
            i += m.end()
            payload = b""
            if prefix + group == "*b" and letter.upper() in "WV":
                payload = data[i:i + value]
                i += value
            out.append((prefix + group, value, letter.upper(), payload))
            if letter.isupper():
                break
    return out


def decompress(method, payload, row_bytes):
    if method == 0:
        row = bytes(payload)
    elif method == 1:
        row = b"".join(bytes([payload[k + 1]]) * (payload[k] + 1) for k in range(0, len(payload), 2))
    else:
        row = bytearray()
        k = 0
        while k < len(payload):
            h = payload[k] - 256 if payload[k] > 127 else payload[k]
            if h < 0:
                row += bytes([payload[k + 1]]) * (1 - h)
                k += 2
            else:
                row += payload[k + 1:k + 2 + h]
                k += 2 + h
        row = bytes(row)
    if len(row) > row_bytes:
        fail("row of %d bytes" % len(row))
    return row + bytes(row_bytes - len(row))


def bits(row, width):
    return np.unpackbits(np.frombuffer(row, dtype=np.uint8))[:width]


def decode(path, width, height, planes=1):
    """The page(s) as arrays [plane, output row, column] of 0/1."""
    cmds = commands(open(path, "rb").read())
    row_bytes = (width + 7) // 8
    pages = []
    page = None
    method = 0
    resolution = 75
    x_pos = y_pos = 0
    origin = None
    plane = 0
    row = 0
    for c in cmds:
        key = c[0]
        if key == "E":
            # a reset ends a page of positioned runs
            if page is not None:
                pages.append(page)
                page = None
            continue
        _, value, letter, payload = c
        if key == "*t" and letter == "R":
            resolution = value
        elif key == "*p" and letter == "X":
            x_pos = value
        elif key == "*p" and letter == "Y":
            y_pos = value
        elif key == "*r" and letter == "A":
            if page is None:
                page = np.zeros((planes, height, width), dtype=np.uint8)
                origin = (x_pos, y_pos)
                row = 0
            start = ((x_pos - origin[0]) // (300 // resolution), (y_pos - origin[1]) // (300 // resolution))
            row = start[1]
            column = start[0]
        elif key == "*b" and letter == "M":
            method = value
        elif key == "*b" and letter in "VW":
            if page is None:
                fail("raster data before a raster start")
            data = decompress(method, payload, row_bytes)
            b = bits(data, width)
            if column:
                b = np.concatenate([np.zeros(column, np.uint8), bits(payload, width)])[:width]
            page[plane, row, :] |= b
            if letter == "V":
                plane += 1
            else:
                plane = 0
                row += 1
        elif key == "*r" and letter == "C":
            pages.append(page)
            page = None
        elif key == "*r" and letter == "B":
            pass
    if page is not None:
        pages.append(page)
    return pages


def zbuffer():
    z = np.fromfile("zbuffer.dat", dtype=np.uint8).reshape(H, W)
    return (z != 0).astype(np.uint8)[::-1]   # top row first, as printed


def near(a, b):
    """Pixels of a with no pixel of b within one pixel."""
    grown = np.zeros_like(b)
    for dy in (-1, 0, 1):
        for dx in (-1, 0, 1):
            grown |= np.roll(np.roll(b, dy, 0), dx, 1)
    return (a == 1) & (grown == 0)


def same(name, got, want, polygon_box=None):
    """Lines must match exactly; inside the filled polygon's box the two
    fill rules may differ by a pixel at the edges."""
    if got.shape != want.shape:
        fail("%s: page of shape %s" % (name, got.shape))
    differ = got != want
    if polygon_box is not None:
        r0, r1, c0, c1 = polygon_box
        inner = np.zeros_like(differ)
        inner[r0:r1, c0:c1] = True
        if near(got, want)[inner].any() or near(want, got)[inner].any():
            fail("%s: the polygon lies more than a pixel off the Z-buffer's" % name)
        differ &= ~inner
    diff = np.argwhere(differ)
    if len(diff):
        fail("%s differs from the Z-buffer at %d pixels, first (row, column) %s" % (name, len(diff), diff[0]))


# The polygon's box in printed rows and columns (with its edges).
POLYGON = (H - 1 - 27, H - 1 - 11 + 1, 29, 47)


def verify():
    want = zbuffer()
    if want.sum() < 200:
        fail("the Z-buffer picture is nearly empty")
    for name in ("plain", "compressed", "sparse"):
        pages = decode(name + ".pcl", W, H)
        if len(pages) != 2:
            fail("%s: %d pages (an erase on an empty page writes none)" % (name, len(pages)))
        for p in pages:
            same(name, p[0], want, POLYGON)
    data = open("compressed.pcl", "rb").read()
    if b"\x1b*b1M" not in data and b"\x1b*b2M" not in data:
        fail("the compressed page never chooses a compression method")
    landscape = decode("landscape.pcl", H, W)
    if len(landscape) != 1:
        fail("landscape pages")
    # output row r is bitmap column r, its bits the bitmap rows from 0 up
    same("landscape", landscape[0][0].T[::-1], want, POLYGON)
    colour = decode("colour.pcl", W, H, planes=3)
    if len(colour) != 1:
        fail("colour pages")
    for p in range(3):
        same("colour plane %d" % p, colour[0][p], want, POLYGON)
    image = decode("image.pcl", W, H)[0][0][::-1]   # row 0 the bottom again
    ink = np.zeros((H, W), dtype=np.uint8)
    ink[8:12, 8:18] = 1   # at threshold 100 values 0..144 of the ramp print, 160..240 are paper
    same("thresholded image", image, ink)
    if open("empty.pcl", "rb").read() != b"":
        fail("an erase with nothing drawn writes nothing")


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
