#!/usr/bin/env python3
"""Graphics windows on a screen: a virtual X server of its own, the host
drawing on it, and the probe reading the pixels back, clicking and closing
(also while a long loop runs).

    x11_screen.py ORIEL X11_PROBE XVFB

A plot drawn on the display device appears in an X window whose pixels are
the frame the raster read gives, seen through the colour table; a click in
the window is what the cursor builtin reports, in data coordinates; closing
the X window as a window manager does deletes the graphics window.
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import terminal_session  # noqa: E402

ORIEL, PROBE, XVFB = map(os.path.abspath, sys.argv[1:4])
TIMEOUT = 30.0


def fail(text):
    print("FAIL:", text)
    sys.exit(1)


def finish(session, server, directory):
    """Ends the session's host if it still runs and the server, and removes the scratch folder."""
    if session is not None and session.process.poll() is None:
        session.process.kill()
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
    shutil.rmtree(directory, ignore_errors=True)


def start_server():
    """Xvfb on a display number it picks itself (-displayfd)."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen([XVFB, "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    text = b""
    end = time.monotonic() + TIMEOUT
    while not text.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(end - time.monotonic(), 0))
        if not ready:
            server.kill()
            fail("the X server did not start")
        chunk = os.read(read_end, 64)
        if not chunk:
            fail("the X server ended at start")
        text += chunk
    os.close(read_end)
    return server, ":" + text.decode().strip()


class Session:
    """The host reading typed lines from a pipe, its output read line by line."""

    def __init__(self, display, directory):
        env = dict(os.environ, DISPLAY=display)
        self.process = subprocess.Popen([ORIEL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, cwd=directory, env=env)
        self.buffer = b""
        self.lines = []

    def send(self, line):
        self.process.stdin.write((line + "\n").encode())
        self.process.stdin.flush()

    def poll_line(self, wait):
        """The next output line, or None after wait seconds."""
        while b"\n" not in self.buffer:
            ready, _, _ = select.select([self.process.stdout], [], [], wait)
            if not ready:
                return None
            chunk = os.read(self.process.stdout.fileno(), 4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        text = line.decode(errors="replace")
        self.lines.append(text)
        return text

    def exit(self):
        """Ends the session as a person would; the host must end cleanly."""
        self.send("exit")
        self.process.stdin.close()
        if self.process.wait(timeout=TIMEOUT) != 0:
            fail("the host ended with status %d" % self.process.returncode)

    def destroy_base(self, display, base, title):
        """Destroys a widget base; its X window must go from the screen."""
        self.send("widget_control, %s, /destroy & print, 'destroyed'" % base)
        self.expect("destroyed")
        if probe(display, "gone", title).returncode != 0:
            fail("the destroyed base stayed on the screen")

    def expect(self, prefix, while_waiting=None, timeout=TIMEOUT):
        """The first line starting with prefix; while_waiting runs between looks."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            line = self.poll_line(0.3)
            if line is not None and line.startswith(prefix):
                return line
            if line is not None and line.startswith("%"):
                fail("the host reported: " + line)
            if line is None and self.process.poll() is not None:
                break
            if while_waiting is not None and line is None:
                while_waiting()
        fail("no line starting with %r; output so far:\n%s" % (prefix, "\n".join(self.lines)))


def probe(display, *words):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run([PROBE, *words], env=env, capture_output=True, text=True, timeout=TIMEOUT)


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    parts = data.split(b"\n", 3)
    width, height = map(int, parts[1].split())
    return width, height, parts[3]


def expect_frame_shown(session, display, directory, title):
    """The current window's frame, read back through the raster read and seen
    through the colour table, is what the X window shows (waited for)."""
    session.send("a = tvrd() & tvlct, r, g, b, /get & openw, 1, 'frame.dat' & writeu, 1, a, r, g, b"
                 " & close, 1 & print, 'drawn', !d.x_size, !d.y_size")
    words = session.expect("drawn").split()
    width, height = int(words[1]), int(words[2])
    with open(os.path.join(directory, "frame.dat"), "rb") as f:
        raw = f.read()
    frame, red, green, blue = raw[:width * height], raw[-768:-512], raw[-512:-256], raw[-256:]
    if len(set(frame)) < 2:
        fail("the plot drew nothing")
    # Rows top first, as X counts them.
    expected = bytearray()
    for row in range(height - 1, -1, -1):
        for index in frame[row * width:(row + 1) * width]:
            expected += bytes((red[index], green[index], blue[index]))
    shot = os.path.join(directory, "shot.ppm")
    end = time.monotonic() + TIMEOUT
    while True:
        grab = probe(display, "grab", title, shot)
        if grab.returncode != 0:
            fail("the graphics window was not shown: " + grab.stderr)
        w, h, pixels = read_ppm(shot)
        if (w, h) == (width, height) and pixels == bytes(expected):
            return width, height
        if time.monotonic() > end:
            differ = sum(1 for i in range(0, min(len(pixels), len(expected)), 3)
                         if pixels[i:i + 3] != expected[i:i + 3])
            fail("the window (%d x %d) does not show the frame (%d x %d): %d pixels differ"
                 % (w, h, width, height, differ))
        time.sleep(0.05)


