"""The jobs the spooler stand-in received equal the printed file."""
import sys

if sys.argv[1] == "verify":
    document = open("doc.txt", "rb").read()
    for name in ("printed.txt", "piped.txt"):
        if open(name, "rb").read() != document:
            sys.exit("%s differs from doc.txt" % name)
