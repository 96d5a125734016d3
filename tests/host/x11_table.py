#!/usr/bin/env python3
"""A table edited on a screen: a base holding an editable table, shown on a
virtual X server of the test's own. A double click (XTest) on the first
cell selects it and opens the cell editor; the digits typed there arrive
as the table's character events, Enter stores them into the table's value
and the cell shows its new text (read back with XGetImage); a letter typed
into a numeric cell is refused with an invalid-entry event and the cell
keeps its value and what it showed.

    x11_table.py ORIEL X11_PROBE XVFB
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import x11_screen  # noqa: E402
from x11_screen import Session, fail, probe, read_ppm, start_server  # noqa: E402

TITLE = "Table on screen"

# Collects the characters typed into the cell editor up to Enter.
TYPED = """pro table_typed, t
  typed = ''
  ch = 0b
  while ch ne 13 do begin
    ev = widget_event(t)
    name = tag_names(ev, /structure_name)
    if name eq 'WIDGET_TABLE_CELL_SEL' then if ev.sel_left ge 0 then print, 'selected', ev.sel_left, ev.sel_top
    if name eq 'WIDGET_TABLE_CH' then begin
      ch = ev.ch
      if ch ne 13 then typed = typed + string([ch])
      cell = [ev.x, ev.y]
    endif
  endwhile
  print, 'typed ', typed, cell
  ; What Enter did with the text comes after it.
  ev = widget_event(t, /nowait)
  if tag_names(ev, /structure_name) eq 'WIDGET_TABLE_INVALID_ENTRY' then print, 'refused ', ev.str, ev.x, ev.y $
  else print, 'stored'
end
"""

BUILD = [
    "!quiet = 1",
    "b = widget_base(title='%s', xoffset=40, yoffset=30)" % TITLE,
    "t = widget_table(b, value=[[1, 2, 3], [4, 5, 6]], column_widths=[60, 60, 60], /no_headers, /editable,"
    " /all_events)",
    "widget_control, b, /realize",
    "g = widget_info(t, /geometry) & print, 'realised', g.xoffset, g.yoffset, g.scr_xsize, g.scr_ysize",
]


def first_cell(display, directory, x, y):
    """The pixels of the first cell (inside the grid's border) as shown."""
    shot = os.path.join(directory, "table.ppm")
    if probe(display, "grab", TITLE, shot).returncode != 0:
        fail("the base was not shown")
    width, _, pixels = read_ppm(shot)
    return b"".join(pixels[3 * (row * width + x + 1):3 * (row * width + x + 58)] for row in range(y + 2, y + 12))


def shown_after(display, directory, x, y, changed_from):
    """The first cell once it differs from what it showed (waited for)."""
    end = time.monotonic() + x11_screen.TIMEOUT
    while True:
        now = first_cell(display, directory, x, y)
        if now != changed_from:
            return now
        if time.monotonic() > end:
            fail("the first cell still shows what it showed before the edit")
        time.sleep(0.1)


def main():
    server, display = start_server()
    directory = tempfile.mkdtemp(prefix="oriel-x11-table-")
    session = None
    try:
        with open(os.path.join(directory, "table_typed.pro"), "w") as f:
            f.write(TYPED)
        session = Session(display, directory)
        for line in BUILD:
            session.send(line)
        x, y, width, height = (int(float(w)) for w in session.expect("realised").split()[1:5])
        if probe(display, "find", TITLE).returncode != 0:
            fail("the base was not shown")
        # The first cell of the grid: 60 pixels wide, its row below the
        # grid's one-pixel border.
        cell = (str(x + 20), str(y + 6))
        before = first_cell(display, directory, x, y)

        def edit(text):
            session.send("widget_control, b, /clear_events & table_typed, t")
            if probe(display, "doubleclick", TITLE, *cell).returncode != 0:
                fail("the double click was not sent")
            probe(display, "type", TITLE, text)
            probe(display, "key", TITLE, "Return")

        edit("42")
        words = session.expect("selected").split()
        if words[1:] != ["0", "0"]:
            fail("the double click selected %s" % words[1:])
        words = session.expect("typed").split()
        if words[1:] != ["42", "0", "0"]:
            fail("typing gave %s" % words[1:])
        session.expect("stored")
        stored = shown_after(display, directory, x, y, before)
        session.send("widget_control, t, get_value=v & print, 'value', v[0, 0], v[1, 0]")
        if session.expect("value").split()[1:] != ["42", "2"]:
            fail("the table holds %s after Enter" % session.lines[-1])

        edit("x")
        if session.expect("typed").split()[1:] != ["x", "0", "0"]:
            fail("typing gave %s" % session.lines[-1])
        words = session.expect("refused").split()
        if words[1:] != ["x", "0", "0"]:
            fail("the refused entry gave %s" % words[1:])
        session.send("print, 'drawn'")
        session.expect("drawn")
        time.sleep(0.5)
        if first_cell(display, directory, x, y) != stored:
            fail("the refused text changed what the cell shows")
        session.send("widget_control, t, get_value=v & print, 'kept', v[0, 0]")
        if session.expect("kept").split()[1:] != ["42"]:
            fail("the refused text changed the cell: " + session.lines[-1])

        session.destroy_base(display, "b", TITLE)
        session.exit()
    finally:
        x11_screen.finish(session, server, directory)


if __name__ == "__main__":
    main()
