"""Page descriptions judged from outside: Ghostscript renders every file
without an error, its bounding-box device finds the drawing inside the
declared box, epstool accepts the encapsulated file with its preview, and
the text comes back through ps2pdf and pdftotext; check.py reads the
structure (comments, paths, images, fonts) against what the program drew."""
import re
import subprocess
import sys


def fail(message):
    sys.exit("page-description check: " + message)


def run(args):
    p = subprocess.run(args, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout + p.stderr


def declared_box(text):
    m = re.search(r"^%%BoundingBox: (-?\d+) (-?\d+) (-?\d+) (-?\d+)$", text, re.M)
    return tuple(int(v) for v in m.groups()) if m else None


def gs_boxes(path):
    rc, out = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=bbox", path])
    if rc != 0 or "Error" in out:
        fail("Ghostscript fails on %s: %s" % (path, out[-400:]))
    return [tuple(float(v) for v in m.groups())
            for m in re.finditer(r"%%HiResBoundingBox: (\S+) (\S+) (\S+) (\S+)", out)]


def inside(found, box, slack=1.0):
    return (found[0] >= box[0] - slack and found[1] >= box[1] - slack and found[2] <= box[2] + slack
            and found[3] <= box[3] + slack)


def body_tokens(text):
    body = text.split("%%EndProlog", 1)[1]
    return [t for line in body.splitlines() if not line.startswith("%") for t in line.split()]


def text_of(path):
    pdf = path + ".pdf"
    rc, out = run(["ps2pdf", path, pdf])
    if rc != 0:
        fail("ps2pdf fails on %s: %s" % (path, out[-400:]))
    rc, out = run(["pdftotext", pdf, "-"])
    return out


def check_portrait():
    text = open("portrait.ps").read()
    if declared_box(text) != (54, 360, 558, 720):
        fail("portrait box %s" % (declared_box(text),))
    first = gs_boxes("portrait.ps")[0]
    if not inside(first, (54, 360, 558, 720)) or first[2] - first[0] < 500:
        fail("the first page's drawing %s is not the declared box" % (first,))
    rc, out = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r20",
                   "-sOutputFile=portrait-%d.png", "portrait.ps"])
    if rc != 0:
        fail("rendering: " + out[-300:])
    t = body_tokens(text)
    # paths: M, then the count of R before the next S
    paths = []
    for i, tok in enumerate(t):
        if tok == "M":
            n = 0
            j = i + 1
            while j < len(t) and t[j] not in ("S", "D", "F", "M"):
                n += t[j] == "R"
                j += 1
            paths.append((int(t[i - 2]), int(t[i - 1]), n, t[j] if j < len(t) else None))
    long_paths = [p for p in paths if p[:2] == (0, 2000)]
    if not long_paths or long_paths[0][2] != 750 or long_paths[0][3] != "S":
        fail("751 connected segments: the first stroke has 750 segments")
    following = paths[paths.index(long_paths[0]) + 1]
    if following[:3] != (15000, 2000, 1):
        fail("the second stroke starts at the end of the first: %s" % (following,))
    if (9000, 9000, 0, "D") not in paths:
        fail("a lone move ends with the dot command")
    if "3 1 8 [3 0 0 1 0 0]" not in text or "\n0080FF\n" not in text:
        fail("3-pixel image at 8 bits")
    if "3 1 2 [3 0 0 1 0 0]" not in text or "\n2F\n" not in text:
        fail("3-pixel image at 2 bits: one byte, the fourth pixel 255")
    if "4 2 4 [4 0 0 2 0 0]" not in text or "4 2 8 [4 0 0 2 0 0]" not in text:
        fail("bits per pixel 3 becomes 4 and 5 becomes 8")
    if "%%Pages: 2" not in text or text.count("showpage") != 2:
        fail("an erase with nothing drawn ends no page")
    words = text_of("portrait.ps")
    if "Portrait (page) one" not in words or "Second page" not in words:
        fail("text through pdftotext: %r" % words)


def check_landscape():
    text = open("landscape.ps").read()
    if declared_box(text) != (54, 54, 558, 738):
        fail("landscape box %s" % (declared_box(text),))
    found = gs_boxes("landscape.ps")[0]
    if not inside(found, (54, 54, 558, 738)) or found[3] - found[1] < 670 or found[2] - found[0] < 490:
        fail("landscape drawing %s" % (found,))


def check_encapsulated():
    text = open("boxed.eps").read()
    if not text.startswith("%!PS-Adobe-3.0 EPSF-3.0\n") or "showpage" in text:
        fail("encapsulated header or a page eject")
    box = declared_box(text)
    if box[:2] != (0, 0):
        fail("encapsulated box %s" % (box,))
    found = gs_boxes("boxed.eps")[0]
    if not inside(found, box):
        fail("encapsulated drawing %s outside %s" % (found, box))
    preview = text.split("%%BeginPreview: 128 128 1 41\n", 1)[1].split("%%EndPreview", 1)[0].splitlines()
    if len(preview) != 41 or any(not re.fullmatch(r"%[0-9A-F]{100}", l) for l in preview):
        fail("preview must be 41 lines of 100 hexadecimal digits")
    bits = "".join(l[1:] for l in preview)[:4096]
    if set(bits) == {"0"}:
        fail("the preview shows nothing")
    rc, out = run(["epstool", "--test-eps", "boxed.eps"])
    if rc != 0 or "PASS" not in out:
        fail("epstool: " + out[-400:])
    if "%%BeginPreview" not in open("nopreview.ps").read():
        fail("a preview without the encapsulated form is still written")


def check_fonts():
    text = open("fonts.ps").read()
    selections = re.findall(r"/(\S+) (SFL?)\b", text.split("%%EndProlog", 1)[1])
    names = [s[0] for s in selections]
    for want in ("Helvetica-BoldOblique", "Courier-Oblique", "Times-Roman"):
        if want not in names:
            fail("font %s never selected: %s" % (want, names))
    if ("Times-Roman", "SFL") not in selections:
        fail("Latin-1 selects the re-encoded font")
    fonts = re.search(r"^%%DocumentFonts: (.*)$", text.split("%%Trailer")[1], re.M)
    if fonts is None:
        fail("no document fonts")
    words = text_of("fonts.ps")
    for want in ("Bold oblique courier back q", "Times in slot nine: X", "caf\u00e9"):
        if want not in words:
            fail("text %r not found in %r" % (want, words))
    if "!S" in words or "a" == words.strip().split("\n")[-1]:
        fail("refused texts must write nothing")


def check_colour():
    """True-colour and indexed images, rendered at one pixel a point."""
    from PIL import Image
    rc, out = run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-r72",
                   "-sOutputFile=colour.png", "colour.ps"])
    if rc != 0:
        fail("rendering colour: " + out[-300:])
    page = Image.open("colour.png").convert("RGB")
    c = 72 / 2540
    want = {"true colour": (1000, 1000, [(255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0)]),
            "indexed": (5000, 500, [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)])}
    for name, (y, half, colours) in want.items():
        for k, colour in enumerate(colours):
            px = 54 + (1000 + (k + 0.5) * 1000) * c
            py = 360 + (y + half) * c
            got = page.getpixel((int(px), page.height - 1 - int(py)))
            if any(abs(a - b) > 8 for a, b in zip(got, colour)):
                fail("%s image pixel %d is %s, not %s" % (name, k, got, colour))


def verify():
    check_portrait()
    check_landscape()
    check_encapsulated()
    check_fonts()
    check_colour()


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
