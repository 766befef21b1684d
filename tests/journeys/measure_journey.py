#!/usr/bin/env python3
"""A person measures on a 16-bit image: opened from the command line, fitted to the window, a line
drawn with the Line tool, the image calibrated to a known length, the measurement list exported to a
workbook, and the window closed with its save question answered.

usage: measure_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import os
import stat
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_grey_tiff  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

W, H = 640, 480
GREY = 30000  # the 16-bit level of the whole image; shown as a mid grey
RED = (255, 0, 0)


def write_tiff16(path):
    """A 16-bit grey TIFF of one level."""
    write_grey_tiff(path, W, H, 16, struct.pack("<H", GREY) * (W * H))


def grey_box():
    """The grey image in its view: (x0, y0, x1, y1), nothing of the panes left of the view."""
    shot = xdesk.screenshot()
    w, h, px = shot
    left = xdesk.view_left(shot)
    if left is None:
        return None
    level = GREY * 255 // 65535
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, (level, level, level), box=(left, xdesk.VIEW_TOP, w, h - 40), step=4)
    return n > 2000 and (x0, y0, x1, y1)


def red_in(box, min_width):
    w, h, px = xdesk.screenshot()
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, RED, box=box, step=1)
    return n > 40 and x1 - x0 >= min_width and (x0, y0, x1, y1)


def fake_opener(scratch):
    """The desktop's opener of files: records what the program asks it to open."""
    bindir = os.path.join(scratch, "bin")
    os.makedirs(bindir, exist_ok=True)
    opened = os.path.join(scratch, "opened.txt")
    path = os.path.join(bindir, "xdg-open")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return bindir, opened


def read_workbook(path):
    r = subprocess.run(["/usr/bin/python3", "-c", (
        "import openpyxl,sys\n"
        "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
        "for row in ws.iter_rows(values_only=True): print('\\t'.join('' if v is None else str(v) for v in row))\n"),
        path], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("openpyxl cannot read %s: %s" % (path, r.stderr[-300:]))
    return [line.split("\t") for line in r.stdout.splitlines()]


def pane_buttons():
    """Centres (x, y) of the enabled measurement sheet's toolbar buttons: the column of icons at the
    left edge of the lower half of the screen, apart from the sheet's title text. An icon is dark or
    coloured ink (the CSV page is light blue); disabled ones are pale grey."""
    w, h, px = xdesk.screenshot()

    def dark(x, y):
        i = (y * w + x) * 3
        return max(px[i:i + 3]) < 120

    def ink(x, y):
        i = (y * w + x) * 3
        return dark(x, y) or max(px[i:i + 3]) - min(px[i:i + 3]) > 90
    ys = [y for y in range(h // 2, h - 25) if any(ink(x, y) for x in range(6, 27))
          and not any(dark(x, y) for x in range(50, 90))]
    groups, start, last = [], None, None
    for y in ys:
        if start is None or y - last > 3:
            if start is not None:
                groups.append((start, last))
            start = y
        last = y
    if start is not None:
        groups.append((start, last))
    return [(16, (a + b) // 2) for a, b in groups if b - a >= 6]


def close_button():
    """The image window's own close button: the red mark at the right end of its title bar."""
    w, h, px = xdesk.screenshot()
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, (215, 55, 39), box=(w - 80, 60, w, 130), step=1)
    if n < 5:
        raise AssertionError("no close button on the image window")
    return (x0 + x1) // 2, (y0 + y1) // 2


def boxes():
    """Message boxes and dialogs: windows with the program's title beside its main window."""
    return len(xdesk.windows("^Kestrane$")) > 1


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, "slide.tif")
    write_tiff16(image)
    before = os.stat(image).st_mtime_ns
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    bindir, opened = fake_opener(scratch)
    try:
        desk.start_window_manager()
        with j.step("open a 16-bit image from the command line"):
            desk.start(program, image, TMPDIR=tmp, PATH=bindir + os.pathsep + os.environ["PATH"])
            first = wait_for("the image on screen", grey_box, 60)
        with j.step("View > Best Fit fills the window with the image"):
            key("alt+v")
            time.sleep(0.6)
            key("e")
            fitted = wait_for("a larger image", lambda: (b := grey_box()) and b[2] - b[0] > first[2] - first[0] + 40 and b, 20)
        with j.step("Measure > Line, and a line drawn across the image"):
            key("alt+m")
            time.sleep(0.6)
            key("l")  # the Line submenu, then its Arbitrary Line
            time.sleep(0.4)
            key("a")
            time.sleep(0.5)
            x0, y0, x1, y1 = fitted
            scale = (x1 - x0) / W  # screen pixels per image pixel
            ya = (y0 + y1) // 2
            xa, xb = x0 + (x1 - x0) // 4, x0 + 3 * (x1 - x0) // 4
            xdesk.drag(xa, ya, xb, ya)
            time.sleep(0.2)
            xdesk.click(xb, ya)  # the second click ends the line; until then other windows wait
            time.sleep(0.3)
            drawn = (xb - xa) / scale  # its length in image pixels
            wait_for("the red line", lambda: red_in((x0, ya - 6, x1, ya + 6), (xb - xa) // 2), 10)
        with j.step("Measure > Calibrate...: 40X, the dialog's line is 100 micrometres"):
            key("alt+m")
            time.sleep(0.6)
            key("b")
            dlg = wait_for("the calibration dialog", lambda: (xdesk.windows("^Calibrate$") or [None])[-1])
            time.sleep(1)
            xdesk.focus(dlg)
            key("alt+m")
            type_text("40")
            key("alt+l")
            type_text("100")
            key("Return")
            wait_for("the dialog gone", lambda: not xdesk.windows("^Calibrate$"), 10)
        with j.step("View > Measurement Sheet, and the list exported to a workbook"):
            key("alt+v")
            time.sleep(0.6)
            key("s")
            time.sleep(1.5)
            xdesk.save_screenshot(os.path.join(scratch, "sheet.png"))
            buttons = wait_for("the sheet's toolbar", lambda: len(b := pane_buttons()) >= 3 and b, 10)
            xdesk.click(*buttons[1])  # Export to Spreadsheet, after Show as Web Page
            book = wait_for("the workbook handed to the desktop", lambda: os.path.exists(opened) and
                            open(opened).read().split(), 20)[-1]
            rows = read_workbook(book)
            head = rows[0]
            col = next(i for i, t in enumerate(head) if t.startswith("Length"))
            value = float(rows[1][col])
            # 40X: 512 image pixels (the dialog's line over 80 % of the width) are 100 micrometres.
            expect = drawn * 100 / (0.8 * W)
            if abs(value - expect) > 0.05 * expect:
                raise AssertionError("length %s in the workbook, expected about %.1f (%r)" % (value, expect, rows[:2]))
            print("workbook %s: length %.2f (expected %.2f)" % (os.path.basename(book), value, expect))
        with j.step("close the image and answer its save question with Yes"):
            xdesk.click(*close_button())
            wait_for("the save question", boxes, 10)
            key("alt+y")
            wait_for("the image saved", lambda: os.stat(image).st_mtime_ns != before, 20)
            r = subprocess.run(["identify", "-format", "%w %h %z", image], capture_output=True, text=True)
            if r.stdout.strip() != "%d %d 16" % (W, H):
                raise AssertionError("the saved image reads as %r %s" % (r.stdout, r.stderr[-200:]))
            time.sleep(1)
            if not desk.running():
                raise AssertionError("the program ended")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
