"""Reads the colour printer pages back: the page made first in a fresh
session has ink, and a black dashed line falls on the same pixels in all
three colour planes."""
import re
import sys

import numpy as np


def fail(message):
    sys.exit("colour printer check: " + message)


def transfers(data):
    """(count, letter, payload) of every transfer-raster-data command."""
    out = []
    for m in re.finditer(rb"\x1b\*b(\d+)([VW])", data):
        n = int(m.group(1))
        out.append((n, m.group(2), data[m.end():m.end() + n]))
    return out


def verify():
    fresh = transfers(open("fresh.pcl", "rb").read())
    if len(fresh) % 3 or any(t[1] != (b"W" if k % 3 == 2 else b"V") for k, t in enumerate(fresh)):
        fail("rows of the fresh page are not three planes each")
    inked = sum(1 for t in fresh if t[0] > 0)
    if inked < 300:
        fail("the fresh colour page has ink in %d of %d transfers" % (inked, len(fresh)))
    rows = transfers(open("dashes.pcl", "rb").read())
    if len(rows) != 48 * 3:
        fail("dashed page has %d transfers" % len(rows))
    planes = np.zeros((3, 48, 64), dtype=np.uint8)
    for k, (n, _, payload) in enumerate(rows):
        row = payload + bytes(8 - n)
        planes[k % 3, k // 3] = np.unpackbits(np.frombuffer(row, dtype=np.uint8))
    if not (planes[0] == planes[1]).all() or not (planes[0] == planes[2]).all():
        fail("the planes of a black dashed line differ at %d pixels" %
             int((planes[0] != planes[1]).sum() + (planes[0] != planes[2]).sum()))
    line = planes[0, 47 - 10, 2:62]
    if line.sum() < 15 or line.sum() > 50:
        fail("the horizontal dashed line has %d of 60 pixels set" % line.sum())


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
