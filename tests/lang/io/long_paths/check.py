"""A folder whose path is longer than 255 characters: FINDFILE, CD and CD's
CURRENT work in it; the names found are whole."""
import os
import sys

DEEP = "/".join(["a" * 100, "b" * 100, "c" * 100, "d" * 25])

if sys.argv[1] == "prepare":
    os.makedirs(DEEP)
    with open(os.path.join(DEEP, "deep.txt"), "w") as stream:
        stream.write("deep\n")
