#!/usr/bin/env python3
"""A person draws with tools of the Measure menu's submenus and puts an object under another: a long
vertical and a short horizontal line from Measure > Line, then Layer > Arrangement > Bottom with the
horizontal line selected; the measurement list, exported to a workbook, now starts with it.

usage: arrange_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from measure_journey import W, fake_opener, grey_box, pane_buttons, read_workbook, red_in, write_tiff16  # noqa: E402
from xdesk import key, wait_for  # noqa: E402


def two_clicks(x0, y0, x1, y1):
    """A two-point object: a click at its start, the mouse along to its end, a click there."""
    xdesk.drag(x0, y0, x1, y1)
    time.sleep(0.2)
    xdesk.click(x1, y1)
    time.sleep(0.3)


def menu(*keys):
    key(keys[0])
    for k in keys[1:]:
        time.sleep(0.5)
        key(k)
    time.sleep(0.5)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, "slide.tif")
    write_tiff16(image)
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    bindir, opened = fake_opener(scratch)
    try:
        desk.start_window_manager()
        with j.step("open an image from the command line and fit it to the window"):
            desk.start(program, image, TMPDIR=tmp, PATH=bindir + os.pathsep + os.environ["PATH"])
            first = wait_for("the image on screen", grey_box, 60)
            menu("alt+v", "e")
            x0, y0, x1, y1 = wait_for("a larger image", lambda: (b := grey_box()) and b[2] - b[0] > first[2] - first[0] + 40 and b, 20)
            scale = (x1 - x0) / W
        with j.step("Measure > Line > Vertical Line, a long line down the image"):
            menu("alt+m", "l", "v")
            xv = x0 + (x1 - x0) // 4
            ya, yb = y0 + (y1 - y0) // 8, y1 - (y1 - y0) // 8
            two_clicks(xv, ya, xv, yb)
            long_line = (yb - ya) / scale
            # One pixel wide at this zoom: red down most of the way from ya to yb in the column.
            wait_for("the vertical line", lambda: (b := red_in((xv - 6, y0, xv + 6, y1), 0)) and
                     b[3] - b[1] >= 3 * (yb - ya) // 4, 10)
        with j.step("Measure > Line > Horizontal Line, a short line across the image"):
            menu("alt+m", "l", "h")
            ym = (y0 + y1) // 2
            xa, xb = x0 + (x1 - x0) // 2, x0 + 5 * (x1 - x0) // 8
            two_clicks(xa, ym, xb, ym)
            short_line = (xb - xa) / scale
            wait_for("the horizontal line", lambda: red_in((xa - 4, ym - 12, xb + 4, ym + 12), (xb - xa) // 2), 10)
        with j.step("Layer > Arrangement > Bottom puts the selected horizontal line first"):
            menu("alt+l", "g", "b")
            time.sleep(0.5)
        with j.step("View > Measurement Sheet, the list exported: the horizontal line leads"):
            menu("alt+v", "s")
            time.sleep(1.5)
            buttons = wait_for("the sheet's toolbar", lambda: len(b := pane_buttons()) >= 3 and b, 10)
            xdesk.click(*buttons[1])
            book = wait_for("the workbook handed to the desktop", lambda: os.path.exists(opened) and
                            open(opened).read().split(), 20)[-1]
            rows = read_workbook(book)
            col = next(i for i, t in enumerate(rows[0]) if t.startswith("Length"))
            lengths = [float(r[col]) for r in rows[1:3]]
            expect = [short_line, long_line]
            if len(lengths) != 2 or any(abs(a - b) > 0.1 * b for a, b in zip(lengths, expect)):
                raise AssertionError("lengths %r in the workbook, expected about %r (%r)" % (lengths, expect, rows[:3]))
            print("rows after Bottom: %r (expected about %r)" % (lengths, expect))
            if not desk.running():
                raise AssertionError("the program ended")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
