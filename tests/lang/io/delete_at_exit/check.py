"""EXIT closes the open units as a close does: files opened with /DELETE
are gone (the file opened, wherever the current directory has moved),
the others are whole."""
import os
import sys

if sys.argv[1] == "prepare":
    os.makedirs("sub")
if sys.argv[1] == "verify":
    for name in ("scratch_one.txt", "scratch_pooled.txt", "closed_early.txt", "moved.txt"):
        if os.path.exists(name):
            sys.exit("%s survived the exit" % name)
    if open("sub/moved.txt").read() != "not the deleted one\n":
        sys.exit("sub/moved.txt was not kept")
    if open("kept.txt").read() != "kept after exit\n":
        sys.exit("kept.txt does not hold its line")
