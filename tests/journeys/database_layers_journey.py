#!/usr/bin/env python3
"""A person keeps a measured image in the database and works on it from there: a line drawn on an
image, the image put into a new database on the local PostgreSQL server, found again and opened
back with its line (on screen and in the measurement list) under the title "*<stored name>", one
more line drawn and saved back into the database, and the record opened once more with both lines.

usage: database_layers_journey.py <kestrane> <scratch folder>   (under run_with_servers.sh and an X server)
"""
import base64
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xdesk  # noqa: E402
from database_journey import make_database, menu, psql, switch_to  # noqa: E402
from image_files import write_solid_png  # noqa: E402
from measure_journey import boxes, fake_opener, pane_buttons, read_workbook  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

W, H = 500, 300
GREEN = (30, 150, 60)
RED = (255, 0, 0)
DB = "journeylayers"
SAMPLE = "slide-7"
NAME = "green.png"
FIRST, SECOND = 300, 200  # the lengths of the two lines in image pixels (drawn at 100 %)
# The database window's find boxes (the column, the text), from the image view's left edge.
FIND_COLUMN, FIND_TEXT = 329, 480


def image_box():
    """The green image in its view at 100 %: (x0, y0, x1, y1)."""
    shot = xdesk.screenshot()
    w, h, px = shot
    left = xdesk.view_left(shot)
    if left is None:
        return None
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, GREEN, box=(left, xdesk.VIEW_TOP, w, h - 30), step=4)
    return n > 2000 and abs((x1 - x0) - W) < 12 and abs((y1 - y0) - H) < 12 and (x0, y0, x1, y1)


def red_lines(box):
    """Rows of the image that hold a long run of red: the lines drawn, as (row, length on screen)."""
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = box
    found = []
    for y in range(y0, y1 + 1):
        xs = [x for x in range(x0, x1 + 1) if xdesk.near(px[(y * w + x) * 3:(y * w + x) * 3 + 3], RED)]
        if len(xs) > 50:
            if found and y - found[-1][0] <= 4:
                continue  # the same line, a row further down
            found.append((y, max(xs) - min(xs)))
    return found


def view_edge(shot=None):
    """The image view's left edge; the image window is in front."""
    left = xdesk.view_left(shot)
    if left is None:
        raise AssertionError("no image view on the screen")
    return left


def close_button():
    """The active image window's close button: the red mark at the right end of its title bar or tab."""
    shot = xdesk.screenshot()
    w, h, px = shot
    (x0, y0, x1, y1), n = xdesk.bounds(w, h, px, (215, 55, 39), box=(view_edge(shot), 80, w, 106), step=1)
    if n < 5:
        raise AssertionError("no close button on the image window")
    return (x0 + x1) // 2, (y0 + y1) // 2


def titles():
    """The window titles as read off the title bar or the tabs (tesseract), as words."""
    shot = os.path.join(os.environ.get("TMPDIR", "/tmp"), "titles-%d.png" % os.getpid())
    screen = xdesk.screenshot()
    left = xdesk.view_left(screen)
    if left is None:
        return []
    x = left - 20  # the image window's tab or title bar, not the panes' titles left of it
    subprocess.run(["import", "-window", "root", "-crop", "%dx20+%d+83" % (screen[0] - x, x), "+repage", "-resize", "300%",
                    "-colorspace", "Gray", shot], check=True)
    r = subprocess.run(["tesseract", shot, "-", "--psm", "7"], capture_output=True, text=True)
    os.remove(shot)
    return r.stdout.split()


def draw_line(box, y, length):
    """Measure > Line > Arbitrary Line, drawn at row y from 60 pixels inside the image's left edge."""
    key("alt+m")
    time.sleep(0.6)
    key("l")
    time.sleep(0.4)
    key("a")
    time.sleep(0.5)
    xa = box[0] + 60
    xdesk.drag(xa, y, xa + length, y)
    time.sleep(0.2)
    xdesk.click(xa + length, y)  # the second click ends the line
    wait_for("the line at row %d" % y, lambda: any(abs(r - y) <= 3 for r, _ in red_lines(box)), 10)


def stored_png():
    """The one picture of the database as (file name, bytes)."""
    row = psql("SELECT cfname, encode(cval, 'base64') FROM tbimgtx", DB)
    if not row or "|" not in row:
        return None
    name, data = row.split("|", 1)
    return name, base64.b64decode(data.replace("\n", ""))


def listed_lengths(opened):
    """The measurement sheet's list, exported to a workbook and read with openpyxl: the lengths."""
    before = len(open(opened).read().split()) if os.path.exists(opened) else 0
    buttons = wait_for("the sheet's toolbar", lambda: len(b := pane_buttons()) >= 3 and b, 10)
    xdesk.click(*buttons[1])  # Export to Spreadsheet
    book = wait_for("the workbook handed to the desktop", lambda: os.path.exists(opened) and
                    len(names := open(opened).read().split()) > before and names, 20)[-1]
    rows = read_workbook(book)
    col = next(i for i, t in enumerate(rows[0]) if t.startswith("Length"))
    return sorted(round(float(r[col])) for r in rows[1:] if r[col])


