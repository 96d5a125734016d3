#!/usr/bin/env python3
"""Makes the page-description driver's metrics files and font list from the
URW base-35 font metrics (Debian fonts-urw-base35).

    make_page_metrics.py AFM_DIRECTORY OUTPUT_DIRECTORY

Each metrics file OUTPUT/<name>.afm holds the character metrics of the
font's own encoding (StartCharMetrics .. EndCharMetrics); text fonts get a
second such section for the ISO Latin-1 encoding, in which every code
carries the metrics of the glyph that encoding names, and their font-list
line carries the Latin-1 flag 1. The font list OUTPUT/fonts.lst names each
standard font with its metrics file."""
import os
import sys

# Standard font name -> URW metrics file.
FONTS = [
    ("Courier", "NimbusMonoPS-Regular"), ("Courier-Oblique", "NimbusMonoPS-Italic"),
    ("Courier-Bold", "NimbusMonoPS-Bold"), ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic"),
    ("Helvetica", "NimbusSans-Regular"), ("Helvetica-Oblique", "NimbusSans-Italic"),
    ("Helvetica-Bold", "NimbusSans-Bold"), ("Helvetica-BoldOblique", "NimbusSans-BoldItalic"),
    ("Helvetica-Narrow", "NimbusSansNarrow-Regular"), ("Helvetica-Narrow-Oblique", "NimbusSansNarrow-Oblique"),
    ("Helvetica-Narrow-Bold", "NimbusSansNarrow-Bold"),
    ("Helvetica-Narrow-BoldOblique", "NimbusSansNarrow-BoldOblique"),
    ("Times-Roman", "NimbusRoman-Regular"), ("Times-Italic", "NimbusRoman-Italic"),
    ("Times-Bold", "NimbusRoman-Bold"), ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
    ("Palatino-Roman", "P052-Roman"), ("Palatino-Italic", "P052-Italic"), ("Palatino-Bold", "P052-Bold"),
    ("Palatino-BoldItalic", "P052-BoldItalic"), ("Bookman-Light", "URWBookman-Light"),
    ("Bookman-LightItalic", "URWBookman-LightItalic"), ("Bookman-Demi", "URWBookman-Demi"),
    ("Bookman-DemiItalic", "URWBookman-DemiItalic"), ("Symbol", "StandardSymbolsPS"),
    ("AvantGarde-Demi", "URWGothic-Demi"), ("AvantGarde-DemiOblique", "URWGothic-DemiOblique"),
    ("AvantGarde-Book", "URWGothic-Book"), ("AvantGarde-BookOblique", "URWGothic-BookOblique"),
    ("ZapfChancery-MediumItalic", "Z003-MediumItalic"), ("NewCenturySchlbk-Roman", "C059-Roman"),
    ("NewCenturySchlbk-Italic", "C059-Italic"), ("NewCenturySchlbk-Bold", "C059-Bold"),
    ("NewCenturySchlbk-BoldItalic", "C059-BdIta"), ("ZapfDingbats", "D050000L"),
]
SYMBOLIC = {"Symbol", "ZapfDingbats"}

ASCII = {32: "space", 33: "exclam", 34: "quotedbl", 35: "numbersign", 36: "dollar", 37: "percent",
         38: "ampersand", 39: "quoteright", 40: "parenleft", 41: "parenright", 42: "asterisk", 43: "plus",
         44: "comma", 45: "minus", 46: "period", 47: "slash", 58: "colon", 59: "semicolon", 60: "less",
         61: "equal", 62: "greater", 63: "question", 64: "at", 91: "bracketleft", 92: "backslash",
         93: "bracketright", 94: "asciicircum", 95: "underscore", 96: "quoteleft", 123: "braceleft",
         124: "bar", 125: "braceright", 126: "asciitilde"}
DIGITS = ["zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"]
ACCENTS = {144: "dotlessi", 145: "grave", 146: "acute", 147: "circumflex", 148: "tilde", 149: "macron",
           150: "breve", 151: "dotaccent", 152: "dieresis", 154: "ring", 155: "cedilla", 157: "hungarumlaut",
           158: "ogonek", 159: "caron"}
UPPER = ("space exclamdown cent sterling currency yen brokenbar section dieresis copyright ordfeminine "
         "guillemotleft logicalnot hyphen registered macron degree plusminus twosuperior threesuperior acute "
         "mu paragraph periodcentered cedilla onesuperior ordmasculine guillemotright onequarter onehalf "
         "threequarters questiondown Agrave Aacute Acircumflex Atilde Adieresis Aring AE Ccedilla Egrave "
         "Eacute Ecircumflex Edieresis Igrave Iacute Icircumflex Idieresis Eth Ntilde Ograve Oacute "
         "Ocircumflex Otilde Odieresis multiply Oslash Ugrave Uacute Ucircumflex Udieresis Yacute Thorn "
         "germandbls agrave aacute acircumflex atilde adieresis aring ae ccedilla egrave eacute ecircumflex "
         "edieresis igrave iacute icircumflex idieresis eth ntilde ograve oacute ocircumflex otilde odieresis "
         "divide oslash ugrave uacute ucircumflex udieresis yacute thorn ydieresis").split()


def latin1_names():
    names = dict(ASCII)
    for i, d in enumerate(DIGITS):
        names[48 + i] = d
    for c in range(65, 91):
        names[c] = chr(c)
    for c in range(97, 123):
        names[c] = chr(c)
    names.update(ACCENTS)
    for i, n in enumerate(UPPER):
        names[160 + i] = n
    return names


def char_metrics(lines):
    inside = False
    out = []
    for line in lines:
        if line.startswith("StartCharMetrics"):
            inside = True
            continue
        if line.startswith("EndCharMetrics"):
            break
        if inside and line.startswith("C "):
            out.append(line)
    return out


def field(line, key):
    for part in line.split(";"):
        words = part.split()
        if words and words[0] == key:
            return words[1:]
    return None


def main():
    source, target = sys.argv[1], sys.argv[2]
    os.makedirs(target, exist_ok=True)
    names = latin1_names()
    with open(os.path.join(target, "fonts.lst"), "w") as fontlist:
        fontlist.write("# font name, metrics file, Latin-1 metrics flag\n")
        for font, metrics in FONTS:
            lines = open(os.path.join(source, metrics + ".afm"), encoding="latin-1").read().splitlines()
            own = char_metrics(lines)
            with open(os.path.join(target, metrics + ".afm"), "w", encoding="latin-1") as out:
                out.write("StartFontMetrics 2.0\nComment Metrics of %s, from %s.afm\n" % (font, metrics))
                out.write("FontName %s\nStartCharMetrics %d\n" % (font, len(own)))
                out.write("\n".join(own) + "\nEndCharMetrics\n")
                latin1 = font not in SYMBOLIC
                if latin1:
                    by_name = {}
                    for line in own:
                        n = field(line, "N")
                        if n:
                            by_name[n[0]] = line
                    section = []
                    for code in sorted(names):
                        line = by_name.get(names[code])
                        if line is None:
                            continue
                        rest = line.split(";", 1)[1]
                        section.append("C %d ;%s" % (code, rest))
                    out.write("StartCharMetrics %d\n" % len(section))
                    out.write("\n".join(section) + "\nEndCharMetrics\n")
                out.write("EndFontMetrics\n")
            fontlist.write("%s %s %d\n" % (font, metrics, 1 if latin1 else 0))


if __name__ == "__main__":
    main()
