#!/usr/bin/python3
# Stands for another user's program in the single-instance tests (run under another user id):
# holds the given lock files, listens on the given local sockets and writes what it is sent to a file.
#   foreign_listener.py RECEIVED SECONDS [--folder DIR] [--lock FILE]... [--socket PATH]...
# --folder makes DIR (open to everyone) first. Prints "ready" once it listens; ends after SECONDS.
import fcntl
import os
import select
import socket
import sys
import time

received, seconds = sys.argv[1], float(sys.argv[2])
locks, listeners = [], []
args = sys.argv[3:]
for flag, value in zip(args[::2], args[1::2]):
    if flag == "--folder":
        os.makedirs(value, exist_ok=True)
        os.chmod(value, 0o777)
    elif flag == "--lock":
        f = open(value, "a")
        os.chmod(value, 0o666)
        fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        locks.append(f)
    elif flag == "--socket":
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.bind(value)
        os.chmod(value, 0o777)
        s.listen(8)
        listeners.append(s)
with open(received, "wb"):
    pass
print("ready", flush=True)
end = time.monotonic() + seconds
peers = []
while time.monotonic() < end:
    ready, _, _ = select.select(listeners + peers, [], [], 0.1)
    for r in ready:
        if r in listeners:
            peers.append(r.accept()[0])
            continue
        data = r.recv(65536)
        if not data:
            peers.remove(r)
            r.close()
        with open(received, "ab") as out:
            out.write(data)
