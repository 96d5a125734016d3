"""Starts the stand-in DDE server before the run and checks afterwards that
every conversation the client opened was closed."""
import os
import signal
import subprocess
import sys
import time

if sys.argv[1] == "prepare":
    server = subprocess.Popen([sys.executable, "dde_server.py", "exchange", "conversations.log"],
                              start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    open("server.pid", "w").write(str(server.pid))
    for _ in range(100):
        if os.path.exists("dde_ready"):
            break
        time.sleep(0.05)
    else:
        sys.exit("the DDE server did not start")
else:
    # the server notices a conversation the client gave up on once its
    # late answer is sent
    for _ in range(60):
        opened = closed = 0
        executed = []
        for line in open("conversations.log"):
            word = line.split()[0]
            opened += word == "open"
            closed += word == "close"
            if word == "execute":
                executed.append(line.split(None, 1)[1].strip())
        if opened == closed:
            break
        time.sleep(0.05)
    os.kill(int(open("server.pid").read()), signal.SIGTERM)
    if opened == 0 or opened != closed:
        sys.exit("conversations opened %d, closed %d" % (opened, closed))
    if executed != ["Beta open the file", "Alpha refuse"]:
        sys.exit("executed: %r" % executed)
