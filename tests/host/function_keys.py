"""Function keys at the prompt of a terminal session: a key's text goes in
at the cursor; a key that terminates ends the line there; one without echo
runs its text without showing it and keeps what was being typed; a key
with no definition changes nothing. The session runs under a
pseudo-terminal with a configuration directory of its own."""
import os
import pty
import select
import signal
import sys
import tempfile
import time

ORIEL = sys.argv[1]
TIMEOUT = 20.0
F2, F3, F4, F9 = "\x1bOQ", "\x1bOR", "\x1bOS", "\x1b[20~"


class Session:
    def __init__(self, directory):
        env = dict(os.environ, ORIEL_PATH=directory, TERM="dumb", XDG_CONFIG_HOME=directory)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            os.execve(ORIEL, [ORIEL], env)
        self.seen = b""

    def send(self, text):
        os.write(self.fd, text.encode())

    def expect(self, text):
        want = text.encode()
        deadline = time.time() + TIMEOUT
        while want not in self.seen:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("no %r in the session's output:\n%s" % (text, self.seen.decode(errors="replace")))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise AssertionError("the session ended before %r:\n%s" % (text, self.seen.decode(errors="replace")))
                self.seen += chunk
        at = self.seen.index(want) + len(want)
        before = self.seen[:at]
        self.seen = self.seen[at:]
        return before.decode(errors="replace")

    def finish(self):
        self.send("exit\n")
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return status
            try:
                select.select([self.fd], [], [], 0.1)
                os.read(self.fd, 4096)
            except OSError:
                pass
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError("the session did not end")


def main():
    with tempfile.TemporaryDirectory() as directory:
        s = Session(directory)
        s.expect("> ")
        s.send("define_key, 'F2', 'print, 6 * 7', /terminate\n")
        s.expect("> ")
        s.send("define_key, 'F3', ' + 100'\n")
        s.expect("> ")
        s.send("define_key, 'F4', 'print, 1000 + 1', /terminate, /noecho\n")
        s.expect("> ")
        # A terminating key runs its text as the line.
        s.send(F2)
        s.expect("42")
        s.expect("> ")
        # A key that does not terminate puts its text in at the cursor.
        s.send("print, 5" + F3 + "\n")
        s.expect("105")
        s.expect("> ")
        # A key without echo runs its text; the line being typed stays.
        s.send("print, 'ty")
        s.expect("'ty")
        s.send(F4)
        out = s.expect("1001")
        if "print, 1000" in out:
            raise AssertionError("the key without echo showed its text:\n" + out)
        s.send("ped'\n")
        s.expect("typed")
        s.expect("> ")
        # A key with no definition does nothing to the line.
        s.send("print, 7" + F9 + "\n")
        s.expect("7")
        s.expect("> ")
        status = s.finish()
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            raise AssertionError("the session ended with status %r" % status)
    print("function keys: ok")


main()
