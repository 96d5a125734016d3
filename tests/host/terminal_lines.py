"""Lines and sizes at a terminal (a pseudo-terminal): a typed line longer
than the reader's limit is refused whole, as in a batch run, and none of it
runs; the terminal's width reaches the engine at start and again when the
terminal is resized, so that printed rows wrap at the terminal's edge; a
command run from the prompt reads the terminal."""
import fcntl
import os
import struct
import sys
import tempfile
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_session import Session  # noqa: E402

ORIEL = sys.argv[1]


def set_size(s, lines, columns):
    fcntl.ioctl(s.fd, termios.TIOCSWINSZ, struct.pack("HHHH", lines, columns, 0, 0))


def printed_rows(s, statement, last):
    """The rows a statement prints, up to the row ending in last."""
    s.send(statement + "\n")
    s.expect(statement)
    out = s.expect(last)
    s.expect("> ")
    return [row for row in out.replace("\r", "").split("\n") if row.strip()]


def main():
    with tempfile.TemporaryDirectory() as directory:
        s = Session(ORIEL, directory, XDG_CONFIG_HOME=directory)
        set_size(s, 40, 200)
        s.expect("> ")
        # 20 integers take 160 columns: one row on a terminal of 200.
        rows = printed_rows(s, "print, indgen(20) + 1000", "1019")
        if len(rows) != 1:
            raise AssertionError("a row of 160 columns wrapped on a terminal of 200:\n%s" % rows)
        # Narrowed to 60 columns, the same row wraps into rows of at most 60.
        set_size(s, 40, 60)
        s.send("print, 'resized'\n")
        s.expect("resized")
        s.expect("> ")
        rows = printed_rows(s, "print, indgen(20) + 1000", "1019")
        if len(rows) < 3 or max(len(r) for r in rows) > 60:
            raise AssertionError("the row did not wrap at 60 columns:\n%s" % rows)

        # A line over the limit: refused with the batch run's message, and
        # neither statement on it runs.
        s.send("tl_x = 5 &" + " " * 520 + "tl_y = 6\n")
        out = s.expect("> ")
        if "longer than 510 characters" not in out:
            raise AssertionError("a long line was not refused:\n" + out)
        s.send("print, n_elements(tl_x), n_elements(tl_y)\n")
        out = s.expect("> ")
        if "0           0" not in out:
            raise AssertionError("part of a refused line ran:\n" + out)
        # At a terminal a child reads the terminal.
        s.send("$read tl_word; echo \"child read <$tl_word>\"\n")
        s.expect("$read")
        s.send("typed\n")
        s.expect("child read <typed>")
        s.expect("> ")
        status = s.finish()
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise AssertionError("the session ended with status %r" % status)
    print("terminal lines: ok")


main()
