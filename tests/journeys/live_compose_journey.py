#!/usr/bin/env python3
"""A person composes from the live video: Process > Extended Depth of Field fuses the live frames in
a window of its own (the live frame in an inset), the same command stops it keeping the picture,
which is saved as TIFF; then Process > Stitch on the video window stitches the live frames into a
panorama (the live frame framed in green on the canvas), stopped and saved the same way.

usage: live_compose_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import differs, key, spread, type_text, wait_for  # noqa: E402

CAMERA_ENTRY = (48, 104)
# The video window's tab, the first of the tab area: its row, and a place in it from the image
# view's left edge (the tab area starts a ruler's width left of it).
VIDEO_TAB_ROW, VIDEO_TAB_FROM_VIEW = 93, 40
# The picture area right of the image view's left edge (found once the live window shows, as the
# camera pane beside it changes too), below the rulers and the tabs.
PICTURE_TOP, PICTURE_RIGHT, PICTURE_BOTTOM = 135, 1270, 870
PICTURE = None
FRAME_GREEN = (0, 255, 0)
SIM_W, SIM_H = 2592, 1944


def picture():
    """A coarse sample of the picture area."""
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = PICTURE
    out = []
    for y in range(y0, y1, 19):
        row = y * w * 3
        for x in range(x0, x1, 13):
            out.extend(px[row + 3 * x:row + 3 * x + 3])
    return out


def moving(seconds=6):
    """True once the picture area changes between two looks a second apart."""
    deadline = time.time() + seconds
    before = picture()
    while time.time() < deadline:
        time.sleep(1)
        now = picture()
        if differs(before, now) > 1:
            return True
        before = now
    return False


def green_frame():
    w, h, px = xdesk.screenshot()
    box, n = xdesk.bounds(w, h, px, FRAME_GREEN, PICTURE, step=3)
    return box if n > 100 else None


def menu_command(menu_key, item_key):
    key(menu_key)
    time.sleep(0.7)
    key(item_key)


def save_tiff(path):
    menu_command("alt+f", "a")
    dlg = xdesk.wait_window("^Save As$", 15)
    xdesk.focus(dlg)
    time.sleep(0.5)
    type_text(path)
    key("Return")
    wait_for("%s written" % os.path.basename(path), lambda: os.path.exists(path) and os.path.getsize(path) > 1 << 20,
             30)
    wait_for("the Save As dialog gone", lambda: not xdesk.windows("^Save As$"), 10)
    time.sleep(1)
    r = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True, text=True)
    parts = r.stdout.split()
    if r.returncode != 0 or len(parts) != 3 or parts[0] != "TIFF":
        raise AssertionError("%s reads as %r %s" % (path, r.stdout, r.stderr[-200:]))
    return int(parts[1]), int(parts[2])


def main():
    global PICTURE
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    fused = os.path.join(scratch, "fused.tif")
    panorama = os.path.join(scratch, "panorama.tif")
    try:
        desk.start_window_manager()
        with j.step("start with one camera and open its live window from the camera list"):
            desk.start(program, ZORVIK_SIMCAM="1")
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            time.sleep(2)
            xdesk.xdotool("mousemove", "--sync", *CAMERA_ENTRY)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            edge = wait_for("the live view's left edge", xdesk.view_left, 40)
            PICTURE = (edge, PICTURE_TOP, PICTURE_RIGHT, PICTURE_BOTTOM)
            wait_for("live frames on screen", lambda: spread(picture()) > 20 and moving(), 40)
        with j.step("Process > Extended Depth of Field: the live frames fused as they come"):
            menu_command("alt+p", "e")
            time.sleep(3)
            if not moving(10):
                raise AssertionError("the live depth of field window does not follow the camera")
            if spread(picture()) < 20:
                raise AssertionError("no fused picture on screen")
        with j.step("the same command stops it: the picture stays still, and is saved as TIFF"):
            menu_command("alt+p", "e")
            # A slow build takes a while to reach the command; once stopped, it stays still.
            wait_for("the picture to stand still after the stop", lambda: not moving(4), 40)
            if moving(4):
                raise AssertionError("the picture moves again after the stop")
            size = save_tiff(fused)
            if size != (SIM_W, SIM_H):
                raise AssertionError("the fused picture is %dx%d" % size)
        with j.step("back on the video window, Process > Stitch: the live frame framed in green"):
            xdesk.click(edge + VIDEO_TAB_FROM_VIEW, VIDEO_TAB_ROW)
            time.sleep(1)
            menu_command("alt+p", "t")
            box = wait_for("the live frame's green frame on the canvas", green_frame, 20)
            print("live frame on the canvas at", box)
            time.sleep(4)  # the scene drifts: the canvas grows
        with j.step("the same command stops it: the panorama, wider than a frame, saved as TIFF"):
            menu_command("alt+p", "t")
            wait_for("the green frame gone", lambda: green_frame() is None, 10)
            w, h = save_tiff(panorama)
            print("panorama %dx%d" % (w, h))
            if w <= SIM_W or not SIM_H * 0.9 <= h <= SIM_H * 1.1:
                raise AssertionError("the panorama is %dx%d" % (w, h))
            if not desk.running():
                raise AssertionError("the program ended")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
