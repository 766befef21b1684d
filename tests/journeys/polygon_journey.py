#!/usr/bin/env python3
"""A person draws a polygon and ends it with a double click on its last vertex: the figure is done
(the mouse moved away drags no edge after it), and the measurement sheet's CSV export holds one row
for it, with the row number and the triangle's own area, read back as UTF-8.

usage: polygon_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import csv
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_solid_png  # noqa: E402
from measure_journey import pane_buttons  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

W, H = 400, 300
MAGENTA = (200, 40, 160)  # unlike anything else in the window
PEN = (0, 128, 80)  # the polygon's default line colour


def image_box():
    w, h, px = xdesk.screenshot()
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, MAGENTA, box=(0, 130, w, h - 40), step=2)
    return n > 2000 and (x0, y0, x1 + 1, y1 + 1)


def pen_near(x, y, r=4):
    w, h, px = xdesk.screenshot()
    _, n = xdesk.bounds(w, h, px, PEN, box=(x - r, y - r, x + r + 1, y + r + 1), step=1)
    return n > 0


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, "plain.png")
    write_solid_png(image, W, H, MAGENTA)
    exported = os.path.join(scratch, "polygon.csv")
    try:
        desk.start_window_manager()
        with j.step("open a plain image from the command line"):
            desk.start(program, image)
            x0, y0, x1, y1 = wait_for("the image on screen", image_box, 60)
            scale = (x1 - x0) / W  # screen pixels per image pixel
            time.sleep(2)  # the panes are made after the first paint
        with j.step("Measure > Polygon: two clicks, then a double click on the third vertex"):
            key("alt+m")
            time.sleep(0.6)
            key("y")
            time.sleep(0.5)
            corners = [(x0 + (x1 - x0) // 5, y0 + (y1 - y0) // 5), (x0 + 4 * (x1 - x0) // 5, y0 + (y1 - y0) // 5),
                       (x0 + 4 * (x1 - x0) // 5, y0 + 4 * (y1 - y0) // 5)]
            for cx, cy in corners[:2]:
                xdesk.click(cx, cy)
                time.sleep(0.5)
            xdesk.move(*corners[2])
            time.sleep(0.2)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            time.sleep(0.5)
        with j.step("the figure is closed and done: moving away drags no edge"):
            (ax, ay), (bx, by), (cx, cy) = corners
            wait_for("the closing edge", lambda: pen_near((cx + ax) // 2, (cy + ay) // 2), 10)
            away = (x0 + (x1 - x0) // 5, y0 + 4 * (y1 - y0) // 5)
            xdesk.move(*away)
            time.sleep(0.8)
            if pen_near((cx + away[0]) // 2, (cy + away[1]) // 2):
                raise AssertionError("an edge still follows the mouse: the polygon was not ended")
            xdesk.save_screenshot(os.path.join(scratch, "polygon.png"))
        with j.step("View > Measurement Sheet, Export to CSV"):
            key("alt+v")
            time.sleep(0.6)
            key("s")
            time.sleep(1.5)
            buttons = wait_for("the sheet's toolbar", lambda: len(b := pane_buttons()) >= 4 and b, 10)
            before = set(xdesk.windows("."))
            xdesk.click(*buttons[2])  # after Show as Web Page and Export to Spreadsheet
            dialog = wait_for("the save dialog", lambda: (sorted(set(xdesk.windows(".")) - before) or [None])[-1], 20)
            xdesk.focus(dialog)
            time.sleep(0.5)
            key("ctrl+a")
            type_text(exported)
            key("Return")
            wait_for("the CSV written", lambda: os.path.exists(exported) and os.path.getsize(exported) > 0, 20)
            time.sleep(0.5)
        with j.step("the CSV reads back as UTF-8: one row, the triangle's area"):
            with open(exported, encoding="utf-8", newline="") as f:
                rows = list(csv.reader(f))
            print("csv:", rows)
            if len(rows) != 2 or any(len(r) != len(rows[0]) for r in rows):
                raise AssertionError("expected a heading and one row of its width: %r" % rows)
            head, row = rows
            if head[0] != "No." or row[0] != "1":
                raise AssertionError("the row number column: %r" % rows)
            area = next(float(v) for t, v in zip(head, row) if t.startswith("Area"))
            px = [((x - x0) / scale, (y - y0) / scale) for x, y in corners]
            expect = abs((px[1][0] - px[0][0]) * (px[2][1] - px[0][1]) - (px[2][0] - px[0][0]) * (px[1][1] - px[0][1])) / 2
            if abs(area - expect) > 0.03 * expect:
                raise AssertionError("area %s, expected about %.0f" % (area, expect))
            if not desk.running():
                raise AssertionError("the program ended")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
