"""A session of the host under a pseudo-terminal, for the host's tests:
keys are sent as a user types them and the output is read until an
expected text appears."""
import os
import pty
import select
import signal
import time

TIMEOUT = 20.0


class Session:
    def __init__(self, oriel, directory, **variables):
        env = dict(os.environ, ORIEL_PATH=directory, TERM="dumb", **variables)
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            os.execve(oriel, [oriel], env)
        self.seen = b""

    def send(self, text):
        os.write(self.fd, text.encode())

    def expect(self, text):
        """Reads until text appears after what was matched before."""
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
