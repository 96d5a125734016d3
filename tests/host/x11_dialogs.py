#!/usr/bin/env python3
"""The standard dialogs on a screen, answered by a person: clicks and keys
sent with XTest on a virtual X server of the test's own.

DIALOG_PICKFILE's file chooser is walked by clicks: a double click enters
a folder, a click picks a file, OK returns its path; a name typed into the
field and Enter pick another. A question's box is answered with Enter on
its default button. DIALOG_PRINTERSETUP's print dialog shows the printer's
settings; clicks choose landscape and printing to a file, keys the paper, typed copies
replace the shown ones, OK asks for the file; the next page goes into that
file with those settings (judged by Ghostscript). DIALOG_PRINTJOB's copies
dialog takes a typed number and Enter.

    x11_dialogs.py ORIEL X11_PROBE XVFB
"""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_screen  # noqa: E402
from x11_screen import Session, fail, probe, start_server  # noqa: E402

ITEM_HEIGHT = 16   # the list's lines, as the window system's list boxes draw them


def click(display, title, x, y, double=False):
    if probe(display, "doubleclick" if double else "click", title, str(x), str(y)).returncode != 0:
        fail("no window %r to click" % title)


def file_line(line):
    """A point on the file chooser's list line (the list lies at (10, 30))."""
    return 10 + 20, 30 + 2 + line * ITEM_HEIGHT + ITEM_HEIGHT // 2


def pick_file_by_clicks(session, display, directory):
    os.makedirs(os.path.join(directory, "sub", "deep"))
    for name in ("other.txt", os.path.join("sub", "data.txt"), os.path.join("sub", "deep", "typed.txt")):
        with open(os.path.join(directory, name), "w") as f:
            f.write("x\n")
    title = "Pick one"
    session.send("f = dialog_pickfile(path='%s', title='%s', get_path=p) & print, 'picked|' + f + '|' + p"
                 % (directory, title))
    # The list: ../, sub/, other.txt; in sub: ../, deep/, data.txt.
    click(display, title, *file_line(1), double=True)
    click(display, title, *file_line(2))
    click(display, title, 170 + 40, 234 + 13)   # OK
    line = session.expect("picked|")
    want = os.path.join(directory, "sub", "data.txt")
    if line.split("|")[1] != want:
        fail("the chooser gave %r, not %s" % (line, want))
    if line.split("|")[2] != os.path.join(directory, "sub") + "/":
        fail("the chosen file's folder is wrong: %r" % line)
    # Typed: a folder's name enters it, a file's name picks it.
    session.send("f = dialog_pickfile(path='%s', title='%s') & print, 'typed|' + f" % (directory, title))
    click(display, title, 90 + 100, 198 + 12)   # the name field
    for text in ("sub\n", "deep\n", "typed.txt\n"):
        if probe(display, "type", title, text).returncode != 0:
            fail("the chooser went before %r was typed" % text)
    line = session.expect("typed|")
    want = os.path.join(directory, "sub", "deep", "typed.txt")
    if line.split("|")[1] != want:
        fail("the typed names gave %r, not %s" % (line, want))


def answer_message_box(session, display):
    session.send("r = dialog_message('Go on?', /question, /default_no, title='Asking') & print, 'answer|' + r")
    # The keyboard goes where the pointer is (there is no window manager).
    if probe(display, "point", "Asking", "5", "5").returncode != 0 or \
            probe(display, "key", "Asking", "Return").returncode != 0:
        fail("the question's box was not shown")
    line = session.expect("answer|")
    if line != "answer|No":
        fail("the box answered %r" % line)


def print_setup_on_screen(session, display, directory):
    session.send("set_plot, 'printer' & r = dialog_printersetup() & print, 'setup|', r")
    title = "Print"
    # The dialog (client coordinates): print to file (10, 34), copies (90, 62)
    # focused with its text selected, landscape (200, 94), paper (90, 124), OK
    # (150, 164).
    click(display, title, 10 + 8, 34 + 10)
    click(display, title, 200 + 8, 94 + 10)
    # The paper (90, 124): the list drops, Down twice from Letter is A4.
    click(display, title, 90 + 100, 124 + 11)
    for key in ("Down", "Down", "Return"):
        probe(display, "key", title, key)
    click(display, title, 90 + 30, 62 + 11)
    for key in ("End", "BackSpace"):
        probe(display, "key", title, key)
    probe(display, "type", title, "3")
    click(display, title, 150 + 40, 164 + 13)
    # Then the file: the name field holds the default name; Enter takes it.
    probe(display, "point", "Save As", "5", "5")
    if probe(display, "key", "Save As", "Return").returncode != 0:
        fail("no file dialog for printing to a file")
    line = session.expect("setup|")
    if line.split() != ["setup|", "1"]:
        fail("the set-up answered %r" % line)
    session.send("help, /device & plots, [100, 1500], [100, 1100], /device, thick=4 & erase & print, 'printed'")
    settings = [session.expect("Output:"), session.expect("Copies:")]
    session.expect("printed")
    if settings[0] != "Output: the file " + os.path.join(directory, "output") or \
            not settings[1].startswith("Copies: 3, orientation: landscape"):
        fail("the settings are %r" % settings)
    job = open(os.path.join(directory, "output"), "rb").read().decode("latin-1")
    if not re.search(r"/PageSize \[841\.92 595\.20\] /NumCopies 3", job):
        fail("the page is not a landscape A4 page of 3 copies")
    page = os.path.join(directory, "page.pgm")
    subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r150",
                    "-sOutputFile=" + page, os.path.join(directory, "output")], check=True)
    lines = [l for l in open(page, "rb").read().split(b"\n", 4) if not l.startswith(b"#")]
    if lines[1].split() != [b"1754", b"1240"] or min(lines[-1]) > 64:
        fail("Ghostscript shows a page of %r without the line" % lines[1])


def copies_on_screen(session, display):
    session.send("r = dialog_printjob() & print, 'copies|', r & help, /device")
    probe(display, "point", "Copies", "5", "5")
    for key in ("End", "BackSpace"):
        if probe(display, "key", "Copies", key).returncode != 0:
            fail("the copies dialog was not shown")
    probe(display, "type", "Copies", "4\n")
    line = session.expect("copies|")
    if line.split() != ["copies|", "1"]:
        fail("the copies dialog answered %r" % line)
    if not session.expect("Copies:").startswith("Copies: 4,"):
        fail("the copies were not taken")


def main():
    server, display = start_server()
    directory = tempfile.mkdtemp(prefix="oriel-x11-dialogs-")
    session = None
    try:
        session = Session(display, directory)
        session.send("print, 'ready'")
        session.expect("ready")
        pick_file_by_clicks(session, display, directory)
        answer_message_box(session, display)
        print_setup_on_screen(session, display, directory)
        copies_on_screen(session, display)
        session.exit()
    finally:
        x11_screen.finish(session, server, directory)


if __name__ == "__main__":
    main()
