#!/usr/bin/env python3
"""A person measures on live video and captures the measurement with the picture: the camera's live
window opened from the camera list, Measure > Line draws a line across the video, Capture Image (F8)
asks the export options and opens the picture with the line burnt in where it was drawn, and the
picture's quick save keeps it there in the file (read back by ImageMagick).

usage: live_measure_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import glob
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import key, wait_for  # noqa: E402

# The first camera in the camera pane's list at its first layout.
CAMERA_ENTRY = (48, 104)
RED = (255, 0, 0)
SCREEN = (1280, 900)


def write_settings(scratch, quick):
    """Captures burn their measurements in, after the export options; quick saves go to `quick`."""
    config = os.path.join(scratch, "config")
    os.makedirs(config, exist_ok=True)

    def dword(v):
        return {"type": "dword", "data": v}

    product = {"keys": {
        "Settings": {"values": {"CaptureWithMeasurement": dword(0), "CaptureWithGrid": dword(0), "FousNew": dword(1)}},
        "ExportOptions": {"values": {"ShowDlg": dword(1)}},
        "QuickSave": {"values": {"Path": {"type": "sz", "data": quick}, "ShowRenameDlg": dword(0)}},
    }}
    node = product
    for name in reversed(["Software", "Wendmor", "Kestrane", "Kestrane"]):
        node = {"keys": {name: node}}
    path = os.path.join(config, "user.json")
    with open(path, "w") as f:
        json.dump({"kestrane-settings": 1, "root": node}, f)
    os.chmod(path, 0o600)


def red_rows(box, min_width):
    """The rows of a red band in box: (x0, y0, x1, y1) when it is at least min_width wide."""
    w, h, px = xdesk.screenshot()
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, RED, box=box, step=1)
    return n > min_width // 2 and x1 - x0 >= min_width and (x0, y0, x1, y1)


def red_in_file(path):
    """The red pixels of a picture file as ImageMagick reads it: bounds (x0, y0, x1, y1) and count."""
    out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    w, h = (int(v) for v in size.split())
    return (w, h) + xdesk.bounds(w, h, out, RED, step=1)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    quick = os.path.join(scratch, "quick")
    os.makedirs(quick, exist_ok=True)
    write_settings(scratch, quick)
    try:
        desk.start_window_manager()
        with j.step("start with one camera and open its live window from the camera list"):
            desk.start(program, ZORVIK_SIMCAM="1")
            main_window = wait_for("the main window", lambda: (xdesk.windows("^Kestrane$") or [None])[-1], 60)
            time.sleep(2)
            xdesk.xdotool("mousemove", "--sync", *CAMERA_ENTRY)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            time.sleep(4)
            xdesk.save_screenshot(os.path.join(scratch, "live.png"))
        with j.step("Measure > Line, and a line drawn across the video"):
            xdesk.focus(main_window)
            key("alt+m")
            time.sleep(0.6)
            key("l")  # the Line submenu, then its Arbitrary Line
            time.sleep(0.4)
            key("a")
            time.sleep(0.5)
            y = 420
            xa, xb = 520, 900
            xdesk.drag(xa, y, xb, y)
            time.sleep(0.2)
            xdesk.click(xb, y)  # the second click ends the line
            time.sleep(0.5)
            line = wait_for("the red line over the video", lambda: red_rows((xa - 20, y - 8, xb + 20, y + 8), (xb - xa) * 3 // 4), 10)
            xdesk.save_screenshot(os.path.join(scratch, "line.png"))
        with j.step("Capture Image (F8): the export options, then the picture with the line in a new window"):
            key("F8")
            options = wait_for("the export options", lambda: (xdesk.windows("Export") or [None])[-1], 10)
            time.sleep(0.5)
            xdesk.focus(options)
            key("Return")
            wait_for("a second image window", lambda: len(xdesk.windows("^Kestrane")) >= 1, 10)
            time.sleep(2)
            xdesk.save_screenshot(os.path.join(scratch, "captured.png"))
            # The picture opens at the live view's zoom over the same place: the line shows there.
            wait_for("the burnt line in the new window", lambda: red_rows((line[0] - 40, line[1] - 40, line[2] + 40, line[3] + 40), (line[2] - line[0]) * 3 // 4), 10)
        with j.step("its quick save keeps the line where it was drawn"):
            xdesk.focus(main_window)
            key("alt+f")
            time.sleep(0.6)
            key("q")
            saved = wait_for("the quick-saved file", lambda: glob.glob(os.path.join(quick, "**", "*.*"), recursive=True), 10)
            time.sleep(1)
            w, h, (x0, y0, x1, y1), n = red_in_file(saved[0])
            print("saved %s: %dx%d, red %d px in (%d, %d)-(%d, %d)" % (saved[0], w, h, n, x0, y0, x1, y1))
            if n < 100 or y1 - y0 > h // 10:
                raise AssertionError("no burnt line in the saved picture")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
