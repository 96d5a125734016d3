#!/usr/bin/env python3
"""Widgets on a screen: a base with a button, a slider, a text field, a list,
a dropdown list, a label and a drawing area on a virtual X server of the
test's own. The X window shows the controls where their geometry says
(pixels read back with XGetImage differ from the base's background inside
each control), clicks and typing sent with XTest arrive through WIDGET_EVENT,
and the close box gives a kill request.

    x11_widgets.py ORIEL X11_PROBE XVFB
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_screen  # noqa: E402
from x11_screen import Session, fail, probe, read_ppm, start_server  # noqa: E402

TITLE = "Widgets on screen"
KINDS = ["button", "slider", "text", "list", "droplist", "label", "draw"]

BUILD = [
    "b = widget_base(/column, title='%s', /tlb_kill_request_events, xoffset=40, yoffset=30)" % TITLE,
    "bt = widget_button(b, value='Press me')",
    "sl = widget_slider(b, minimum=0, maximum=100, value=50, xsize=180)",
    "tx = widget_text(b, /editable, /all_events, xsize=20)",
    "ls = widget_list(b, value=['one', 'two', 'three', 'four'], ysize=4)",
    "dl = widget_droplist(b, value=['red', 'green', 'blue'])",
    "lb = widget_label(b, value='A label')",
    "dr = widget_draw(b, xsize=120, ysize=60, /button_events)",
    "ids = [bt, sl, tx, ls, dl, lb, dr]",
    "widget_control, b, /realize & widget_control, dr, get_value=win",
    "wset, win & erase, 200 & plots, [0, 119], [0, 59], /device, color=40",
    "widget_control, b, tlb_get_size=size & print, 'realised', size",
]


def geometry(session):
    """Each control's rectangle in the base's client area: x, y, width, height."""
    session.send("for i = 0, 6 do begin & g = widget_info(ids[i], /geometry)"
                 " & print, 'geometry', i, g.xoffset, g.yoffset, g.scr_xsize, g.scr_ysize & endfor")
    boxes = {}
    for kind in KINDS:
        words = session.expect("geometry").split()
        boxes[KINDS[int(words[1])]] = [int(float(w)) for w in words[2:6]]
    return boxes


def grab(display, directory):
    shot = os.path.join(directory, "widgets.ppm")
    if probe(display, "grab", TITLE, shot).returncode != 0:
        fail("the base was not shown")
    return read_ppm(shot)


def controls_shown(display, directory, boxes, client):
    """Inside every control some pixels differ from the base's background,
    which fills the margin around the controls."""
    end = time.monotonic() + x11_screen.TIMEOUT
    while True:
        width, height, pixels = grab(display, directory)
        if (width, height) != tuple(client):
            fail("the X window is %d x %d, the base's client area %d x %d" % (width, height, *client))

        def at(x, y):
            i = 3 * (y * width + x)
            return pixels[i:i + 3]

        background = at(1, 1)
        missing = []
        for kind, (x, y, w, h) in boxes.items():
            inside = {at(i, j) for j in range(y, min(y + h, height)) for i in range(x, min(x + w, width))}
            if w <= 0 or h <= 0 or inside <= {background}:
                missing.append(kind)
        if not missing:
            return
        if time.monotonic() > end:
            fail("no pixels of %s where their geometry says" % ", ".join(missing))
        time.sleep(0.1)


def expect_event(session, display, line, prefix, action):
    """Sends a line that waits for an event, then acts (again while the wait
    has not ended); the line the event printed."""
    session.send("widget_control, b, /clear_events & " + line)
    time.sleep(0.2)
    action()
    tries = iter(range(20))

    def again():
        if next(tries, None) is not None:
            action()
    return session.expect(prefix, again)


def centre(box):
    x, y, w, h = box
    return x + w // 2, y + h // 2


def main():
    server, display = start_server()
    directory = tempfile.mkdtemp(prefix="oriel-x11-widgets-")
    session = None
    try:
        session = Session(display, directory)
        for line in BUILD:
            session.send(line)
        client = [int(float(w)) for w in session.expect("realised").split()[1:3]]
        boxes = geometry(session)
        controls_shown(display, directory, boxes, client)

        def click(kind, dx=None, dy=None):
            x, y = centre(boxes[kind])
            if dx is not None:
                x = boxes[kind][0] + dx
            if dy is not None:
                y = boxes[kind][1] + dy
            return lambda: probe(display, "click", TITLE, str(x), str(y))

        words = expect_event(session, display, "ev = widget_event(bt) & print, 'button', ev.id eq bt, ev.select",
                             "button", click("button")).split()
        if words[1:] != ["1", "1"]:
            fail("the button's click gave %s" % words[1:])

        x, y, w, h = boxes["draw"]
        words = expect_event(session, display,
                             "ev = widget_event(dr) & print, 'draw', ev.type, ev.x, ev.y, ev.press",
                             "draw", click("draw", 30, 20)).split()
        if words[1:] != ["0", "30", str(h - 1 - 20), "1"]:
            fail("the drawing area's click gave %s" % words[1:])

        # The list's second item (the items fill the list from its top).
        session.send("print, 'item height', widget_info(ls, /list_num_visible)")
        visible = int(session.expect("item height").split()[2])
        item = max(1, (boxes["list"][3] - 4) // max(visible, 1))
        words = expect_event(session, display, "ev = widget_event(ls) & print, 'list', ev.index",
                             "list", click("list", boxes["list"][2] // 3, 2 + item + item // 2)).split()
        if words[1:] != ["1"]:
            fail("the list's click gave %s" % words[1:])

        # Typing into the text field once it has the focus.
        def type_text():
            click("text")()
            probe(display, "type", TITLE, "hi")
        words = expect_event(session, display,
                             "ev = widget_event(tx) & print, 'text', ev.type, ev.offset, ev.ch",
                             "text", type_text).split()
        if words[1:] != ["0", "1", "104"]:
            fail("typing gave %s" % words[1:])
        session.send("widget_control, tx, get_value=v & print, 'typed ', v")
        if "hi" not in session.expect("typed"):
            fail("the text field does not hold what was typed: " + session.lines[-1])

        # The slider's bar: a click on its right end steps the value up.
        sx, sy, sw, sh = boxes["slider"]
        words = expect_event(session, display, "ev = widget_event(sl) & print, 'slider', ev.value",
                             "slider", click("slider", sw - 4, sh - 6)).split()
        if int(words[1]) <= 50:
            fail("the slider's click gave %s" % words[1:])

        # The dropdown list: a click gives it the focus (and drops its list),
        # the down arrow chooses the next item.
        def choose():
            click("droplist")()
            time.sleep(0.2)
            probe(display, "key", TITLE, "Escape")
            probe(display, "key", TITLE, "Down")
        session.send("widget_control, dl, set_droplist_select=0")
        words = expect_event(session, display, "ev = widget_event(dl) & print, 'droplist', ev.index",
                             "droplist", choose).split()
        if words[1:] != ["1"]:
            fail("the dropdown list gave %s" % words[1:])

        # The close box asks the program; the base stays until it decides.
        words = expect_event(session, display,
                             "ev = widget_event(b) & print, 'kill ' + tag_names(ev, /structure_name)",
                             "kill", lambda: probe(display, "close", TITLE)).split()
        if words[1:] != ["WIDGET_KILL_REQUEST"]:
            fail("the close box gave %s:\n%s" % (words[1:], "\n".join(session.lines[-12:])))
        session.send("print, 'valid', widget_info(b, /valid_id)")
        if session.expect("valid").split()[1:] != ["1"]:
            fail("the close request destroyed the base")
        session.destroy_base(display, "b", TITLE)
        session.exit()
    finally:
        x11_screen.finish(session, server, directory)


if __name__ == "__main__":
    main()
