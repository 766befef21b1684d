#!/usr/bin/env python3
"""A person changes the look and the length unit, quits and starts again: Preferences (Ctrl+P), the
Miscellaneous page chosen by keys, Visual Style > Obsidian Black by typing its name and Space, OK by
Return; Micrometre from the units menu of the status bar's unit pane; File > Exit. Started again
with the same private settings, the program shows the dark style at once and the units menu has
Micrometre checked.

usage: preferences_journey.py <kestrane> <scratch folder>   (under an X server, 1280 x 900)
"""
import collections
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_grey_tiff  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

W, H = 240, 180
MICROMETRE = 4  # rows below the pixel unit in the units menu: metre, centimetre, millimetre, micrometre
UNIT_PANE = 5  # the unit pane's place in the status bar of an image window


def view_background():
    """The colour of the empty image area around the picture, where the style paints its surface."""
    w, h, px = xdesk.screenshot()
    votes = collections.Counter(tuple(px[(y * w + x) * 3:(y * w + x) * 3 + 3]) for y in range(600, 820, 20)
                                for x in range(1000, 1260, 20))
    return votes.most_common(1)[0][0]


def is_dark(c):
    return max(c) < 80


def status_panes():
    """(x0, x1) of the status bar's framed panes: their frame edges are the columns of one colour
    over the bar's height that differ from the bar's own colour."""
    w, h, px = xdesk.screenshot()
    uniform = []
    for x in range(w):
        col = [tuple(px[(y * w + x) * 3:(y * w + x) * 3 + 3]) for y in range(h - 17, h - 5)]
        uniform.append(col[0] if all(c == col[0] for c in col) else None)
    bar = collections.Counter(u for u in uniform if u).most_common(1)[0][0]
    edges = [x for x in range(w) if uniform[x] and uniform[x] != bar]
    lefts = [edges[0]] + [b for a, b in zip(edges, edges[1:]) if b - a <= 12 and b > a + 1]
    # a pane runs from its left edge to the next pane's left edge (the last one to the screen's end)
    return [(x0, x1) for x0, x1 in zip(lefts, lefts[1:] + [w])]


def grab(box):
    w, h, px = xdesk.screenshot()
    return b"".join(px[(y * w + box[0]) * 3:(y * w + box[2]) * 3] for y in range(box[1], box[3]))


