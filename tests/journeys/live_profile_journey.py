#!/usr/bin/env python3
"""A person follows a line profile on live video: the camera's live window opened from the camera
list, Process > Profile... puts a line across the video and shows its curves, which move with the
video; Delete removes the line and empties the graph, a drag draws a new one; the live window is
closed while the profile stays open.

usage: live_profile_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import key, wait_for  # noqa: E402

# The first camera in the camera pane's list at its first layout.
CAMERA_ENTRY = (48, 104)
LINE = (255, 255, 0)
RED = (255, 0, 0)
GREEN = (0, 255, 0)
SCREEN = (1280, 900)


def count(colour, box):
    """Bounds and count of the pixels near a colour in box: every row (a line is one pixel high),
    every third column."""
    w, h, px = xdesk.screenshot()
    bx0, by0, bx1, by1 = box
    x0 = y0 = 1 << 30
    x1 = y1 = -1
    n = 0
    for y in range(max(0, by0), min(h, by1)):
        row = y * w * 3
        for x in range(max(0, bx0), min(w, bx1), 3):
            i = row + 3 * x
            if xdesk.near(px[i:i + 3], colour):
                n += 1
                x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
    return (x0, y0, x1, y1), n


def profile_box():
    ids = xdesk.windows("^Profile$")
    if not ids:
        return None
    x, y, w, h = xdesk.geometry(ids[-1])
    return (x, y, x + w, y + h)


def above(box):
    """The screen above the profile window, which opens in the bottom right corner of the video."""
    return (0, 0, SCREEN[0], SCREEN[1]) if box is None else (0, 0, SCREEN[0], box[1] - 4)


def line_on_video(min_width):
    """The profile line: a yellow row band across the video."""
    (x0, y0, x1, y1), n = count(LINE, above(profile_box()))
    return n > min_width // 3 and x1 - x0 >= min_width and (x0, y0, x1, y1)


def curves():
    box = profile_box()
    if box is None:
        return 0
    return count(RED, box)[1] + count(GREEN, box)[1]


def graph_picture():
    box = profile_box()
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = box
    return bytes(b for y in range(y0, y1, 2) for b in px[(y * w + x0) * 3:(y * w + x1) * 3])


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    try:
        desk.start_window_manager()
        with j.step("start with one camera and open its live window from the camera list"):
            main_window = xdesk.open_first_camera(desk, program, CAMERA_ENTRY)
        with j.step("Process > Profile... draws a line across the video and shows its curves"):
            xdesk.focus(main_window)
            key("alt+p")
            time.sleep(0.6)
            key("p")
            box = wait_for("the profile window", profile_box, 20)
            if box[1] < SCREEN[1] // 2:
                raise AssertionError("the profile window %r covers the middle of the video" % (box,))
            line = wait_for("the line across the video", lambda: line_on_video(200), 20)
            wait_for("the curves of the profile", lambda: curves() > 100, 20)
        with j.step("the curves follow the moving video"):
            first = graph_picture()
            wait_for("the graph redrawn for newer frames", lambda: graph_picture() != first, 20)
        with j.step("Delete removes the line and empties the graph"):
            xdesk.focus(main_window)
            # A click on the video away from the line gives it the keyboard.
            xdesk.click((line[0] + line[2]) // 2, line[1] - 60)
            key("Delete")
            wait_for("no line on the video", lambda: not line_on_video(50), 10)
            wait_for("an empty graph", lambda: curves() < 10, 10)
        with j.step("a drag on the video draws a new line and its profile"):
            y = line[1] - 150
            xdesk.drag(line[0] + 20, y, line[0] + 320, y)
            wait_for("the new line", lambda: line_on_video(250), 10)
            wait_for("its curves", lambda: curves() > 100, 10)
        with j.step("Window > Close All closes the live window; the profile keeps its last curves"):
            xdesk.focus(main_window)
            key("alt+w")
            time.sleep(0.6)
            # Close All is the first item.
            key("Return")
            wait_for("the live window gone", lambda: not line_on_video(50), 20)
            time.sleep(1)
            if curves() < 100:
                raise AssertionError("the profile lost its curves with the live window")
            kept = graph_picture()
            time.sleep(1)
            if graph_picture() != kept:
                raise AssertionError("the profile still changes without its live window")
        with j.step("the profile window hides with Escape and the program keeps running"):
            xdesk.focus(xdesk.windows("^Profile$")[-1])
            key("Escape")
            wait_for("the profile window hidden", lambda: profile_box() is None, 10)
            time.sleep(1)
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
