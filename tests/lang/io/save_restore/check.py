"""Reads the save files the program wrote with a small reader of its own
(XDR: big-endian 4-byte items) and checks the record sequence of each."""
import struct
import sys


def record_types(path):
    with open(path, "rb") as stream:
        data = stream.read()
    (word,) = struct.unpack_from(">I", data, 0)
    if word != 0x53520004:
        raise ValueError("%s: header word %#x" % (path, word))
    types, at = [], 4
    while True:
        record_type, next_offset, zero1, zero2 = struct.unpack_from(">iiii", data, at)
        if zero1 or zero2:
            raise ValueError("%s: reserved words at %d" % (path, at))
        types.append(record_type)
        if record_type == 6:
            if next_offset != 0 or at + 16 != len(data):
                raise ValueError("%s: the end record is not last" % path)
            return types
        if not at + 16 < next_offset <= len(data):
            raise ValueError("%s: next offset %d at %d" % (path, next_offset, at))
        at = next_offset


EXPECTED = {
    # timestamp, version, heap index, two heap variables (one shared), four variables, end
    "state.sav": [10, 14, 15, 16, 16, 2, 2, 2, 2, 6],
    # timestamp, version, one routine, end
    "code.sav": [10, 14, 12, 6],
    # nothing was saved but the timestamp and version
    "empty.sav": [10, 14, 6],
}


def main():
    if sys.argv[1:] == ["prepare"]:
        return 0
    failed = False
    for name, expected in EXPECTED.items():
        try:
            types = record_types(name)
        except (OSError, ValueError, struct.error) as error:
            print(error, file=sys.stderr)
            failed = True
            continue
        if types != expected:
            print("%s: records %s, expected %s" % (name, types, expected), file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