def open_record(edge):
    """The record found by its sample name in the database window and opened by a double click.
    The window fills the image area as the image windows do: its find boxes lie at their places
    from the image view's left edge (edge)."""
    xdesk.click(edge + FIND_COLUMN, 862)
    time.sleep(0.5)
    key("End", "Return")  # the last column, Sample
    xdesk.click(edge + FIND_TEXT, 862)
    key("ctrl+a")
    type_text(SAMPLE)
    key("Return")
    time.sleep(1.5)
    xdesk.move(900, 141)  # the first row
    xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
    return wait_for("the image from the database on screen", image_box, 30)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, NAME)
    write_solid_png(image, W, H, GREEN)
    tmp = os.path.join(scratch, "tmp")
    os.makedirs(tmp)
    os.environ["TMPDIR"] = tmp
    bindir, opened = fake_opener(scratch)
    try:
        desk.start_window_manager()
        with j.step("start with an image named on the command line and draw a line on it"):
            desk.start(program, image, TMPDIR=tmp, PATH=bindir + os.pathsep + os.environ["PATH"])
            box = wait_for("the image on screen", image_box, 60)
            edge = view_edge()
            draw_line(box, box[1] + 60, FIRST)
        with j.step("make a new database"):
            make_database(DB)
        with j.step("insert the image with its line and a sample name"):
            switch_to("green")
            menu("d", "i")
            wait_for("the insert dialog", lambda: xdesk.windows("Insert"))
            type_text(SAMPLE)
            key("Return")  # keeps the value typed into the grid's row
            time.sleep(0.5)
            key("Return")  # OK
            first = wait_for("the picture on the server", stored_png, 30)
            if first[0] != NAME:
                raise AssertionError("the picture is stored as %r" % first[0])
            xdesk.save_screenshot(os.path.join(scratch, "inserted.png"))
        with j.step("close the image window without saving its file"):
            switch_to("green")
            xdesk.click(*close_button())
            wait_for("the save question", boxes, 10)
            key("alt+n")
            wait_for("the image gone from the screen", lambda: not image_box(), 20)
        with j.step("find the record and open it: the line is there, the title is the stored name"):
            box = open_record(edge)
            xdesk.save_screenshot(os.path.join(scratch, "reopened.png"))
            lines = wait_for("the stored line on screen", lambda: red_lines(box), 10)
            if len(lines) != 1 or abs(lines[0][1] - FIRST) > 3:
                raise AssertionError("lines on screen: %r" % lines)
            wait_for("the title *%s" % NAME, lambda: "*" + NAME in titles(), 10)
        with j.step("View > Measurement Sheet: the stored line is in the list"):
            menu("v", "s")
            time.sleep(1)
            box = wait_for("the image above the sheet", image_box, 10)  # the view is smaller now
            lengths = listed_lengths(opened)
            if len(lengths) != 1 or abs(lengths[0] - FIRST) > 2:
                raise AssertionError("the list holds %r" % lengths)
        with j.step("one more line, and File > Save puts it into the database"):
            draw_line(box, box[1] + 200, SECOND)
            wait_for("the title marked as changed", lambda: "*%s*" % NAME in titles(), 10)
            menu("f", "s")
            wait_for("the picture changed on the server", lambda: (p := stored_png()) and p[1] != first[1], 20)
            wait_for("the title *%s again" % NAME, lambda: "*" + NAME in titles(), 10)
        with j.step("close it: nothing left to save"):
            xdesk.click(*close_button())
            wait_for("the image gone from the screen", lambda: not image_box(), 20)
            if boxes():
                raise AssertionError("a question after the picture was saved")
        with j.step("open the record again: both lines"):
            box = open_record(edge)
            lines = wait_for("both lines on screen", lambda: len(ls := red_lines(box)) == 2 and ls, 10)
            lengths = listed_lengths(opened)
            if len(lengths) != 2 or abs(lengths[0] - SECOND) > 2 or abs(lengths[1] - FIRST) > 2:
                raise AssertionError("the list holds %r" % lengths)
            png = os.path.join(scratch, "stored.png")
            with open(png, "wb") as f:
                f.write(stored_png()[1])
            r = subprocess.run(["identify", "-format", "%m %w %h", png], capture_output=True, text=True)
            if r.stdout.strip() != "PNG %d %d" % (W, H):
                raise AssertionError("the stored picture reads as %r %s" % (r.stdout, r.stderr[-200:]))
    finally:
        desk.stop()
    if not desk.running() and desk.proc and desk.proc.returncode not in (0, -15):
        raise AssertionError("the program ended with %s" % desk.proc.returncode)


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
