"""Outside reader of the records a file-associated variable wrote: numpy
reads the file back; "prepare" writes a file of a 4-byte header and three
records of four 32-bit integers (record r holds 10 r + j)."""
import sys

import numpy as np

HEADER = b"HDR!"


def prepare():
    with open("oriel_records.dat", "wb") as f:
        f.write(HEADER)
        np.array([[10 * r + j for j in range(4)] for r in range(3)], dtype="=i4").tofile(f)


def verify():
    with open("oriel_records.dat", "rb") as f:
        data = f.read()
    if data[:4] != HEADER:
        sys.exit("the header before record 0 was changed: %r" % data[:4])
    records = np.frombuffer(data[4:], dtype="=i4")
    want = np.array([0, 1, -1, 2,       # record 0, its second half written as a structure
                     7, -8, 9, 10,      # record 1, converted from floats
                     20, 21, 22, 23,    # record 2, as it was
                     0, 1, 2, 3],       # record 3, added after the end
                    dtype="=i4")
    if records.shape != want.shape or (records != want).any():
        sys.exit("records in the file: %s, expected %s" % (records.tolist(), want.tolist()))


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