def expect_headless_without_server():
    """A DISPLAY that names no server leaves the host headless."""
    number = 59999
    while os.path.exists("/tmp/.X11-unix/X%d" % number):
        number -= 1
    run = subprocess.run([ORIEL], input="window, 0 & plot, findgen(3) & print, 'headless'\n", text=True,
                         capture_output=True, timeout=TIMEOUT, env=dict(os.environ, DISPLAY=":%d" % number))
    if run.returncode != 0 or "headless" not in run.stdout:
        fail("without a reachable server: status %d, output %r %r" % (run.returncode, run.stdout, run.stderr))


def expect_live_at_terminal_prompt(display, directory):
    """At an edited prompt the window answers while a line is half typed."""
    title = "At the prompt"
    s = terminal_session.Session(ORIEL, directory, DISPLAY=display)
    s.expect("> ")
    s.send("window, 3, title='%s', xpos=120, ypos=80, xsize=200, ysize=150 & plot, findgen(4)\n" % title)
    s.expect("> ")
    found = probe(display, "find", title)
    if found.returncode != 0:
        fail("the window opened at the terminal was not shown")
    if found.stdout.split() != ["120", "80", "200", "150"]:
        fail("the window was placed at %s" % found.stdout.strip())
    s.send("print, 'typed', ")
    s.expect("'typed', ")
    if probe(display, "close", title).returncode != 0 or probe(display, "gone", title).returncode != 0:
        fail("the window did not close while the prompt waited")
    s.send("6 * 7\n")
    s.expect("typed")
    s.expect("42")
    s.expect("> ")
    status = s.finish()
    if status != 0:
        fail("the terminal session ended with status %d" % status)


