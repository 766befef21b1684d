#!/usr/bin/env python3
"""Starts the program under the running X server with the simulated camera, opens the camera from
the camera list with a double click and checks from two screenshots that live frames are on screen
and moving.

usage: live_on_screen.py <kestrane> <scratch folder>
"""
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from xdesk import save_screenshot, screenshot  # noqa: E402


def pixel(w, px, x, y):
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])


def camera_list_row(w, h, px):
    """The first row of the camera list: the top of the white list area on the left of the screen."""
    xs = range(0, min(w, 420), 2)
    for y in range(40, h // 2):
        run = sum(1 for x in xs if pixel(w, px, x, y) == (255, 255, 255))
        if run > 60:
            whites = [x for x in xs if pixel(w, px, x, y) == (255, 255, 255)]
            return whites[0] + 40, y + 9
    return None


def video_area_stats(w, h, px, x0):
    """Distinct colours (coarse) in the part of the screen right of the panes."""
    colours = set()
    for y in range(80, h - 60, 6):
        for x in range(x0, w - 10, 6):
            r, g, b = pixel(w, px, x, y)
            colours.add((r >> 4, g >> 4, b >> 4))
    return len(colours)


def changed(w, h, a, b, x0):
    n = 0
    for y in range(80, h - 60, 4):
        for x in range(x0, w - 10, 4):
            if max(abs(p - q) for p, q in zip(pixel(w, a, x, y), pixel(w, b, x, y))) > 24:
                n += 1
    return n


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    runtime = os.path.join(scratch, "run")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ, KESTRANE_CONFIG_DIR=os.path.join(scratch, "config"),
               XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_RUNTIME_DIR=runtime, QT_QPA_PLATFORM="xcb",
               ZORVIK_SIMCAM="1")
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    verdict = "the camera list never showed the camera"
    try:
        deadline = time.time() + 30
        row = None
        while time.time() < deadline and row is None:
            time.sleep(1)
            if proc.poll() is not None:
                verdict = "the program ended early"
                break
            w, h, px = screenshot()
            row = camera_list_row(w, h, px)
        if row:
            subprocess.run(["xdotool", "mousemove", str(row[0]), str(row[1]), "click", "--repeat", "2", "--delay", "80", "1"],
                           check=True)
            verdict = "no live frames appeared"
            x0 = 440
            deadline = time.time() + 30
            while time.time() < deadline:
                time.sleep(1.5)
                if proc.poll() is not None:
                    verdict = "the program ended after the camera was opened"
                    break
                w, h, first = screenshot()
                if video_area_stats(w, h, first, x0) < 40:
                    continue
                time.sleep(1.0)
                _, _, second = screenshot()
                moved = changed(w, h, first, second, x0)
                if moved > 200:
                    verdict = ""
                    break
                verdict = "the live picture does not move (%d changed samples)" % moved
        if verdict:
            save_screenshot(os.path.join(scratch, "failed.png"))
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(15)
            except subprocess.TimeoutExpired:
                proc.kill()
                verdict = verdict or "the program did not end when asked"
    if verdict:
        print("FAIL:", verdict, "- screenshot in", os.path.join(scratch, "failed.png"))
        print(proc.stdout.read().decode(errors="replace"))
        return 1
    print("live frames shown and moving")
    return 0


if __name__ == "__main__":
    sys.exit(main())
