"""Reads the plotter files back as HP-GL instructions (two-letter mnemonic,
parameters up to ';', labels up to the terminator) and checks what the
program drew: pens for colours, relative pen-down paths of at most 100
pairs, moves with the origin added, labels without the terminator inside,
page advances, and the initialise text at the start of every file."""
import re
import sys

ESC = "\x1b"


def fail(message):
    sys.exit("plotter check: " + message)


def instructions(text):
    out = []
    i = 0
    text = text.replace("\n", "")
    while i < len(text):
        if text.startswith(ESC + ".", i):
            j = i + 3
            out.append(("ESC", text[i + 2]))
            i = j
            continue
        if text[i] in " ;":
            i += 1
            continue
        op = text[i:i + 2]
        i += 2
        if op == "LB":
            j = text.index("\x03", i)
            out.append((op, text[i:j]))
            i = j + 1
            continue
        j = text.find(";", i)
        nxt = re.search(r"[A-Z]{2}|\x1b", text[i:])
        if nxt is not None and (j < 0 or i + nxt.start() < j):
            j = i + nxt.start()
            out.append((op, text[i:j]))
            i = j
            continue
        out.append((op, text[i:j]))
        i = j + 1
    return out


def numbers(p):
    return [int(v) for v in p.split(",") if v != ""]


def paths(ins):
    """(start, relative pairs) of every pen-down path."""
    out = []
    for k, (op, p) in enumerate(ins):
        if op == "PA" and k + 2 < len(ins) and ins[k + 1][0] == "PD" and ins[k + 2][0] == "PR":
            v = numbers(ins[k + 2][1])
            out.append((tuple(numbers(p)), list(zip(v[0::2], v[1::2]))))
    return out


def verify():
    raw = open("portrait.hp", encoding="latin-1").read()
    if not raw.startswith(ESC + ".(\n"):
        fail("the first file must begin with the initialise text")
    ins = instructions(raw)
    p = paths(ins)
    if p[0] != ((127, 4572), [(10, 0)]):
        fail("portrait origin: first path %s" % (p[0],))
    if ("RO", "90") not in ins:
        fail("portrait pages rotate by 90")
    pens = [int(v) for op, v in ins if op == "SP"]
    # colours 0, 1, 12, -3 give pens 1, 1, 8, 1 (colour 0 and 1 differ as colours)
    if pens[1:5] != [1, 1, 8, 1]:
        fail("pens %s" % pens)
    first = [k for k, q in enumerate(p) if q[0] == (127, 5572)]
    if not first or len(p[first[0]][1]) != 100 or p[first[0] + 1] != ((2127, 5572), [(20, 30)]):
        fail("101 segments make paths of 100 and 1 pairs, the second from the end of the 100th")
    labels = [v for op, v in ins if op == "LB"]
    if labels != ["AB"]:
        fail("labels %r (the terminator never inside, size -1 draws nothing)" % labels)
    advances = [k for k, (op, _) in enumerate(ins) if op == "PG"]
    starts = [k for k, (op, _) in enumerate(ins) if op == "IN"]
    if len(advances) != 1 or len(starts) != 2 or not starts[0] < advances[0] < starts[1]:
        fail("paper mode 2 advances before the second page only")
    if ("LT", "2") not in ins:
        fail("line style 2 on the second page")
    if not raw.endswith(ESC + ".)\n"):
        fail("closing text after an initialise text")
    second = open("second.hp", encoding="latin-1").read()
    if not second.startswith(ESC + ".(\n") or not second.endswith(ESC + ".)\n"):
        fail("the second file must begin with the initialise text too")
    if ("PG", "") in instructions(second):
        fail("paper mode 0 writes no page advance")
    check_fill()


def check_fill():
    """The plotter's own polygon fill, rendered by hp2xx."""
    import subprocess
    from PIL import Image
    ins = instructions(open("fill.hp", encoding="latin-1").read())
    if ("FT", "1") not in ins or ("FT", "3,200,45.0") not in ins or [op for op, _ in ins].count("FP") != 2:
        fail("solid and line fills: %s" % [i for i in ins if i[0] in ("FT", "FP", "PM")])
    p = subprocess.run(["hp2xx", "-q", "-m", "png", "-d", "50", "-f", "fill.png", "fill.hp"],
                       capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        fail("hp2xx: " + p.stdout + p.stderr)
    page = Image.open("fill.png").convert("L")
    # the frame spans the picture; the solid square's middle is (3000, 3000) of 9652 x 7112
    x = int(3000 / 9651 * (page.width - 3)) + 1
    y = page.height - 1 - int(3000 / 7111 * (page.height - 3)) - 1
    if page.getpixel((x, y)) > 64:
        fail("the solid fill is not filled at (%d, %d)" % (x, y))


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
