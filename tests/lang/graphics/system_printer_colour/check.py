"""Renders the printer's colour page with Ghostscript: the true-colour image
shows red, green and blue thirds (its corner grey), a black line and a grey
square drawn over it, the same colours for the image interleaved by line,
the second channel alone as grey levels, and a wide dashed line with gaps."""
import subprocess
import sys


def fail(message):
    sys.exit("printer colours: " + message)


def render(name):
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=ppmraw", "-r150",
                    "-sOutputFile=page.ppm", name], check=True)
    data = open("page.ppm", "rb").read()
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
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:]

    def colour(x, y):
        """The colour at a device point (y up)."""
        i = 3 * ((height - 1 - y) * width + x)
        return tuple(pixels[i:i + 3])
    return colour


def verify():
    at = render("colour.ps")
    red, green, blue = (255, 0, 0), (0, 255, 0), (0, 0, 255)
    white, black, grey, light = (255, 255, 255), (0, 0, 0), (128, 128, 128), (200, 200, 200)
    expected = {
        (150, 1050): red, (250, 1050): green, (350, 1050): blue, (120, 1010): light,
        (200, 1100): black, (300, 1100): black, (175, 1175): grey, (60, 1100): black,
        (650, 1050): red, (750, 1050): green, (850, 1050): blue, (620, 1010): light,
        (650, 750): black, (750, 750): white, (850, 750): black, (620, 710): light,
        (20, 20): white, (500, 900): white, (150, 1300): white,
        (110, 500): black, (170, 500): black, (300, 500): white, (300, 520): white,
    }
    for (x, y), want in expected.items():
        got = at(x, y)
        if any(abs(a - b) > 2 for a, b in zip(got, want)):
            fail("%r at %d, %d, %r expected" % (got, x, y, want))
    # The dashed line: dashes and gaps along it.
    row = "".join("#" if at(x, 500)[0] < 128 else "." for x in range(100, 1100))
    dashes = [r for r in row.split(".") if r]
    if not 8 <= len(dashes) <= 12:
        fail("%d dashes along the wide dashed line" % len(dashes))


if __name__ == "__main__":
    if sys.argv[1] == "verify":
        verify()
