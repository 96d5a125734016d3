"""The saves leave whole files: the failing one keeps the earlier file in its
place and leaves nothing beside it."""
import os
import sys

if sys.argv[1] == "prepare":
    sys.exit(0)
names = sorted(os.listdir("."))
stray = [n for n in names if ".part" in n]
if stray:
    sys.exit("files left beside the targets: %s" % stray)
for name in ("all.sav", "kept.sav"):
    with open(name, "rb") as stream:
        data = stream.read()
    if data[:4] != bytes.fromhex("53520004") or data[-16:-12] != bytes.fromhex("00000006"):
        sys.exit("%s is not a whole save file" % name)
