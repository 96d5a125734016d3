"""The interrupt key at a terminal: the session runs under a pseudo-terminal,
a running program is interrupted with Ctrl-C and stops with the interrupt
notice, its variables intact, and .continue resumes it; Ctrl-C at the prompt
throws away the line being typed. Without a terminal the signal still ends
the run with a non-zero status."""
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

ORIEL = sys.argv[1]
TIMEOUT = 20.0


class Session:
    def __init__(self, directory):
        env = dict(os.environ, ORIEL_PATH=directory, TERM="dumb")
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(directory)
            os.execve(ORIEL, [ORIEL], env)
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


def terminal_session(directory):
    s = Session(directory)
    s.expect("> ")
    # A running program stops at its next statement; its state is kept.
    s.send("count = 0L & spin, count\n")
    s.expect("Compiled routine: SPIN.")
    time.sleep(0.5)
    s.send("\x03")
    s.expect("Interrupted at: SPIN")
    s.expect("> ")
    s.send("print, n gt 0, 'still here'\n")
    s.expect("1still here")
    s.expect("> ")
    # .continue resumes the loop where it stopped; the key stops it again.
    s.send(".continue\n")
    time.sleep(0.3)
    s.send("\x03")
    s.expect("Interrupted at: SPIN")
    s.expect("> ")
    s.send("retall\n")
    s.expect("> ")
    # A loop typed at the prompt stops too, and resumes from where it was.
    s.send("for i = 0L, 2000000000 do x = i\n")
    s.expect("x = i")
    time.sleep(0.5)
    s.send("\x03")
    s.expect("Interrupted at: $MAIN$")
    s.expect("> ")
    s.send("print, i gt 0 and i lt 2000000000\n")
    s.expect("1")
    s.expect("> ")
    # At the prompt the key throws away the line being typed.
    s.send("this is not a statement")
    s.expect("a statement")   # the editor has read it
    s.send("\x03")
    s.expect("^C")            # the editor has thrown the line away
    s.expect("> ")
    s.send("print, 6 * 7\n")
    out = s.expect("42")
    if "Syntax error" in out:
        raise AssertionError("the interrupted line was run:\n" + out)
    s.expect("> ")
    # A user callback of the interrupt signal is not involved here; the
    # session ends normally.
    status = s.finish()
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        raise AssertionError("the session ended with status %r" % status)


def batch_run(directory):
    run = subprocess.Popen([ORIEL], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           cwd=directory, env=dict(os.environ, ORIEL_PATH=directory))
    run.stdin.write(b"count = 0L & spin, count\n")
    run.stdin.flush()
    time.sleep(0.5)
    run.send_signal(signal.SIGINT)
    try:
        code = run.wait(TIMEOUT)
    except subprocess.TimeoutExpired:
        run.kill()
        raise AssertionError("a batch run went on after the interrupt signal")
    if code == 0:
        raise AssertionError("a batch run ended by the interrupt signal reported success")


def main():
    with tempfile.TemporaryDirectory() as directory:
        with open(os.path.join(directory, "spin.pro"), "w") as source:
            source.write("pro spin, n\n  while 1 do n = n + 1\nend\n")
        terminal_session(directory)
        batch_run(directory)
    print("interrupt key: ok")


main()
