"""A session at a terminal without a screen: the first window it opens says
once that it is not shown and how to see it or draw into a file; the next
windows say nothing more. With DISPLAY naming no server the notice names
it."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_session import Session  # noqa: E402

ORIEL = sys.argv[1]
NOTICE = "Windows are not shown"


def session(directory, display):
    s = Session(ORIEL, directory, XDG_CONFIG_HOME=directory, DISPLAY=display)
    s.expect("> ")
    s.send("print, 'before'\n")
    if NOTICE in s.expect("before"):
        raise AssertionError("the notice came before any window")
    s.expect("> ")
    s.send("window, 0 & plot, findgen(3)\n")
    out = s.expect("> ")
    s.send("window, 1 & plot, findgen(4) & print, 'second'\n")
    later = s.expect("second") + s.expect("> ")
    if s.finish() != 0:
        raise AssertionError("the session did not end cleanly")
    return out, later


def main():
    with tempfile.TemporaryDirectory() as directory:
        out, later = session(directory, "")
        if NOTICE not in out or "DISPLAY is not set" not in out or "SET_PLOT, 'PS'" not in out:
            raise AssertionError("no notice for the first window:\n" + out)
        if NOTICE in later:
            raise AssertionError("the notice came again:\n" + later)
        number = 59998
        while os.path.exists("/tmp/.X11-unix/X%d" % number):
            number -= 1
        out, _ = session(directory, ":%d" % number)
        if ":%d cannot be reached" % number not in out:
            raise AssertionError("the unreachable screen was not named:\n" + out)


if __name__ == "__main__":
    main()
