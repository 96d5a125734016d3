"""A small metafile reader judges the three encodings element by element:
binary element headers (short and long form, partitions, pad bytes), the
fixed records of encoding 3 (counts, flags, no element straddling a record
below the record size), and the clear-text lines, against the elements the
program drew."""
import math
import struct
import sys

NAMES = {
    (0, 1): "BEGMF", (0, 2): "ENDMF", (0, 3): "BEGPIC", (0, 4): "BEGPICBODY", (0, 5): "ENDPIC",
    (1, 1): "MFVERSION", (1, 2): "MFDESC", (1, 9): "MAXCOLRINDEX", (1, 11): "MFELEMLIST",
    (2, 7): "BACKCOLR", (4, 1): "LINE", (4, 4): "TEXT", (4, 7): "POLYGON", (4, 9): "CELLARRAY",
    (5, 2): "LINETYPE", (5, 3): "LINEWIDTH", (5, 4): "LINECOLR", (5, 14): "TEXTCOLR",
    (5, 15): "CHARHEIGHT", (5, 16): "CHARORI", (5, 18): "TEXTALIGN", (5, 22): "INTSTYLE",
    (5, 23): "FILLCOLR", (5, 34): "COLRTABLE",
}
# Fixed parameter lengths; None: depends on the content.
LENGTHS = {
    "BEGMF": 2, "ENDMF": 0, "BEGPIC": 2, "BEGPICBODY": 0, "ENDPIC": 0, "MFVERSION": 2, "MFDESC": 22,
    "MAXCOLRINDEX": 1, "MFELEMLIST": 6, "BACKCOLR": 3, "LINETYPE": 2, "LINEWIDTH": 4, "LINECOLR": 1,
    "TEXTCOLR": 1, "CHARHEIGHT": 2, "CHARORI": 8, "TEXTALIGN": 12, "INTSTYLE": 2, "FILLCOLR": 1,
    "COLRTABLE": 4,
}


def fail(message):
    sys.exit("metafile check: " + message)


