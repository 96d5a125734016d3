#!/usr/bin/env python3
"""Standard controls on a screen: a virtual X server of its own, a window
with every kind of control and a menu bar, the X window's pixels read back
against the composed image, and synthetic clicks and keys on each control
giving its notification; a menu opened and chosen on the screen sends its
command.

    control_screen.py CONTROL_SCREEN X11_PROBE XVFB
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from x11_screen import fail, read_ppm, start_server, TIMEOUT  # noqa: E402

PROGRAM, PROBE, XVFB = map(os.path.abspath, sys.argv[1:4])
TITLE = "Controls"


class Program:
    def __init__(self, display):
        self.process = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=dict(os.environ, DISPLAY=display))
        self.buffer = b""
        self.lines = []

    def line(self, wait):
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.process.stdout], [], [], wait)
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.buffer += chunk
        text, self.buffer = self.buffer.split(b"\n", 1)
        text = text.decode(errors="replace")
        self.lines.append(text)
        return text

    def expect(self, wanted):
        end = time.monotonic() + TIMEOUT
        while time.monotonic() < end:
            text = self.line(0.5)
            if text == wanted:
                return
            if text is None and self.process.poll() is not None:
                break
        fail("no line %r; output:\n%s" % (wanted, "\n".join(self.lines)))

    def send(self, text):
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()


def probe(display, *words):
    run = subprocess.run([PROBE, *words], env=dict(os.environ, DISPLAY=display), capture_output=True, text=True,
                         timeout=TIMEOUT)
    if run.returncode != 0:
        fail("probe %s: %s" % (" ".join(words), run.stderr))
    return run


def main():
    server, display = start_server()
    directory = tempfile.mkdtemp(prefix="oriel-controls-")
    program = None
    try:
        program = Program(display)
        places = {}
        numbers = {}
        while True:
            text = program.line(TIMEOUT)
            if text is None:
                fail("the program did not start: %s" % "\n".join(program.lines))
            words = text.split()
            if words[0] == "at":
                places[words[1]] = tuple(map(int, words[2:6]))
            elif words[0] in ("item", "menu"):
                numbers[words[0]] = int(words[-1])
            elif text == "ready":
                break
            elif text == "no screen":
                fail("the program found no screen")

        def centre(name, dx=None, dy=None):
            x, y, w, h = places[name]
            return str(x + (w // 2 if dx is None else dx)), str(y + (h // 2 if dy is None else dy))

        # What the X window shows is the composed image.
        probe(display, "find", TITLE)
        shot, composed = os.path.join(directory, "shot.ppm"), os.path.join(directory, "composed.ppm")
        end = time.monotonic() + TIMEOUT
        while True:
            program.send("dump " + composed)
            program.expect("dumped")
            probe(display, "grab", TITLE, shot)
            if read_ppm(shot) == read_ppm(composed):
                break
            if time.monotonic() > end:
                w, h, a = read_ppm(shot)
                w2, h2, b = read_ppm(composed)
                differ = sum(1 for i in range(0, min(len(a), len(b)), 3) if a[i:i + 3] != b[i:i + 3])
                fail("the X window (%d x %d) differs from the composed image (%d x %d) in %d pixels"
                     % (w, h, w2, h2, differ))
            time.sleep(0.1)
        w, h, pixels = read_ppm(shot)
        if len(set(pixels[i:i + 3] for i in range(0, len(pixels), 3))) < 5:
            fail("the window shows too few colours to hold its controls: %r" % set(pixels[i:i + 3] for i in range(0, len(pixels), 3)))

        # A click on each kind of control gives its notification.
        item = numbers["item"]
        cases = [
            ("push", None, None, "command 101 0"),
            ("check", 5, None, "command 102 0"),
            ("radio", 5, None, "command 103 0"),
            ("owner", None, None, "command 109 0"),
            ("list", 10, item + item // 2, "command 106 1"),
            ("scroll", 196, 8, "scroll 1"),
        ]
        for name, dx, dy, wanted in cases:
            probe(display, "click", TITLE, *centre(name, dx, dy))
            program.expect(wanted)
        # Keys: typed into the edit field it changes; Space on the push button.
        probe(display, "click", TITLE, *centre("edit"))
        probe(display, "key", TITLE, "a")
        program.expect("command 105 768")
        probe(display, "click", TITLE, *centre("push"))
        program.expect("command 101 0")
        probe(display, "key", TITLE, "space")
        program.expect("command 101 0")
        # The combo box drops its list on the screen; a click in it chooses.
        x, y, cw, ch = places["combo"]
        probe(display, "click", TITLE, str(x + cw - 8), str(y + 8))
        program.expect("command 107 7")
        program.expect("popup ComboLBox")
        time.sleep(0.2)
        field = item + 6
        probe(display, "click", TITLE, str(x + 20), str(y + field + 1 + item + item // 2))
        program.expect("command 107 9")
        # A menu title opens its menu on the screen; a click on an item sends it.
        fx, fy, fw, fh = places["File"]
        probe(display, "click", TITLE, str(fx + fw // 2), str(fy + fh // 2))
        program.expect("popup #32768")
        time.sleep(0.2)
        probe(display, "click", TITLE, str(fx + 30), str(fy + fh + 2 + numbers["menu"] // 2))
        program.expect("command 601 0")
        # A command title of the menu bar sends its command.
        hx, hy, hw, hh = places["Help"]
        probe(display, "click", TITLE, str(hx + hw // 2), str(hy + hh // 2))
        program.expect("command 603 0")
        program.send("quit")
        if program.process.wait(timeout=TIMEOUT) != 0:
            fail("the program ended with status %d" % program.process.returncode)
    finally:
        if program is not None and program.process.poll() is None:
            program.process.kill()
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
