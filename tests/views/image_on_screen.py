#!/usr/bin/env python3
"""Starts the program under the running X server with an image on its command line and checks, from
screenshots of the whole screen, that the image is shown upright: a red top half with a green square
in its top-left corner above a blue bottom half.

usage: image_on_screen.py <kestrane> <scratch folder>
"""
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from xdesk import bounds, screenshot  # noqa: E402

W, H, SQUARE = 400, 300, 60
RED, BLUE, GREEN = (255, 0, 0), (0, 0, 255), (0, 200, 0)


def write_png(path):
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            c = GREEN if x < SQUARE and y < SQUARE else (RED if y < H // 2 else BLUE)
            rows.extend(c)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows))) + chunk(b"IEND", b""))


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    runtime = os.path.join(scratch, "run")
    os.makedirs(runtime, mode=0o700)
    image = os.path.join(scratch, "upright.png")
    write_png(image)
    env = dict(os.environ, KESTRANE_CONFIG_DIR=os.path.join(scratch, "config"),
               XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([program, image], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    verdict = "the image never appeared"
    try:
        deadline = time.time() + 40
        while time.time() < deadline:
            time.sleep(1)
            if proc.poll() is not None:
                verdict = "the program ended early: " + proc.stdout.read().decode(errors="replace")
                break
            w, h, px = screenshot()
            (rx0, ry0, rx1, ry1), nred = bounds(w, h, px, RED)
            (bx0, by0, bx1, by1), nblue = bounds(w, h, px, BLUE)
            (gx0, gy0, gx1, gy1), ngreen = bounds(w, h, px, GREEN)
            if min(nred, nblue, ngreen) < 50:
                continue
            upright = ry1 <= by0 + 2 and gy0 <= ry0 + 2 and gx0 <= rx0 + 2 and abs(rx0 - bx0) <= 2
            # Red and blue halves are alike in size; the square is a fifth of the width.
            wide = (rx1 - rx0) > 0 and abs((ry1 - ry0) - (by1 - by0)) <= max(4, (ry1 - ry0) // 10)
            if upright and wide:
                verdict = ""
                break
            verdict = "the image is not shown upright (red %s, blue %s, green %s)" % (
                (rx0, ry0, rx1, ry1), (bx0, by0, bx1, by1), (gx0, gy0, gx1, gy1))
        if verdict:
            subprocess.run(["import", "-window", "root", os.path.join(scratch, "failed.png")])
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
    if verdict:
        print("FAIL:", verdict, "- screenshot in", os.path.join(scratch, "failed.png"))
        print(proc.stdout.read().decode(errors="replace"))
        return 1
    print("image shown upright")
    return 0


if __name__ == "__main__":
    sys.exit(main())
