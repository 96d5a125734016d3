"""The program runs in a scratch copy of its directory (it writes its save
files there); afterwards each save file it wrote must begin with the save
file's header word."""
import struct
import sys

SAVED = ["all.sav", "first.sav", "second.sav", "third.sav"]


def main():
    if sys.argv[1:] == ["prepare"]:
        return 0
    failed = False
    for name in SAVED:
        try:
            with open(name, "rb") as stream:
                (word,) = struct.unpack(">I", stream.read(4))
        except (OSError, struct.error) as error:
            print("%s: %s" % (name, error), file=sys.stderr)
            failed = True
            continue
        if word != 0x53520004:
            print("%s: header word %#x" % (name, word), file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