class UnitsMenu:
    """The units menu of the unit pane, opened by a right click at the same place each time; its
    picture, in the screen box it opens into."""

    def __init__(self):
        panes = wait_for("the image window's status panes", lambda: len(p := status_panes()) == 7 and p, 20)
        x0, x1 = panes[UNIT_PANE]
        w, h, _ = xdesk.screenshot()
        self.at = ((x0 + x1) // 2, h - 11)
        self.box = (max(0, self.at[0] - 250), 150, min(w, self.at[0] + 250), h - 24)

    def open(self):
        xdesk.xdotool("mousemove", 600, 300)
        time.sleep(0.3)
        closed = grab(self.box)
        xdesk.click(*self.at, button=3)
        wait_for("the units menu", lambda: grab(self.box) != closed, 10)
        time.sleep(0.5)
        return closed

    def picture(self):
        """The open menu with the mouse away from it."""
        xdesk.xdotool("mousemove", self.at[0] - 300, 300)
        time.sleep(0.5)
        return grab(self.box)

    def close(self, closed):
        key("Escape")
        wait_for("the units menu closed", lambda: grab(self.box) == closed, 10)


def rows_differing(a, b, width):
    """Rows (relative to the box) where two pictures of a box differ."""
    stride = width * 3
    return [y for y in range(len(a) // stride) if a[y * stride:(y + 1) * stride] != b[y * stride:(y + 1) * stride]]


def bands(rows):
    out = []
    for y in rows:
        if out and y - out[-1][1] <= 2:
            out[-1][1] = y
        else:
            out.append([y, y])
    return out


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, "slide.tif")
    write_grey_tiff(image, W, H, 8, bytes((x + y) & 255 for y in range(H) for x in range(W)))
    started = time.time()
    try:
        desk.start_window_manager()
        with j.step("start with an image: the default style"):
            desk.start(program, image)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            time.sleep(3)
            plain = view_background()
            if is_dark(plain):
                raise AssertionError("the first start is already dark: %r" % (plain,))
        with j.step("Preferences (Ctrl+P), the Miscellaneous page by End in the page list"):
            key("ctrl+p")
            sheet = xdesk.wait_window("^Preferences$", 15)
            time.sleep(1)
            row = wait_for("the current page's row", lambda: current_row(sheet), 10)
            x0, y0, x1, y1 = xdesk.client_box(sheet)
            page_area = (x0 + 150, y0 + 10, x1 - 10, y1 - 60)
            first_page = grab(page_area)
            xdesk.click(*row)
            key("End")
            wait_for("the last row current", lambda: (r := current_row(sheet)) and r[1] > row[1] + 40, 10)
            wait_for("the last page shown", lambda: grab(page_area) != first_page, 10)
            time.sleep(0.5)
        with j.step("Visual Style > Obsidian Black: typed into the options tree, Space, Return for OK"):
            key("Tab")
            time.sleep(0.3)
            type_text("Obsidian")
            time.sleep(0.5)
            key("space")
            time.sleep(0.3)
            key("Return")
            wait_for("the sheet closed", lambda: not xdesk.windows("^Preferences$"), 10)
            dark = wait_for("the dark style on screen", lambda: is_dark(c := view_background()) and c, 10)
            print("image area: %r before, %r in Obsidian Black" % (plain, dark))
        with j.step("the unit pane's menu: Micrometre by the arrow keys and Return"):
            menu = UnitsMenu()
            closed = menu.open()
            before = menu.picture()
            xdesk.xdotool("mousemove", 600, 300)
            for _ in range(MICROMETRE + 1):
                key("Down")
            key("Return")
            wait_for("the menu gone", lambda: grab(menu.box) == closed, 10)
            menu.open()
            chosen = menu.picture()
            menu.close(closed)
            width = menu.box[2] - menu.box[0]
            changed = bands(rows_differing(before, chosen, width))
            if len(changed) != 2:
                raise AssertionError("the check mark did not move from one row to another: rows %r" % changed)
            print("check mark moved between rows %r of the menu's box" % changed)
        with j.step("File > Exit, and start again with the same settings: the dark style at once"):
            key("alt+f")
            time.sleep(0.6)
            key("x")
            wait_for("the program ended", lambda: not desk.running(), 30)
            if desk.proc.returncode != 0:
                raise AssertionError("the program ended with %s" % desk.proc.returncode)
            desk.log.close()
            os.replace(desk.log_path, os.path.join(scratch, "program-first.log"))
            desk.start(program, image)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            time.sleep(3)
            again = view_background()
            if not xdesk.near(again, dark, 4):
                raise AssertionError("the image area is %r after the restart, %r before it" % (again, dark))
        with j.step("the units menu again: Micrometre checked"):
            menu = UnitsMenu()
            closed = menu.open()
            shown = menu.picture()
            menu.close(closed)
            if shown != chosen:
                diff = bands(rows_differing(chosen, shown, menu.box[2] - menu.box[0]))
                raise AssertionError("the units menu differs from the one left at exit in rows %r" % diff)
            if not desk.running():
                raise AssertionError("the program ended")
        print("journey time: %.1f s" % (time.time() - started))
    finally:
        desk.stop()


def current_row(sheet):
    """Centre of the page list's current row: the band of the selection's colour (any strong
    colour: the styles differ) at the sheet's left."""
    x0, y0, x1, y1 = xdesk.client_box(sheet)
    w, h, px = xdesk.screenshot()
    rows = []
    for y in range(y0, y1):
        coloured = 0
        for x in range(x0 + 10, min(x1, x0 + 120), 2):
            c = px[(y * w + x) * 3:(y * w + x) * 3 + 3]
            coloured += max(c) - min(c) > 60
        if coloured > 30:
            rows.append(y)
    if not rows or rows[-1] - rows[0] > 30:
        return None
    return x0 + 40, (rows[0] + rows[-1]) // 2


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
