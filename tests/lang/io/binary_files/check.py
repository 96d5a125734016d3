"""Outside reader of the binary files: numpy reads the unformatted file,
scipy's FortranFile the variable-length records and Python's XDR module the
XDR file that the program wrote; "prepare" writes the files the program
reads."""
import struct
import sys
import warnings

import numpy as np
from scipy.io import FortranFile

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import xdrlib


def prepare():
    with open("py_plain.dat", "wb") as f:
        np.array([10, -20, 30], dtype="=i4").tofile(f)
        np.array([0.5, -1.5e300], dtype="=f8").tofile(f)
        np.array([-32768, 32767], dtype="=i2").tofile(f)
    with FortranFile("py_records.dat", "w") as f:
        f.write_record(np.array([7, 8, 9], dtype="=i4"))
        f.write_record(np.array([2.75], dtype="=f8"), np.array([-5], dtype="=i2"))
        f.write_record(np.frombuffer(b"fortran", dtype="u1"))
    p = xdrlib.Packer()
    p.pack_int(-5)
    p.pack_float(1.25)
    p.pack_double(2.5e10)
    p.pack_uint(6)          # the stored length of a counted string
    p.pack_string(b"python")
    p.pack_bytes(b"\x09\x08\x07")
    p.pack_int(300)
    p.pack_int(-300)
    with open("py_data.xdr", "wb") as f:
        f.write(p.get_buffer())


def expect(what, got, want):
    if isinstance(want, np.ndarray) or isinstance(got, np.ndarray):
        ok = np.array_equal(np.asarray(got), np.asarray(want))
    else:
        ok = got == want
    if not ok:
        raise AssertionError(f"{what}: got {got!r}, expected {want!r}")


def verify_plain():
    with open("oriel_plain.dat", "rb") as f:
        expect("int16", np.fromfile(f, "=i2", 3), np.array([1, -2, 3]))
        expect("int32", np.fromfile(f, "=i4", 2), np.array([100000, -7]))
        expect("float", np.fromfile(f, "=f4", 2), np.array([1.5, -2.25], dtype="f4"))
        expect("double", np.fromfile(f, "=f8", 1), np.array([3.125]))
        expect("bytes", np.fromfile(f, "u1", 3), np.array([0, 127, 255]))
        expect("complex", np.fromfile(f, "=c8", 1), np.array([1 - 1j], dtype="c8"))
        expect("text", f.read(4), b"text")
        record = np.fromfile(f, np.dtype([("a", "=i4"), ("b", "=f4", 2)]), 1)
        expect("structure a", record["a"][0], 9)
        expect("structure b", record["b"][0], np.array([2.0, 4.0], dtype="f4"))
        expect("end of file", f.read(), b"")


def verify_records():
    with FortranFile("oriel_records.dat", "r") as f:
        a, x, y = f.read_record(np.dtype(("=i4", 3)), "=f4", "=f8")
        expect("record 1 longs", a.ravel(), np.array([1, 2, 3]))
        expect("record 1 float", x[0], np.float32(4.5))
        expect("record 1 double", y[0], 6.0)
        expect("record 2", f.read_record("u1").tobytes(), b"abc")
        expect("record 3", f.read_record("=i2"), np.arange(5))
    with open("oriel_records.dat", "rb") as f:
        data = f.read()
    # Three records with one pair of count words each.
    expect("file size", len(data), (4 + 24 + 4) + (4 + 3 + 4) + (4 + 10 + 4))
    expect("first count words", struct.unpack("=I", data[:4])[0], 24)
    expect("first trailer", struct.unpack("=I", data[28:32])[0], 24)


def verify_xdr():
    with open("oriel_data.xdr", "rb") as f:
        data = f.read()
    u = xdrlib.Unpacker(data)
    expect("int", u.unpack_int(), 42)
    expect("shorts", [u.unpack_int(), u.unpack_int()], [-1, 2])
    expect("float", u.unpack_float(), 2.5)
    expect("double", u.unpack_double(), -0.125)
    expect("byte block", u.unpack_bytes(), b"\x01\x02\x03\x04\x05")
    expect("string length", u.unpack_uint(), 5)
    expect("string", u.unpack_string(), b"hello")
    expect("complex", [u.unpack_float(), u.unpack_float()], [1.5, -2.5])
    expect("double complex", [u.unpack_double(), u.unpack_double()], [3.0, 4.0])
    expect("byte", u.unpack_uint(), 7)
    expect("empty string", u.unpack_uint(), 0)
    expect("string 2 length", u.unpack_uint(), 2)
    expect("string 2", u.unpack_string(), b"xy")
    u.done()
    # The same bytes as network-order integers.
    expect("big-endian int", struct.unpack(">i", data[:4])[0], 42)
    expect("big-endian short", struct.unpack(">i", data[4:8])[0], -1)


def verify_update():
    with open("oriel_update.xdr", "rb") as f:
        data = f.read()
    expect("update file", data, struct.pack(">iII4s", 11, 3, 3, b"upd\0"))


def verify():
    verify_plain()
    verify_records()
    verify_xdr()
    verify_update()


if __name__ == "__main__":
    {"prepare": prepare, "verify": verify}[sys.argv[1]]()
