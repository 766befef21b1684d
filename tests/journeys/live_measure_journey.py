#!/usr/bin/env python3
"""A person measures on live video and captures the measurement with the picture: the camera's live
window opened from the camera list, Measure > Line draws a line across the video, Capture Image (F8)
asks the export options and opens the picture with the line burnt in where it was drawn, and the
picture saved as PNG keeps it there (read back by ImageMagick).

usage: live_measure_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import VIEW_TOP, WORKSPACE, key, wait_for  # noqa: E402

# The first camera in the camera pane's list at its first layout.
CAMERA_ENTRY = (48, 104)
RED = (255, 0, 0)
SCREEN = (1280, 900)


def write_settings(scratch):
    """Captures burn their measurements in, after the export options."""
    config = os.path.join(scratch, "config")
    os.makedirs(config, exist_ok=True)

    def dword(v):
        return {"type": "dword", "data": v}

    product = {"keys": {
        "Settings": {"values": {"CaptureWithMeasurement": dword(0), "CaptureWithGrid": dword(0), "FousNew": dword(1)}},
        "ExportOptions": {"values": {"ShowDlg": dword(1)}},
    }}
    node = product
    for name in reversed(["Software", "Wendmor", "Kestrane", "Kestrane"]):
        node = {"keys": {name: node}}
    path = os.path.join(config, "user.json")
    with open(path, "w") as f:
        json.dump({"kestrane-settings": 1, "root": node}, f)
    os.chmod(path, 0o600)


def reddest_row(w, h, px, box):
    """The row of box with the most red pixels: a line's, not its label's."""
    x0, y0, x1, y1 = box
    best, row = 0, None
    for y in range(max(0, y0), min(h, y1)):
        n = sum(1 for x in range(max(0, x0), min(w, x1)) if xdesk.near(px[(y * w + x) * 3:(y * w + x) * 3 + 3], RED))
        if n > best:
            best, row = n, y
    return row


def red_rows(box, min_width):
    """The rows of a red band in box: (x0, y0, x1, y1) when it is at least min_width wide."""
    w, h, px = xdesk.screenshot()
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, RED, box=box, step=1)
    return n > min_width // 2 and x1 - x0 >= min_width and (x0, y0, x1, y1)


def red_count(box):
    w, h, px = xdesk.screenshot()
    return xdesk.bounds(w, h, px, RED, box=box, step=1)[1]


def video_extent():
    """The video's left and right edges and its top row on the screen: where the view's grey
    workspace around it ends (right of the vertical ruler, below the horizontal one)."""
    shot = xdesk.screenshot()
    w, h, px = shot

    def grey(x, y):
        i = (y * w + x) * 3
        return xdesk.near(px[i:i + 3], WORKSPACE, 6)

    row = 200
    start = xdesk.view_left(shot)
    if start is None:
        return None
    inside = [x for x in range(start, w - 4) if not grey(x, row)]
    if not inside:
        return None
    x0, x1 = inside[0], inside[-1]
    column = (x0 + x1) // 2
    top = next((y for y in range(VIEW_TOP, h) if not grey(column, y)), None)
    return top is not None and (x0, top, x1)


def red_in_file(path):
    """The red pixels of a picture file as ImageMagick reads it: its size, their bounds
    (x0, y0, x1, y1) and count, and the row with the most of them."""
    out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    w, h = (int(v) for v in size.split())
    box, n = xdesk.bounds(w, h, out, RED, step=1)
    return w, h, box, n, reddest_row(w, h, out, box)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    write_settings(scratch)
    try:
        desk.start_window_manager()
        with j.step("start with one camera and open its live window from the camera list"):
            main_window = xdesk.open_first_camera(desk, program, CAMERA_ENTRY)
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
            video = wait_for("the video's edges", video_extent, 10)
            sw, sh, spx = xdesk.screenshot()
            line_row = reddest_row(sw, sh, spx, (xa, y - 8, xb, y + 8))
            xdesk.save_screenshot(os.path.join(scratch, "line.png"))
        with j.step("Capture Image (F8): the export options, then the picture with the line in a new window"):
            key("F8")
            options = wait_for("the export options", lambda: (xdesk.windows("Export") or [None])[-1], 10)
            time.sleep(0.5)
            xdesk.focus(options)
            key("Return")
            wait_for("a second image window", lambda: len(xdesk.windows("^Kestrane")) >= 1, 10)
            time.sleep(2)
            xdesk.save_screenshot(os.path.join(scratch, "new-window.png"))
            # The picture opens at the live view's zoom over the same place: the burnt line and its
            # label show there (the one-pixel line thins at this zoom, the label stays red).
            wait_for("the burnt line in the new window", lambda: red_count((line[0] - 10, line[1] - 30, line[2] + 10, line[3] + 30)) > 40, 10)
        with j.step("File > Save As... as PNG keeps the line where it was drawn"):
            target = os.path.join(scratch, "captured.png")
            xdesk.focus(main_window)
            xdesk.save_as(target, "the PNG written")
            time.sleep(1)
            saved = [target]
            w, h, (x0, y0, x1, y1), n, row = red_in_file(target)
            # Where the line was drawn, in the picture's pixels: screen offsets from the video's
            # corner through the live zoom.
            scale = w / (video[2] - video[0] + 1)
            want = ((line[0] - video[0]) * scale, (line_row - video[1]) * scale, (line[2] - video[0]) * scale)
            print("saved %s: %dx%d, red %d px in (%d, %d)-(%d, %d), line on row %d; drawn from (%d, %d) to x %d" %
                  ((os.path.basename(target), w, h, n, x0, y0, x1, y1, row) + tuple(int(v) for v in want)))
            slack = 3 * scale  # a screen pixel and a half either way
            if n < (want[2] - want[0]) // 2:
                raise AssertionError("no burnt line in the saved picture")
            if abs(x0 - want[0]) > slack or abs(x1 - want[2]) > slack:
                raise AssertionError("the burnt line's ends are not where it was drawn")
            if abs(row - want[1]) > slack:
                raise AssertionError("the burnt line is not on the row it was drawn on")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
