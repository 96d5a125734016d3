"""Function keys at the prompt of a terminal session: a key's text goes in
at the cursor; a key that terminates ends the line there; one without echo
runs its text without showing it and keeps what was being typed; a key
with no definition changes nothing. The session runs under a
pseudo-terminal with a configuration directory of its own."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_session import Session  # noqa: E402

ORIEL = sys.argv[1]
F2, F3, F4, F9 = "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[20~"


def expect_result(s, value):
    """Reads up to the next prompt and checks that value was printed on a
    line of its own: the terminal's echo of the typed line holds the same
    characters, so a match anywhere would not tell the result from it."""
    out = s.expect("> ")
    lines = [line.strip() for line in out.split("\r\n")[:-1]]
    if value not in lines:
        raise AssertionError("no line %r in the session's output:\n%r" % (value, out))


def main():
    with tempfile.TemporaryDirectory() as directory:
        s = Session(ORIEL, directory, XDG_CONFIG_HOME=directory)
        s.expect("> ")
        s.send("define_key, 'F2', 'print, 6 * 7', /terminate\n")
        s.expect("> ")
        s.send("define_key, 'F3', ' + 100'\n")
        s.expect("> ")
        s.send("define_key, 'F4', 'print, 1000 + 1', /terminate, /noecho\n")
        s.expect("> ")
        # A terminating key runs its text as the line.
        s.send(F2)
        expect_result(s, "42")
        # A key that does not terminate puts its text in at the cursor.
        s.send("print, 5" + F3 + "\n")
        expect_result(s, "105")
        # A key without echo runs its text; the line being typed stays.
        s.send("print, 'ty")
        s.expect("'ty")
        s.send(F4)
        out = s.expect("1001")
        if "print, 1000" in out:
            raise AssertionError("the key without echo showed its text:\n" + out)
        s.send("ped'\n")
        expect_result(s, "typed")
        # A key with no definition does nothing to the line.
        s.send("print, 7" + F9 + "\n")
        expect_result(s, "7")
        status = s.finish()
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise AssertionError("the session ended with status %r" % status)
    print("function keys: ok")


main()
