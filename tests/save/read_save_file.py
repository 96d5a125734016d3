#!/usr/bin/python3
"""An independent reader of save files: it walks the records of a file with
its own XDR decoding (network byte order, 4-byte items) and checks the
header word, the chain of record offsets and the record types.

    read_save_file.py FILE [EXPECTED-TYPES...]

prints one line per record ("type offset next") and, when expected types are
given, fails unless the types of the records equal them in order. It also
decodes the bodies that it knows well enough to check their names: the names
of variables (type 2) and routines (type 12) are printed after the offsets.
"""
import struct
import sys

HEADER_WORD = 0x53520004
END, UNFINISHED = 6, 5
KNOWN_TYPES = {1, 2, 3, 6, 10, 12, 14, 15, 16}


class XdrReader:
    def __init__(self, data, position=0):
        self.data = data
        self.position = position

    def word(self):
        if self.position + 4 > len(self.data):
            raise ValueError("file ends inside a word at %d" % self.position)
        (value,) = struct.unpack_from(">i", self.data, self.position)
        self.position += 4
        return value

    def unsigned(self):
        return self.word() & 0xFFFFFFFF

    def string(self, limit):
        length = self.unsigned()
        if length > limit:
            raise ValueError("string of %d bytes, at most %d allowed" % (length, limit))
        end = self.position + length
        if end > len(self.data):
            raise ValueError("file ends inside a string")
        text = self.data[self.position:end].decode("latin-1")
        self.position = end + (-length % 4)
        return text


def read_records(data):
    """The records of a save file: a list of (type, offset, next, name)."""
    reader = XdrReader(data)
    if reader.unsigned() != HEADER_WORD:
        raise ValueError("not a save file")
    records = []
    while True:
        offset = reader.position
        record_type = reader.word()
        next_offset = reader.word()
        if reader.word() != 0 or reader.word() != 0:
            raise ValueError("reserved header words are not zero at %d" % offset)
        name = ""
        if record_type in (2, 12):
            # Both bodies begin with a name (a routine header starts with its name).
            name = reader.string(128)
        records.append((record_type, offset, next_offset, name))
        if record_type == END:
            if next_offset != 0:
                raise ValueError("the end record has a next offset")
            if reader.position != len(data):
                raise ValueError("bytes after the end record")
            return records
        if record_type == UNFINISHED:
            raise ValueError("an unfinished record at %d" % offset)
        if record_type not in KNOWN_TYPES:
            raise ValueError("unknown record type %d at %d" % (record_type, offset))
        if next_offset <= offset + 16 or next_offset > len(data):
            raise ValueError("next offset %d of the record at %d" % (next_offset, offset))
        if record_type == 10:
            body = XdrReader(data, offset + 16)
            if any(body.word() != 0 for _ in range(256)):
                raise ValueError("reserved words of the timestamp are not zero")
            for _ in range(3):
                body.string(255)
            if body.position != next_offset:
                raise ValueError("the timestamp does not end at its next offset")
        if record_type == 14:
            body = XdrReader(data, offset + 16)
            if body.word() != 3:
                raise ValueError("routine-code version is not 3")
        reader.position = next_offset


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], "rb") as stream:
        data = stream.read()
    try:
        records = read_records(data)
    except ValueError as error:
        print("%s: %s" % (argv[1], error), file=sys.stderr)
        return 1
    for record_type, offset, next_offset, name in records:
        print(("%d %d %d %s" % (record_type, offset, next_offset, name)).rstrip())
    if len(argv) > 2:
        expected = [int(word) for word in argv[2:]]
        actual = [record[0] for record in records]
        if actual != expected:
            print("record types %s, expected %s" % (actual, expected), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
