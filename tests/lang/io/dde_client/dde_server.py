"""A stand-in DDE server for the tests: offers services as Unix-domain
sockets in a directory and logs every conversation opened and closed."""
import os
import socket
import sys
import threading
import time

directory, log_name = sys.argv[1], sys.argv[2]
lock = threading.Lock()
BIG = "".join("line %05d of a long reply\n" % i for i in range(3000))   # 78000 characters
ITEMS = {
    ("System", "Topics"): "System\tData",
    ("System", "SysItems"): "Topics\tSysItems",
    ("Data", "greeting"): "hello from %s",
    ("Data", "big"): BIG,
}


def log(text):
    with lock, open(log_name, "a") as f:
        f.write(text + "\n")


def serve(service, conn):
    f = conn.makefile("rb")
    topic = None
    try:
        first = f.readline().decode().rstrip("\n")
        if not first.startswith("CONNECT "):
            return
        topic = first[8:]
        if topic not in ("System", "Data") or (service == "Quiet" and topic == "Data"):
            conn.sendall(b"NO\n")
            return
        log("open %s %s" % (service, topic))
        conn.sendall(b"OK\n")
        while True:
            line = f.readline().decode()
            if not line or line == "DISCONNECT\n":
                break
            if line.startswith("REQUEST "):
                item = line[8:].rstrip("\n")
                if item == "slow":
                    time.sleep(1.5)
                text = ITEMS.get((topic, item))
                if text is None:
                    conn.sendall(b"NOTPROCESSED\n")
                else:
                    data = (text % service if "%s" in text else text).encode()
                    conn.sendall(b"DATA %d\n" % len(data) + data)
            elif line.startswith("EXECUTE "):
                command = f.read(int(line[8:])).decode()
                log("execute %s %s" % (service, command))
                conn.sendall(b"OK\n" if command != "refuse" else b"NOTPROCESSED\n")
    finally:
        if topic is not None:
            log("close %s" % service)
        conn.close()


def listen(service):
    path = os.path.join(directory, service)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(8)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(service, conn), daemon=True).start()


os.makedirs(directory, exist_ok=True)
for name in ("Alpha", "Beta", "Quiet"):
    threading.Thread(target=listen, args=(name,), daemon=True).start()
time.sleep(0.3)
open(os.path.join(directory, "..", "dde_ready"), "w").close()
time.sleep(120)
