"""Ghostscript renders the page-description file: the image with axes over
it is page 1, the plain plot after them page 2, without the image."""
import subprocess
import sys

import numpy as np


def fail(message):
    sys.exit("no-erase check: " + message)


def page(number):
    out = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r20",
                          "-dFirstPage=%d" % number, "-dLastPage=%d" % number, "-sOutputFile=-", "pages.ps"],
                         capture_output=True, check=True).stdout
    lines = [line for line in out[:256].split(b"\n")[:4] if not line.startswith(b"#")]
    w, h = map(int, lines[1].split())
    data = out[len(out) - w * h:]
    return np.frombuffer(data, dtype=np.uint8).reshape(h, w)


def verify():
    boxes = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", "pages.ps"],
                           capture_output=True, text=True).stderr
    pages = boxes.count("%%BoundingBox")
    if pages != 2:
        fail("%d pages, where the plain plot after the no-erase one starts page 2" % pages)
    dark = [(page(n) < 64).mean() for n in (1, 2)]
    if dark[0] < 0.05:
        fail("page 1 lacks the image (%.3f dark)" % dark[0])
    if dark[1] > 0.02:
        fail("page 2 shows the image (%.3f dark)" % dark[1])


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
