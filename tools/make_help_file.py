#!/usr/bin/env python3
"""Writes a help file of the browser's format from a topic source.

    make_help_file.py SOURCE OUTPUT VERSION [TITLE]

The source holds topics, each begun by a line "@@ NAME" and followed by its
text lines. VERSION 1 writes the 15-character name slots and no signature;
VERSION 2 writes the signature, the names' total and "offset:name" lines.
A TITLE becomes the file's title line (its first line for version 1)."""
import sys

SIGNATURE = "%ORIELHLP"
TITLE_MARKER = "%TITLE "
END_MARKER = "%-"


def topics(source):
    out = []
    for line in open(source, encoding="utf-8").read().split("\n"):
        if line.startswith("@@ "):
            out.append((line[3:].strip(), []))
        elif out:
            out[-1][1].append(line)
    return [(name, "\n".join(lines).strip("\n")) for name, lines in out]


def main():
    source, output, version = sys.argv[1], sys.argv[2], int(sys.argv[3])
    title = sys.argv[4] if len(sys.argv) > 4 else None
    entries = topics(source)
    body, offsets = "", []
    for name, text in entries:
        offsets.append(len(body.encode("utf-8")))
        body += name + "\n" + text + "\n" + END_MARKER + "\n"
    head = ""
    if version >= 2:
        head += SIGNATURE + str(version) + "\n"
    if title:
        head += TITLE_MARKER + title + "\n"
    head += "%d\n" % len(entries)
    if version >= 2:
        head += "%d\n" % sum(len(name) for name, _ in entries)
        head += "".join("%d:%s\n" % (o, name) for o, (name, _) in zip(offsets, entries))
    else:
        for o, (name, _) in zip(offsets, entries):
            if len(name) > 15:
                sys.exit("topic name %r is longer than 15 characters" % name)
            head += "%-15s%d\n" % (name, o)
    with open(output, "w", encoding="utf-8", newline="\n") as f:
        f.write(head + body)


if __name__ == "__main__":
    main()
