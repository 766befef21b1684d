#!/usr/bin/env python3
"""A person measures an area to a chosen number of digits: the length unit set to millimetres on the
toolbar, four decimal places chosen in the measurement options, the image calibrated by the line of
the calibration dialog (its 400 pixels are 3 mm), a rectangle of 200 x 100 pixels drawn, and the
measurement list exported to CSV and to a workbook. The CSV (csv module) and the workbook (openpyxl:
the cell's value and its number format) both carry the area with the four digits asked for.

usage: precision_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import csv
import io
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdesk  # noqa: E402
from calibration_journey import magnifications  # noqa: E402
from database_layers_journey import GREEN, H, W, image_box  # noqa: E402
from image_files import write_solid_png  # noqa: E402
from measure_journey import fake_opener, pane_buttons  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

DECIMALS = 4
LINE_PIXELS = 0.8 * W  # the dialog's line runs from 10 % to 90 % of the visible image
LINE_MM = 3
RECT = (200, 100)  # image pixels, drawn at 100 %
MM_PER_PIXEL = LINE_MM / LINE_PIXELS
OUTLINE = (0, 80, 128)  # the default colour of a rectangle


def menu(*keys):
    key(keys[0])
    time.sleep(0.6)
    for k in keys[1:]:
        key(k)
        time.sleep(0.4)


def rectangle_on_screen(box, x0, y0, x1, y1):
    """The outline colour along all four sides of the rectangle drawn."""
    w, h, px = xdesk.screenshot()
    sides = [(x0 + 4, y0 - 2, x1 - 4, y0 + 3), (x0 + 4, y1 - 2, x1 - 4, y1 + 3),
             (x0 - 2, y0 + 4, x0 + 3, y1 - 4), (x1 - 2, y0 + 4, x1 + 3, y1 - 4)]
    return all(xdesk.bounds(w, h, px, OUTLINE, box=s, step=1)[1] > 20 for s in sides)


def read_workbook_cells(path):
    """Every cell of the first sheet as (value, number format), read by openpyxl."""
    r = subprocess.run(["/usr/bin/python3", "-c", (
        "import json, openpyxl, sys\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "print(json.dumps([[(c.value, c.number_format) for c in row] for row in ws.iter_rows()]))\n"),
        path], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("openpyxl cannot read %s: %s" % (path, r.stderr[-300:]))
    return json.loads(r.stdout)


def column(heading, name):
    i = next((i for i, t in enumerate(heading) if t and str(t).startswith(name)), None)
    if i is None:
        raise AssertionError("no %s column in %r" % (name, heading))
    return i


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, "slide.png")
    write_solid_png(image, W, H, GREEN)
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    bindir, opened = fake_opener(scratch)
    table = os.path.join(scratch, "areas.csv")
    expect = {"Area": RECT[0] * RECT[1] * MM_PER_PIXEL ** 2, "Width": RECT[0] * MM_PER_PIXEL,
              "Height": RECT[1] * MM_PER_PIXEL}
    try:
        desk.start_window_manager()
        with j.step("open an image from the command line"):
            desk.start(program, image, TMPDIR=tmp, PATH=bindir + os.pathsep + os.environ["PATH"])
            box = wait_for("the image on screen", image_box, 60)
        with j.step("the toolbar's unit list: Millimetre"):
            xdesk.click(260, 56)  # the unit list beside the zoom
            time.sleep(0.6)
            key("Home", "Down", "Down", "Down", "Return")  # Pixel, Metre, Centimetre, Millimetre
            time.sleep(0.5)
        with j.step("Measure > Measurement Options...: the results keep 4 decimal places"):
            menu("alt+m", "m")
            sheet = xdesk.wait_window("^Measurement$", 20)
            xdesk.focus(sheet)
            key("alt+k", "Home")
            for _ in range(DECIMALS):
                key("Down")
            key("Return")
            wait_for("the options closed", lambda: not xdesk.windows("^Measurement$"), 10)
        with j.step("Measure > Calibrate...: the dialog's line is 3 mm at 10X"):
            menu("alt+m", "b")
            dlg = xdesk.wait_window("^Calibrate$", 20)
            time.sleep(1)
            xdesk.focus(dlg)
            key("alt+m")
            type_text("10")
            key("alt+l")
            type_text(str(LINE_MM))
            key("Return")
            entries = wait_for("the magnification file", lambda: magnifications(scratch), 20)
            name, resolution, unit = entries[0]
            if name != "10X" or abs(resolution - LINE_PIXELS / LINE_MM * 1000) > 0.01 or unit != "mm":
                raise AssertionError("stored %r" % (entries,))
            wait_for("the dialog gone", lambda: not xdesk.windows("^Calibrate$"), 10)
        with j.step("Measure > Rectangle > 2 Points: 200 x 100 pixels"):
            menu("alt+m", "g", "2")
            x0, y0 = box[0] + 100, box[1] + 80
            x1, y1 = x0 + RECT[0], y0 + RECT[1]
            xdesk.drag(x0, y0, x1, y1)
            time.sleep(0.2)
            xdesk.click(x1, y1)  # the second click ends it
            wait_for("the rectangle", lambda: rectangle_on_screen(box, x0, y0, x1, y1), 10)
        with j.step("View > Measurement Sheet, and the list exported to CSV"):
            menu("alt+v", "s")
            time.sleep(1)
            buttons = wait_for("the sheet's toolbar", lambda: len(b := pane_buttons()) >= 4 and b, 10)
            xdesk.click(*buttons[2])  # Export to CSV, after the web page and the workbook
            dlg = xdesk.wait_window("^Save As$", 15)
            xdesk.focus(dlg)
            time.sleep(0.5)
            type_text(table)
            key("Return")
            wait_for("the CSV written", lambda: os.path.exists(table) and os.path.getsize(table) > 0, 20)
        with j.step("the CSV holds the area in mm\u00b2 with 4 decimal places"):
            data = open(table, "rb").read()
            text = data.decode("utf-8-sig")  # the system's encoding, with or without the mark
            rows = list(csv.reader(io.StringIO(text)))
            print("CSV:", rows)
            head, row = rows[0], rows[1]
            area = column(head, "Area")
            if head[area] != "Area(mm\u00b2)":
                raise AssertionError("the area is headed %r" % head[area])
            for what, value in expect.items():
                cell = row[column(head, what)]
                if len(cell.partition(".")[2]) != DECIMALS or abs(float(cell) - value) > 0.6 * 10 ** -DECIMALS:
                    raise AssertionError("%s %r in the CSV, expected %.*f" % (what, cell, DECIMALS, value))
        with j.step("the workbook holds the same numbers, shown with 4 decimal places"):
            xdesk.click(*buttons[1])  # Export to Spreadsheet
            book = wait_for("the workbook handed to the desktop", lambda: os.path.exists(opened) and
                            open(opened).read().split(), 20)[-1]
            cells = read_workbook_cells(book)
            print("workbook:", cells[:2])
            head = [v for v, _ in cells[0]]
            if head[column(head, "Area")] != "Area(mm\u00b2)":
                raise AssertionError("the area is headed %r in the workbook" % head)
            shown = "0." + "0" * DECIMALS
            for what, value in expect.items():
                v, fmt = cells[1][column(head, what)]
                if not isinstance(v, (int, float)) or abs(v - round(value, DECIMALS)) > 1e-9 or fmt != shown:
                    raise AssertionError("%s %r (format %r) in the workbook, expected %.*f as %r"
                                         % (what, v, fmt, DECIMALS, value, shown))
            if not desk.running():
                raise AssertionError("the program ended")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
