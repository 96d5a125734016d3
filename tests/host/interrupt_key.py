"""The interrupt key at a terminal: the session runs under a pseudo-terminal,
a running program is interrupted with Ctrl-C and stops with the interrupt
notice, its variables intact, and .continue resumes it; Ctrl-C at the prompt
throws away the line being typed. Without a terminal the signal still ends
the run with a non-zero status."""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_session import TIMEOUT, Session  # noqa: E402

ORIEL = sys.argv[1]


def cpu_seconds(pid):
    """The processor time a process has used, user and system."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def terminal_session(directory):
    s = Session(ORIEL, directory)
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
    # A wait for widget events (which blocks, never spinning) ends too; the
    # widgets stay.
    s.send("b = widget_base() & widget_control, b, /realize & ev = widget_event(b)\n")
    time.sleep(0.5)
    before = cpu_seconds(s.pid)
    time.sleep(1.0)
    spent = cpu_seconds(s.pid) - before
    if spent > 0.5:
        raise AssertionError("the widget event wait spun (%.2f s of processor time in 1 s)" % spent)
    s.send("\x03")
    s.expect("> ")
    s.send("print, 'base', widget_info(b, /valid_id)\n")
    s.expect("base           1")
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
