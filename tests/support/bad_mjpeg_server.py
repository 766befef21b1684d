#!/usr/bin/python3
# A camera for tests that stops giving pictures but not bytes: on 127.0.0.1 it sends a sound JPEG
# over plain TCP (an MJPEG stream) 40 times and then, without pause, JPEGs that claim 30000x30000 or
# height 0.
# Prints "ready PORT" once it listens; ends by itself after the given number of seconds.
import socket
import subprocess
import sys
import threading
import time

lifetime = float(sys.argv[1]) if len(sys.argv) > 1 else 30
good = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1",
                       "-f", "mjpeg", "-"], check=True, capture_output=True).stdout


def claiming(width, height):
    # The first start-of-frame segment (FFC0) carries the height, then the width.
    at = good.find(b"\xff\xc0")
    return good[:at + 5] + height.to_bytes(2, "big") + width.to_bytes(2, "big") + good[at + 9:]


bad = [claiming(30000, 30000), claiming(64, 0)]
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(4)
print("ready", server.getsockname()[1], flush=True)
end = time.monotonic() + lifetime


def serve(conn):
    try:
        conn.sendall(good * 40)  # enough for the stream to be probed
        n = 0
        while time.monotonic() < end:
            conn.sendall(bad[n % 2])  # as fast as it is taken: the reader never waits for bytes
            n += 1
    except OSError:
        pass
    conn.close()


server.settimeout(0.2)
while time.monotonic() < end:
    try:
        conn, _ = server.accept()
    except socket.timeout:
        continue
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
