"""Judges the scaled images of the file devices: the printer page decoded,
the page description rendered by Ghostscript, the metafile's cell array."""
import re
import subprocess
import sys

import numpy as np


def fail(message):
    sys.exit("display size check: " + message)


def check_printer():
    data = open("scaled.pcl", "rb").read()
    rows = [data[m.end():m.end() + int(m.group(1))] for m in re.finditer(rb"\x1b\*b(\d+)W", data)]
    if len(rows) != 48:
        fail("printer page of %d rows" % len(rows))
    page = np.array([np.unpackbits(np.frombuffer(r + bytes(8 - len(r)), dtype=np.uint8)) for r in rows])
    ys, xs = np.nonzero(page[::-1])
    if len(xs) != 32 * 16 or (xs.min(), xs.max(), ys.min(), ys.max()) != (8, 39, 8, 23):
        fail("printer image of %d pixels, box %s" % (len(xs), (xs.min(), xs.max(), ys.min(), ys.max())))


def check_page():
    out = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r254",
                          "-sOutputFile=-", "scaled.ps"], capture_output=True, check=True).stdout
    lines = [line for line in out[:256].split(b"\n")[:4] if not line.startswith(b"#")]
    w, h = map(int, lines[1].split())
    page = np.frombuffer(out[len(out) - w * h:], dtype=np.uint8).reshape(h, w)
    ys, xs = np.nonzero(page < 128)
    # 254 dots per inch: 100 dots per centimetre, the image 5 x 2 cm
    width, height = xs.max() - xs.min() + 1, ys.max() - ys.min() + 1
    if abs(width - 500) > 3 or abs(height - 200) > 3:
        fail("page-description image of %d x %d dots, want 500 x 200" % (width, height))


def check_metafile():
    text = open("scaled.cgm", "rb").read().decode("latin-1")
    m = re.search(r"CELLARRAY (-?\d+) (-?\d+) (-?\d+) (-?\d+)", text)
    if m is None:
        fail("no cell array in the metafile")
    corners = tuple(int(v) for v in m.groups())
    if corners != (100, 200, 3099, 1199):
        fail("metafile cell array from %s to %s" % (corners[:2], corners[2:]))


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        check_printer()
        check_page()
        check_metafile()
