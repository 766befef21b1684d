#!/usr/bin/env python3
"""A person calibrates an image: Measure > Calibrate... shows a red line across the image, the
length it stands for is typed, OK keeps the magnification in the list file; then the measurement
options open from the Measure menu.

usage: calibration_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import glob
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_solid_png  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

W, H = 320, 240
GREEN = (30, 150, 60)
RED = (255, 0, 0)


def write_green(path):
    write_solid_png(path, W, H, GREEN)


def green_shown():
    w, h, px = xdesk.screenshot()
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, GREEN, step=4)
    return n > 500 and x1 - x0 >= W - 20 and (x0, y0, x1, y1)


def red_line(box):
    """The calibration line: red pixels in one row band across most of the image."""
    w, h, px = xdesk.screenshot()
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, RED, box=box, step=1)
    return n > 100 and x1 - x0 > W // 2 and (x0, y0, x1, y1)


def magnifications(scratch):
    """(name, resolution, unit) of the used entries of the magnification file the program wrote."""
    files = glob.glob(os.path.join(scratch, "data", "**", "*.magn"), recursive=True)
    if not files:
        return None
    data = open(files[0], "rb").read()
    out = []
    for i in range(1024):
        rec = data[i * 104:(i + 1) * 104]
        name = rec[:64].decode("utf-16-le").split("\0")[0]
        if not name:
            break
        out.append((name, struct.unpack("<d", rec[64:72])[0], rec[72:104].decode("utf-16-le").split("\0")[0]))
    return out


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, "green.png")
    write_green(image)
    try:
        desk.start_window_manager()
        with j.step("start with an image named on the command line"):
            desk.start(program, image)
            box = wait_for("the image on screen", green_shown, 60)
        with j.step("Measure > Calibrate... draws the line over the image"):
            key("alt+m")
            time.sleep(0.6)
            key("b")
            wait_for("the calibration dialog", lambda: xdesk.windows("^Calibrate$"))
            line = wait_for("the red line across the image", lambda: red_line(box), 20)
            pixels = line[2] - line[0]
        with j.step("a magnification and the length the line stands for"):
            focus = xdesk.windows("^Calibrate$")[-1]
            xdesk.focus(focus)
            key("alt+m")
            type_text("40")
            key("alt+l")
            type_text("100")
            key("Return")
            entries = wait_for("the magnification file", lambda: magnifications(scratch), 20)
            name, resolution, unit = entries[0]
            # The line runs from 10 % to 90 % of the whole visible image: 256 pixels for 100 micrometres.
            if name != "40X" or abs(resolution - 256 / 100 * 1e6) > 1 or unit != "\u00b5m":
                raise AssertionError("stored %r" % (entries,))
            # The line spans about 80 % of the image: its length over 100 units, in pixels per metre.
            print("stored %s: %.1f pixels per metre in %s (line about %d screen pixels)" % (name, resolution, unit,
                                                                                            pixels))
            wait_for("the dialog gone", lambda: not xdesk.windows("^Calibrate$"), 10)
        with j.step("Measure > Measurement Options... opens the sheet"):
            key("alt+m")
            time.sleep(0.6)
            key("m")
            wait_for("the options sheet", lambda: xdesk.windows("^Measurement$"), 20)
            xdesk.save_screenshot(os.path.join(scratch, "options.png"))
            key("Escape")
            wait_for("the sheet gone", lambda: not xdesk.windows("^Measurement$"), 10)
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
