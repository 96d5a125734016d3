"""The page made after the refusals has the scale 2 it was given: its
declared bounding box is twice the portrait default, and Ghostscript finds
the drawing inside it."""
import re
import subprocess
import sys


def fail(message):
    sys.exit("page size check: " + message)


def verify():
    text = open("page.ps", encoding="latin-1").read()
    m = re.search(r"^%%BoundingBox: (-?\d+) (-?\d+) (-?\d+) (-?\d+)$", text, re.M)
    if m is None or tuple(map(int, m.groups())) != (54, 360, 1062, 1080):
        fail("declared bounding box %s" % (m.group(0) if m else None))
    found = subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", "page.ps"],
                           capture_output=True, text=True).stderr
    box = re.search(r"%%BoundingBox: (-?\d+) (-?\d+) (-?\d+) (-?\d+)", found)
    if box is None:
        fail("Ghostscript found no drawing")
    llx, lly, urx, ury = map(int, box.groups())
    if llx < 54 or lly < 360 or urx > 1062 or ury > 1080 or urx - llx < 500:
        fail("drawing at %s outside or much smaller than the declared box" % (box.groups(),))


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