def main():
    expect_headless_without_server()
    server, display = start_server()
    directory = tempfile.mkdtemp(prefix="oriel-x11-")
    session = None
    try:
        session = Session(display, directory)
        title = "Graphics 0"
        # A colour table that is no grey ramp, and a background that is no 0.
        session.send("tvlct, bindgen(256), 255b - bindgen(256), byte((indgen(256) * 7) mod 256) & !p.background = 60")
        session.send("window, 0 & plot, findgen(10)^2")
        width, height = expect_frame_shown(session, display, directory, title)

        # A click, repeated until the cursor builtin has seen one.
        px, py = width // 3, height // 2
        session.send("cursor, x, y, /data & print, 'cursor', x, y, !err & print, 'scale', [!x.s, !y.s]")
        words = session.expect("cursor", lambda: probe(display, "click", title, str(px), str(py))).split()
        x, y, button = float(words[1]), float(words[2]), int(words[3])
        sx0, sx1, sy0, sy1 = map(float, session.expect("scale").split()[1:5])
        want_x = (px / width - sx0) / sx1
        want_y = ((height - 1 - py) / height - sy0) / sy1
        if button != 1 or abs(x - want_x) > 1e-3 * max(1.0, abs(want_x)) or \
                abs(y - want_y) > 1e-3 * max(1.0, abs(want_y)):
            fail("cursor gave %s; wanted %g %g with button 1" % (words[1:4], want_x, want_y))

        # Waiting for the release (the busy state must not keep it from the
        # window) and for a move, in device units.
        session.send("cursor, x, y, /up, /device & print, 'released', x, y, !err")
        words = session.expect("released", lambda: probe(display, "click", title, "40", "50")).split()
        if words[1:] != ["40", str(height - 1 - 50), "0"]:
            fail("waiting for the release gave %s" % words[1:])
        moves = iter(range(10, 1000))
        session.send("cursor, x, y, /change, /device & print, 'changed', x, y")
        words = session.expect("changed", lambda: probe(display, "point", title, str(next(moves)), "60")).split()
        if not 10 <= int(words[1]) < 1000 or words[2] != str(height - 1 - 60):
            fail("waiting for a change gave %s" % words[1:])

        # The pointer's shape over the window follows DEVICE's cursor
        # keywords (read back as the server shows it, the pointer moving).
        def shape_after(line, differs_from=None, same_as=None):
            session.send(line + " & print, 'shape set'")
            session.expect("shape set")
            end = time.monotonic() + TIMEOUT
            step = 0
            while True:
                step += 1
                result = probe(display, "cursor", title, str(20 + step % 30), str(30 + step % 20))
                shape = result.stdout.strip()
                if shape and (differs_from is None or all(shape != d for d in differs_from)) and \
                        (same_as is None or shape == same_as):
                    return shape
                if time.monotonic() > end:
                    fail("after %r the pointer's shape stayed %r" % (line, shape))
                time.sleep(0.05)
        original = shape_after("device, /cursor_original")
        crosshair = shape_after("device, /cursor_crosshair", differs_from=[original])
        shape_after("device, cursor_standard=150", differs_from=[original, crosshair])
        shape_after("device, /cursor_original", same_as=original)

        # Hidden and shown again; resized by the user, the next plot fills it.
        session.send("wshow, 0, 0")
        if probe(display, "gone", title).returncode != 0:
            fail("the hidden window stayed on the screen")
        session.send("wshow, 0")
        if probe(display, "find", title).returncode != 0:
            fail("the window did not come back")
        if probe(display, "resize", title, "400", "300").returncode != 0:
            fail("the window to resize was not there")
        session.send("print, 'size', !d.x_size, !d.y_size")
        if session.expect("size").split()[1:] != ["400", "300"]:
            fail("the device did not follow the resized window: " + session.lines[-1])
        session.send("plot, sin(findgen(100) / 10)")
        if expect_frame_shown(session, display, directory, title) != (400, 300):
            fail("the plot after resizing is not 400 x 300")

        # Closing the X window deletes the graphics window.
        if probe(display, "close", title).returncode != 0:
            fail("the window to close was not there")
        if probe(display, "gone", title).returncode != 0:
            fail("the X window stayed after closing")
        session.send("device, window_state=s & print, 'state', s[0]")
        if session.expect("state").split()[1] != "0":
            fail("the graphics window stayed open after its X window was closed")

        # A long computation answers its windows at its statement markers:
        # a window closed while a loop runs goes before the loop ends.
        session.send("window, 2, title='Busy' & plot, findgen(3) & print, 'busy shown'")
        session.expect("busy shown")
        if probe(display, "find", "Busy").returncode != 0:
            fail("the window for the long computation was not shown")
        sent = time.monotonic()
        # The loop runs for 20 seconds of the clock, however fast the build.
        session.send("t0 = systime(1) & while systime(1) - t0 lt 20 do x = 1 & print, 'loop over', systime(1) - t0")
        if probe(display, "close", "Busy").returncode != 0 or probe(display, "gone", "Busy").returncode != 0:
            fail("the window closed during a long computation stayed")
        gone = time.monotonic() - sent
        took = float(session.expect("loop over", timeout=120).split()[2])
        if gone >= took:
            fail("the window went only after the loop (%.2f s, the loop took %.2f s)" % (gone, took))
        session.send("device, window_state=s & print, 'busy state', s[2]")
        if session.expect("busy state").split()[2] != "0":
            fail("the graphics window closed during the loop stayed open")

        expect_live_at_terminal_prompt(display, directory)

        # The server going away ends the presentation, not the session.
        session.send("window, 1 & plot, findgen(5) & print, 'shown'")
        session.expect("shown")
        if probe(display, "find", "Graphics 1").returncode != 0:
            fail("the second window was not shown")
        server.terminate()
        server.wait(timeout=TIMEOUT)
        session.send("plot, findgen(7) & print, 'still here', !d.window")
        if session.expect("still here").split()[2:] != ["1"]:
            fail("the session lost its window with the server")
        session.send("exit")
        session.process.stdin.close()
        if session.process.wait(timeout=TIMEOUT) != 0:
            fail("the host ended with status %d:\n%s" % (session.process.returncode, session.process.stdout.read().decode(errors="replace")[-20000:]))
    finally:
        finish(session, server, directory)


if __name__ == "__main__":
    main()
