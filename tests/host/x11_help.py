#!/usr/bin/env python3
"""The help browser and the help viewer on a screen: MAN_PROC opens the
browser on the system's own help file on a virtual X server of the test's
own; the X window shows the topic list, and clicks on its lines (sent with
XTest) show each topic's text in the pane beside it. ONLINE_HELP opens the
viewer's window at the topic it names; a click on another topic shows
that one, and ONLINE_HELP, /QUIT closes the window.

    x11_help.py ORIEL X11_PROBE XVFB
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_screen  # noqa: E402
from x11_screen import ORIEL, Session, fail, probe, read_ppm, start_server  # noqa: E402

HELP_FILE = os.path.join(os.path.dirname(ORIEL), "help", "oriel.help")
TITLE = "Oriel Help - " + HELP_FILE
VIEWER_TITLE = "Help Viewer - " + HELP_FILE
ITEM_HEIGHT = 16   # the list's lines, as the window system's list boxes draw them
MENU_BAR = 19      # the menu bar above the client area
SCROLL_BAR = 20    # the pane's vertical scroll bar and more


def grab(display, directory, title=TITLE):
    shot = os.path.join(directory, "help.ppm")
    if probe(display, "grab", title, shot).returncode != 0:
        fail("the window %r was not shown" % title)
    return read_ppm(shot)


def pane_dark_pixels(width, height, pixels, top=MENU_BAR):
    """The dark pixels in the text pane (the right two thirds, inside its
    border and left of its scroll bar), as a set of positions."""
    left = (width - 15) // 3 + 14
    dark = set()
    for y in range(top + 9, height - 9):
        for x in range(left, width - 9 - SCROLL_BAR):
            i = 3 * (y * width + x)
            if sum(pixels[i:i + 3]) < 3 * 100:
                dark.add((x, y))
    return dark


def wait_for_pane(display, directory, differs_from, title=TITLE, top=MENU_BAR, same_as=None):
    end = time.monotonic() + x11_screen.TIMEOUT
    while True:
        width, height, pixels = grab(display, directory, title)
        dark = pane_dark_pixels(width, height, pixels, top)
        if len(dark) > 50 and dark != differs_from and (same_as is None or dark == same_as):
            return dark
        if time.monotonic() > end:
            fail("the pane shows no new text (%d dark pixels)" % len(dark))
        time.sleep(0.1)


def viewer_shows_topics(session, display, directory):
    """The viewer's window (no menu bar) at the second topic; a click on the
    fourth shows another text, a click on the second shows the first
    text again; /QUIT closes the window."""
    book = "book='%s', /full_path" % HELP_FILE
    session.send("online_help, 2, /context, %s & print, 'asked'" % book)
    session.expect("asked")
    second = wait_for_pane(display, directory, None, VIEWER_TITLE, 0)
    for line, same_as in ((3, None), (1, second)):
        x, y = 5 + 20, 5 + 2 + line * ITEM_HEIGHT + ITEM_HEIGHT // 2
        probe(display, "click", VIEWER_TITLE, str(x), str(y))
        shown = wait_for_pane(display, directory, second if same_as is None else None, VIEWER_TITLE, 0, same_as)
    if shown != second:
        fail("the second topic's text was not shown again")
    session.send("online_help, /quit & print, 'quit'")
    session.expect("quit")
    if probe(display, "gone", VIEWER_TITLE).returncode != 0:
        fail("the viewer's window stayed after /QUIT")


def main():
    if not os.path.exists(HELP_FILE):
        fail("the help file %s was not built" % HELP_FILE)
    server, display = start_server()
    directory = tempfile.mkdtemp(prefix="oriel-x11-help-")
    session = None
    try:
        session = Session(display, directory)
        session.send("man_proc, 'oriel' & print, 'opened'")
        session.expect("opened")
        width, height, pixels = grab(display, directory)
        if len(pane_dark_pixels(width, height, pixels)) > 50:
            fail("the pane shows text before a topic was chosen")
        list_left = 5
        shown = set()
        for line in range(3):
            x, y = list_left + 20, MENU_BAR + 5 + 2 + line * ITEM_HEIGHT + ITEM_HEIGHT // 2
            probe(display, "click", TITLE, str(x), str(y))
            shown = wait_for_pane(display, directory, shown)
        viewer_shows_topics(session, display, directory)
        session.exit()
    finally:
        x11_screen.finish(session, server, directory)


if __name__ == "__main__":
    main()
