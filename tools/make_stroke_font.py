#!/usr/bin/env python3
"""Builds the stroke font file of the graphics layer from Hershey font data.

    make_stroke_font.py SOURCE_DIR OUTPUT_FILE [NOTICE_FILE]

SOURCE_DIR holds the Hershey fonts in the .jhf form (Debian's
hershey-fonts-data installs them in /usr/share/hershey-fonts). The output is
one binary file, every multi-byte number big-endian:

  font index    40 entries of 8 bytes, entry n for font n (0, 1, 2 unused):
                i32 offset of the font record (negative: no such font),
                u32 size word (bit 31: 8-bit set of 224 glyphs, else 7-bit
                set of 96; bits 0..27: bytes of stroke data)
  font record   a 4-byte glyph entry per character code from 32 upward
                (u8 stroke word count, u8 advance, u16 first word), then
                the stroke data, 16-bit words

A stroke word holds bit 14 for a move (pen up), x in bits 7..13 and y in
bits 0..6 (7-bit two's complement each); x runs along the text from the
glyph's left edge, y up from the baseline. A glyph whose points do not fit
in 7 bits starts with two header words (bit 14 of the first clear): a
scale word (16 means 1.0) and a base subtracted from every coordinate.

The Hershey fonts' licence asks that their acknowledgements go with the
data: NOTICE_FILE, when given, receives them.
"""

import os
import struct
import sys

# Font number -> Hershey file. Fonts 3..20 are reachable with the embedded
# font commands; the rest only through a font number given directly.
FONTS = {
    3: "rowmans",      # simplex roman
    4: "greeks",       # simplex greek
    5: "rowmand",      # duplex roman
    6: "timesr",       # complex roman
    7: "greekc",       # complex greek
    8: "timesi",       # complex italic
    9: "mathupp",      # mathematical signs
    10: "symbolic",    # special symbols
    11: "gothiceng",   # gothic English
    12: "scripts",     # simplex script
    13: "scriptc",     # complex script
    14: "gothicita",   # gothic Italian
    15: "gothicger",   # gothic German
    16: "cyrillic",    # complex Cyrillic
    17: "rowmant",     # triplex roman
    18: "timesib",     # triplex italic
    19: "futural",     # plain sans serif
    20: "markers",     # markers
    21: "mathlow",
    22: "timesrb",
    23: "timesg",
    24: "futuram",
    25: "cursive",
    26: "cyrilc_1",
    27: "greek",
    28: "gothgbt",
    29: "gothgrt",
    30: "gothitt",
    31: "astrology",
    32: "meteorology",
    33: "music",
}

FONT_SLOTS = 40
GLYPHS = 96                   # codes 32..127
STROKE_BUFFER = 8562          # the reader's stroke buffer, in bytes
UNIT_SCALE = 16               # scale word of a glyph at its own size
BASELINE = 9                  # Hershey y of the baseline (y grows downward)

NOTICE = """The stroke fonts are made from the Hershey fonts.
- The Hershey Fonts were originally created by Dr. A. V. Hershey while
  working at the U. S. National Bureau of Standards.
- The format of the Font data in this distribution was originally created by
  James Hurt, Cognition, Inc., 900 Technology Park Drive, Billerica, MA 01821.
"""


def read_glyphs(path):
    """The glyphs of a .jhf file: (left, right, strokes), where strokes is a
    list of polylines of (x, y) points."""
    with open(path, encoding="latin-1") as f:
        text = f.read().replace("\r", "").replace("\n", "")
    glyphs = []
    pos = 0
    while pos + 8 <= len(text) and len(glyphs) < GLYPHS:
        count = int(text[pos + 5:pos + 8])
        body = text[pos + 8:pos + 8 + 2 * count]
        pos += 8 + 2 * count
        if len(body) < 2 * count or count < 1:
            raise SystemExit(f"{path}: glyph {len(glyphs)} is cut short")
        left, right = ord(body[0]) - ord("R"), ord(body[1]) - ord("R")
        strokes, line = [], []
        for k in range(1, count):
            a, b = body[2 * k], body[2 * k + 1]
            if a == " " and b == "R":
                if line:
                    strokes.append(line)
                line = []
                continue
            line.append((ord(a) - ord("R") - left, BASELINE - (ord(b) - ord("R"))))
        if line:
            strokes.append(line)
        glyphs.append((left, right, strokes))
    while len(glyphs) < GLYPHS:
        glyphs.append((0, 0, []))
    return glyphs


def fits(value):
    return -64 <= value <= 63


def encode_glyph(strokes):
    """The stroke words of one glyph (header words first when needed)."""
    points = [p for line in strokes for p in line]
    if not points:
        return []
    scale, base = UNIT_SCALE, 0
    coords = [c for p in points for c in p]
    shrink = 1
    while max(coords) // shrink - min(coords) // shrink > 127:
        shrink *= 2
    if shrink > 1 or not all(fits(c) for c in coords):
        # The stored value is the coordinate plus the base.
        low, high = min(c // shrink for c in coords), max(c // shrink for c in coords)
        base = -64 - low if low < -64 else (63 - high if high > 63 else 0)
        scale = UNIT_SCALE * shrink
    words = []
    for line in strokes:
        for i, (x, y) in enumerate(line):
            sx, sy = x // shrink + base, y // shrink + base
            word = ((sx & 0x7F) << 7) | (sy & 0x7F)
            if i == 0:
                word |= 0x4000
            words.append(word)
    if scale != UNIT_SCALE or base != 0:
        words = [scale & 0xFFFF, base & 0xFFFF] + words
    return words


def font_record(glyphs, name):
    table, data = b"", []
    for left, right, strokes in glyphs:
        words = encode_glyph(strokes)
        if len(words) > 255:
            raise SystemExit(f"{name}: a glyph has {len(words)} stroke words (at most 255)")
        advance = max(0, min(255, right - left))
        table += struct.pack(">BBH", len(words), advance, len(data) if words else 0)
        data += words
    stroke_bytes = 2 * len(data)
    if stroke_bytes > STROKE_BUFFER:
        raise SystemExit(f"{name}: {stroke_bytes} bytes of strokes do not fit the {STROKE_BUFFER}-byte buffer")
    return table + struct.pack(f">{len(data)}H", *data), stroke_bytes


def main(argv):
    if len(argv) not in (3, 4):
        raise SystemExit(__doc__)
    source, output = argv[1], argv[2]
    index = [(-1, 0)] * FONT_SLOTS
    records = b""
    offset = 8 * FONT_SLOTS
    for number, name in sorted(FONTS.items()):
        path = os.path.join(source, name + ".jhf")
        record, stroke_bytes = font_record(read_glyphs(path), name)
        index[number] = (offset + len(records), stroke_bytes)
        records += record
    head = b"".join(struct.pack(">iI", o, s) for o, s in index)
    os.makedirs(os.path.dirname(os.path.abspath(output)), exist_ok=True)
    with open(output + ".part", "wb") as f:
        f.write(head + records)
    os.replace(output + ".part", output)
    if len(argv) == 4:
        with open(argv[3], "w") as f:
            f.write(NOTICE)


if __name__ == "__main__":
    main(sys.argv)