def words(data):
    return list(struct.unpack(">%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))


def read_binary(data):
    """Elements as (name, parameter bytes, long form, partition lengths)."""
    out = []
    at = 0
    while at < len(data):
        if at + 2 > len(data):
            fail("header cut short at %d" % at)
        header = struct.unpack(">H", data[at:at + 2])[0]
        at += 2
        cls, ident, length = header >> 12, (header >> 5) & 0x7F, header & 0x1F
        name = NAMES.get((cls, ident))
        if name is None:
            fail("unknown element class %d id %d at %d" % (cls, ident, at - 2))
        params = b""
        parts = []
        if length < 31:
            params = data[at:at + length]
            at += length + (length & 1)
            if length & 1 and data[at - 1] != 0:
                fail("%s: pad byte is not zero" % name)
        else:
            while True:
                word = struct.unpack(">H", data[at:at + 2])[0]
                at += 2
                n = word & 0x7FFF
                parts.append(n)
                params += data[at:at + n]
                at += n
                if not word & 0x8000:
                    break
            if len(params) & 1:
                fail("%s: odd long-form length %d" % (name, len(params)))
        out.append((name, params, length >= 31, parts))
        if name == "ENDMF":
            if at != len(data):
                fail("%d bytes after END METAFILE" % (len(data) - at))
            break
    for name, params, _, _ in out:
        if name in LENGTHS and len(params) != LENGTHS[name]:
            fail("%s has %d parameter bytes" % (name, len(params)))
    return out


def string_of(params, at=0):
    n = params[at]
    return params[at + 1:at + 1 + n].decode("latin-1")


def check_header(elements):
    names = [e[0] for e in elements[:9]]
    if names != ["BEGMF", "MFVERSION", "MFDESC", "MFELEMLIST", "MAXCOLRINDEX", "BEGPIC", "BACKCOLR",
                 "BEGPICBODY", "INTSTYLE"]:
        fail("header elements %s" % names)
    e = dict((x[0], x[1]) for x in elements[:9])
    if e["BEGMF"] != b"\0\0" or words(e["MFVERSION"]) != [1] or len(string_of(e["MFDESC"])) != 21:
        fail("metafile descriptor elements")
    if words(e["MFELEMLIST"]) != [1, -1, 0] or e["MAXCOLRINDEX"] != b"\xff" or words(e["INTSTYLE"]) != [1]:
        fail("element list, colour index or interior style")


def points(params):
    w = words(params)
    return list(zip(w[0::2], w[1::2]))


def check_binary(path):
    elements = read_binary(open(path, "rb").read())
    check_header(elements)
    body = elements[9:]
    lines = [points(p) for n, p, _, _ in body if n == "LINE"]
    x = [i * 10 for i in range(258)]
    y = [(i % 7) * 100 for i in range(258)]
    want = list(zip(x, y))
    if lines[0] != want[:256]:
        fail("first polyline is not the first 256 points")
    if lines[1] != want[255:] + [(5000, 5000)]:
        fail("second polyline %s" % lines[1][:5])
    texts = [(p, long, parts) for n, p, long, parts in body if n == "TEXT"]
    short, long_text = texts[0], texts[1]
    if short[1] or len(short[0]) != 30 or string_of(short[0], 6) != "abcdefghijklmnopqrstuvw":
        fail("23-character text: long form %s, %d bytes" % (short[1], len(short[0])))
    if not long_text[1] or long_text[2] != [32] or long_text[0][-1] != 0:
        fail("24-character text must be long form of 32 bytes ending in a pad byte")
    if words(short[0][:6]) != [100, 200, 1]:
        fail("text position or final flag")
    if [n for n, _, _, _ in body].count("LINECOLR") != 0:
        fail("colours 5 and 7 before a colour table must be written as 1 (no colour change)")
    charheight = [words(p) for n, p, _, _ in body if n == "CHARHEIGHT"]
    if not charheight or charheight[0][0] <= 0:
        fail("the first text writes CHARACTER HEIGHT")
    cells = [p for n, p, _, _ in body if n == "CELLARRAY"][0]
    w = words(cells[:20])
    if w[6:10] != [4, 2, 0, 1] or cells[20:] != bytes([0, 1, 2, 0, 3, 4, 5, 0]):
        fail("cell array of a 3-wide image: %s %s" % (w, list(cells[20:])))
    if w[0:2] != [10, 20]:
        fail("cell array corner P")
    pictures = [i for i, e in enumerate(body) if e[0] == "BEGPIC"]
    if len(pictures) != 1:
        fail("erase must start a second picture")
    after = body[pictures[0]:]
    if after[1][0] != "BACKCOLR" or after[1][1] != b"\xff\xff\xff":
        fail("erase with colour 300 gives background index 255")
    polygons = [(p, parts) for n, p, _, parts in body if n == "POLYGON"]
    if points(polygons[0][0]) != [(-32768, 0), (32767, 100), (100, 32767)]:
        fail("polygon vertices beyond 16 bits are clamped: %s" % points(polygons[0][0]))
    big, parts = polygons[1]
    if parts != [32766, 36000 - 32766] or len(points(big)) != 9000:
        fail("9000-vertex polygon partitions %s" % parts)
    limits = [parts for _, parts in polygons[2:4]]
    if limits != [[32764], [32766, 2]]:
        fail("partitions at the limits: %s" % limits)
    first = points(big)[0]
    if abs(first[0] - 26000) > 1 or abs(first[1] - 16000) > 1:
        fail("first vertex of the circle %s" % (first,))
    if [e[0] for e in body[-2:]] != ["ENDPIC", "ENDMF"]:
        fail("file must end with END PICTURE and END METAFILE")


def check_clear(path):
    lines = open(path).read().splitlines()
    want_start = ['BEGMF "" ;', "MFVERSION 1 ;", 'MFDESC "Oriel graphics output" ;', 'MFELEMLIST "DRAWINGSET" ;',
                  "MAXCOLRINDEX 255 ;", 'BEGPIC "" ;', "BACKCOLR 0 0 0 ;", "BEGPICBODY ;", "INTSTYLE SOLID ;"]
    if lines[:9] != want_start:
        fail("clear-text header %s" % lines[:9])
    body = lines[9:]
    for line in body:
        if not line.endswith(" ;"):
            fail("clear-text element without terminator: %r" % line)
    need = ["LINETYPE 2 ;", "LINE 10 40 20 50 30 60 ;", "CHARORI -1000 0 0 1000 ;",
            "TEXTALIGN CTR NORMVERT 0 0 ;", 'TEXT 100 200 FINAL "say ""hi""" ;',
            "CELLARRAY 10 20 32766 32766 32766 20 3 2 0 1 0 1 2 3 4 5 ;", "ENDPIC ;", "ENDMF ;"]
    for n in need:
        if n not in body:
            fail("clear text lacks %r" % n)
    width = [l for l in body if l.startswith("LINEWIDTH")][0]
    if abs(float(width.split()[1]) - 2.5) > 1e-6:
        fail(width)
    if body.index("LINETYPE 2 ;") > body.index("LINE 10 40 20 50 30 60 ;"):
        fail("attributes come before the line")


def check_records(path):
    data = open(path, "rb").read()
    if len(data) == 0 or len(data) % 1440:
        fail("records file of %d bytes" % len(data))
    stream = b""
    starts = []
    for r in range(len(data) // 1440):
        record = data[r * 1440:(r + 1) * 1440]
        count, flags = struct.unpack(">HH", record[:4])
        if count > 1435:
            fail("record %d holds %d bytes" % (r, count))
        if any(record[4 + count:]):
            fail("record %d is not zero-filled" % r)
        starts.append((len(stream), flags, count))
        stream += record[4:4 + count]
    elements = read_binary(stream)
    # Element offsets in the joined stream, and where each record begins.
    offsets = []
    at = 0
    for name, params, long, parts in elements:
        size = (len(params) + (len(params) & 1)) + (2 if not long else 2 + 2 * len(parts))
        offsets.append((at, at + size, name))
        at += size
    record_starts = [s for s, _, _ in starts]
    for begin, end, name in offsets:
        inside = [s for s in record_starts if begin < s < end]
        if inside and end - begin < 1440:
            fail("%s of %d bytes straddles a record" % (name, end - begin))
        if name == "BEGPIC" and begin not in record_starts:
            fail("BEGIN PICTURE does not begin a record")
    for start, flags, count in starts:
        names = [n for b, e, n in offsets if start <= b < start + count]
        want = 0x3000
        if "BEGMF" in names:
            want |= 0x0400
        if "ENDMF" in names:
            want |= 0x0200
        if "BEGPIC" in names:
            want |= 0x0800
        if flags != want:
            fail("record flags %04x for %s" % (flags, names))
    if sum(1 for e in elements if e[0] == "BEGPIC") != 3:
        fail("three pictures expected")


def check_after(path):
    elements = read_binary(open(path, "rb").read())
    check_header(elements)
    if [e[0] for e in elements[-3:]] != ["LINE", "ENDPIC", "ENDMF"]:
        fail("binary file after a records file")


def prepare():
    pass


def verify():
    check_binary("binary.cgm")
    check_clear("clear.cgm")
    check_records("records.cgm")
    check_after("after.cgm")


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
