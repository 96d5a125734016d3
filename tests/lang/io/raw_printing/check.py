"""The jobs the spooler stand-in received equal the printed file, byte for
byte (line ends included)."""
import sys

CRLF_DOCUMENT = b"first\r\nsecond\r\n\r\nlone\rcarriage\r\n" + b"x" * 200 + b"\r\nlast\r\n"

if sys.argv[1] == "prepare":
    with open("crlf.txt", "wb") as stream:
        stream.write(CRLF_DOCUMENT)
if sys.argv[1] == "verify":
    document = open("doc.txt", "rb").read()
    for name in ("printed.txt", "piped.txt"):
        if open(name, "rb").read() != document:
            sys.exit("%s differs from doc.txt" % name)
    if open("printed_crlf.txt", "rb").read() != CRLF_DOCUMENT:
        sys.exit("printed_crlf.txt differs from the CR LF document")
