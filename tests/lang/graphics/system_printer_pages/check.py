"""Renders the printer's pages with Ghostscript and looks for what the
program drew: a diagonal on the first page, a thick horizontal line on the
piped page, an image and a filled square on the third, a plot on the page
sent at exit."""
import glob
import subprocess
import sys

W, H = 1276, 1648


def fail(message):
    sys.exit("printer pages: " + message)


class Page:
    """A grey page read from a binary PGM file."""

    def __init__(self, path):
        data = open(path, "rb").read()
        fields, at = [], 0
        while len(fields) < 4:
            while data[at:at + 1].isspace():
                at += 1
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
                continue
            end = at
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[at:end])
            at = end
        if fields[0] != b"P5":
            fail("%s is not a grey page" % path)
        self.size = (int(fields[1]), int(fields[2]))
        self.pixels = data[at + 1:]

    def at(self, x, y):
        return self.pixels[y * self.size[0] + x]


def render(name):
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r150",
                    "-sOutputFile=" + name + "-%d.pgm", name], check=True)
    return [Page(p) for p in sorted(glob.glob(name + "-*.pgm"))]


def dark(page, x, y):
    """Whether a device point (y up) or a pixel next to it is drawn."""
    row = H - 1 - y
    return any(page.at(x + dx, row + dy) < 128 for dx in (-1, 0, 1) for dy in (-1, 0, 1))


def verify():
    pages = render("pages.ps")
    if len(pages) != 3:
        fail("%d pages in pages.ps, 3 expected" % len(pages))
    first, shapes, last = pages
    if first.size != (W, H):
        fail("page size %r" % (first.size,))
    for t in (0.0, 0.25, 0.5, 0.75, 1.0):
        x, y = round(100 + 1000 * t), round(100 + 1400 * t)
        if not dark(first, x, y):
            fail("the diagonal is missing at %d, %d" % (x, y))
    if dark(first, 1100, 100) or dark(first, 100, 1500):
        fail("the first page is drawn where nothing was drawn")
    for x, y in ((302, 302), (398, 348), (350, 320), (602, 302), (798, 498), (700, 400)):
        if not dark(shapes, x, y):
            fail("the image or the polygon is missing at %d, %d" % (x, y))
    for x, y in ((296, 296), (404, 354), (500, 400), (700, 506)):
        if shapes.at(x, H - 1 - y) < 128:
            fail("the second page is drawn outside its shapes at %d, %d" % (x, y))
    if min(last.pixels) >= 128:
        fail("the page sent at exit is blank")
    piped = render("piped.ps")
    if len(piped) != 1:
        fail("%d pages in piped.ps, 1 expected" % len(piped))
    for x in (200, 600, 1000):
        if not all(dark(piped[0], x, y) for y in (799, 800, 801)):
            fail("the thick line is missing at x %d" % x)
    if dark(piped[0], 600, 900):
        fail("the piped page is drawn off the line")


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
