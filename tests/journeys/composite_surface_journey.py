#!/usr/bin/env python3
"""A person composes three grey fluorescence channels into one colour image and looks at it as a
relief: the three images opened from the command line, Analysis > Color Composite, each channel
added with its dye (red and green from the fixed colours, the third by name from the shipped dye
list), the result saved as TIFF and read back by ImageMagick, then Analysis > Surface Plot on the
result, turned with the mouse.

usage: composite_surface_journey.py <kestrane> <scratch folder>   (under an X server, 1280 x 900)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_grey_tiff  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

W, H = 240, 180
RED = (255, 0, 0)
GREEN = (0, 255, 0)
CY5 = (255, 0, 128)  # "Cy5" of resources/dyes/kestrane.dye
ROW_PITCH = 28  # from one row of the Select Color dialog to the next


# The channels: each bright only where the others are dark.
def bar(x, y):
    return 255 if 20 <= x < 70 else 0


def disc(x, y):
    return 255 if (x - 120) ** 2 + (y - 90) ** 2 < 40 ** 2 else 0


def gradient(x, y):
    return y * 255 // (H - 1) if x >= 180 else 0


CHANNELS = (("bar", bar, RED), ("disc", disc, GREEN), ("gradient", gradient, CY5))


def expected(x, y):
    """The composite's pixel: each channel's dye scaled by its level, summed with saturation."""
    out = [0, 0, 0]
    for _, f, dye in CHANNELS:
        v = f(x, y)
        out = [min(255, int(d * v / 255 + o + 0.5)) for d, o in zip(dye, out)]
    return tuple(out)


def swatch(colour, box):
    """Centre of a colour swatch inside box: the widest horizontal run of that colour (the hue bar
    above has each colour over a few pixels only)."""
    w, h, px = xdesk.screenshot()
    best = None
    for y in range(box[1], box[3], 2):
        run = 0
        for x in range(box[0], box[2]):
            i = (y * w + x) * 3
            run = run + 1 if xdesk.near(px[i:i + 3], colour, 8) else 0
            if run >= 16 and (best is None or run > best[0]):
                best = (run, x - run // 2, y)
    return best and (best[1], best[2])


def bottom_buttons(box):
    """Centres of the push buttons in a dialog's bottom row, left to right: runs of columns whose
    pixels differ from the dialog's own surface."""
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = box
    ys = range(y1 - 30, y1 - 6)
    surface = tuple(px[(ys[0] * w + x0 + 2) * 3:(ys[0] * w + x0 + 2) * 3 + 3])
    busy = [any(not xdesk.near(px[(y * w + x) * 3:(y * w + x) * 3 + 3], surface, 6) for y in ys) for x in range(x0, x1)]
    runs, start = [], None
    for i, b in enumerate(busy + [False]):
        if b and start is None:
            start = i
        elif not b and start is not None:
            if i - start > 30:
                runs.append(x0 + (start + i) // 2)
            start = None
    hits = [y for y in ys if not xdesk.near(px[(y * w + runs[0]) * 3:(y * w + runs[0]) * 3 + 3], surface, 6)] if runs else []
    return [(x, (hits[0] + hits[-1]) // 2) for x in runs] if hits else []


def add_channel(dialog, pick):
    """Add (Alt+A) on the composite dialog: the source in its combo box goes in with the colour
    that pick() chooses in the Select Color dialog, then OK. The dialog keeps the keyboard between
    channels, also when the first one opens the result window."""
    wait_for("the composite dialog active", lambda: xdesk.xdotool("getactivewindow", check=False) == str(dialog), 10)
    key("alt+a")
    picker = xdesk.wait_window("^Select Color$", 15)
    time.sleep(0.5)
    box = xdesk.client_box(picker)
    pick(box)
    buttons = wait_for("the picker's OK and Cancel", lambda: len(b := bottom_buttons(box)) == 2 and b, 10)
    xdesk.click(*buttons[0])
    wait_for("the picker closed", lambda: not xdesk.windows("^Select Color$"), 10)
    time.sleep(0.5)


def fixed_colour(colour):
    def pick(box):
        at = wait_for("the %r swatch" % (colour,), lambda: swatch(colour, box), 10)
        xdesk.click(*at)
        # the Selected swatch above the row takes the colour
        wait_for("the colour selected", lambda: (s := swatch(colour, (box[0], box[1], box[2], at[1] - 12))) and s, 10)
    return pick


def dye_by_name(name, colour):
    """The dye combo box: the row below the fixed swatches, under the cyan one; the list is typed
    into as a person finds a name in it, and Return takes it."""
    def pick(box):
        cyan = wait_for("the cyan swatch", lambda: swatch((0, 255, 255), box), 10)
        xdesk.click(cyan[0], cyan[1] + ROW_PITCH)
        time.sleep(0.8)
        type_text(name)
        time.sleep(0.4)
        key("Return")
        wait_for("the dye %s selected" % name, lambda: swatch(colour, (box[0], box[1], box[2], cyan[1] - 12)), 10)
    return pick


def counts(box, colours):
    w, h, px = xdesk.screenshot()
    return [xdesk.bounds(w, h, px, c, box=box, step=2)[1] for c in colours]


def read_rgb(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields = data.split(maxsplit=4)
    w, h = int(fields[1]), int(fields[2])
    return w, h, fields[4][:w * h * 3]


def region(box):
    """The pixels of a screen box, as bytes."""
    w, h, px = xdesk.screenshot()
    return b"".join(px[(y * w + box[0]) * 3:(y * w + box[2]) * 3] for y in range(box[1], box[3]))


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    paths = []
    for name, f, _ in CHANNELS:
        p = os.path.join(scratch, name + ".tif")
        write_grey_tiff(p, W, H, 8, bytes(f(x, y) for y in range(H) for x in range(W)))
        paths.append(p)
    result = os.path.join(scratch, "composite.tif")
    started = time.time()
    try:
        desk.start_window_manager()
        with j.step("open the three channels from the command line"):
            desk.start(program, *paths)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            edge = wait_for("the image view's left edge", xdesk.view_left, 60)
            wait_for("the last channel on screen", lambda: counts((edge, 130, 1280, 860), [(0, 0, 0)])[0] > 3000, 30)
            time.sleep(1)
        with j.step("Analysis > Color Composite"):
            key("alt+n")
            time.sleep(0.6)
            key("c")
            dialog = xdesk.wait_window("^Color Composite$", 15)
            time.sleep(0.5)
        with j.step("bar in red and disc in green from the fixed colours, gradient in Cy5 from the dye list"):
            add_channel(dialog, fixed_colour(RED))
            add_channel(dialog, fixed_colour(GREEN))
            add_channel(dialog, dye_by_name("Cy5", CY5))
        with j.step("close the dialog (Esc): the result window shows the three dyes"):
            xdesk.focus(dialog)
            key("Escape")
            wait_for("the dialog gone", lambda: not xdesk.windows("^Color Composite$"), 10)
            area = (edge, 130, 1280, 860)
            wait_for("red, green and Cy5 on screen", lambda: min(counts(area, [RED, GREEN, CY5])) > 100, 20)
        with j.step("File > Save As: the composite as TIFF"):
            key("alt+f")
            time.sleep(0.6)
            key("a")
            dlg = xdesk.wait_window("^Save As$", 15)
            xdesk.focus(dlg)
            time.sleep(0.5)
            type_text(result)
            key("Return")
            # Written whole or not at all (the file is replaced at once); LZW, the TIFF default, packs it.
            wait_for("the TIFF written", lambda: os.path.exists(result) and os.path.getsize(result) > 0, 20)
            wait_for("the Save As dialog gone", lambda: not xdesk.windows("^Save As$"), 10)
            time.sleep(1)
        with j.step("the TIFF holds each channel in its dye"):
            r = subprocess.run(["identify", "-format", "%m %w %h %z", result], capture_output=True, text=True)
            if r.stdout.strip() != "TIFF %d %d 8" % (W, H):
                raise AssertionError("the result reads as %r %s" % (r.stdout, r.stderr[-200:]))
            w, h, px = read_rgb(result)
            bad = []
            for y in range(0, H, 3):
                for x in range(0, W, 3):
                    got = tuple(px[(y * w + x) * 3:(y * w + x) * 3 + 3])
                    if not xdesk.near(got, expected(x, y), 1):
                        bad.append(((x, y), got, expected(x, y)))
            print("composite: bar %r, disc %r, gradient mid %r, bottom %r" % (
                tuple(px[(90 * w + 40) * 3:(90 * w + 40) * 3 + 3]), tuple(px[(90 * w + 120) * 3:(90 * w + 120) * 3 + 3]),
                tuple(px[(90 * w + 210) * 3:(90 * w + 210) * 3 + 3]), tuple(px[(179 * w + 210) * 3:(179 * w + 210) * 3 + 3])))
            if bad:
                raise AssertionError("%d pixels not in their dye, e.g. %r" % (len(bad), bad[:5]))
        with j.step("Analysis > Surface Plot on the composite: a relief in the dyes' colours"):
            key("alt+n")
            time.sleep(0.6)
            key("o")
            plot = xdesk.wait_window("^3D Surface$", 15)
            box = xdesk.client_box(plot)
            # the relief sits above the sliders, in the upper three quarters of the dialog
            relief = (box[0] + 10, box[1] + 10, box[2] - 10, box[1] + (box[3] - box[1]) * 3 // 4)
            drawn = wait_for("the relief drawn", lambda: min(c := counts(relief, [RED, GREEN, CY5])) > 150 and c, 20)
            print("relief pixels (red, green, Cy5), every second one: %r" % (drawn,))
        with j.step("turn the relief with the mouse: the plot changes"):
            first = region(relief)
            cx, cy = (relief[0] + relief[2]) // 2, (relief[1] + relief[3]) // 2
            xdesk.drag(cx - 20, cy, cx + 20, cy + 15)
            turned = wait_for("the relief turned", lambda: (r := region(relief)) != first and r, 10)
            changed = sum(a != b for a, b in zip(first, turned)) // 3
            if changed < 2000:
                raise AssertionError("only %d pixels changed when the relief was turned" % changed)
            if min(counts(relief, [RED, GREEN, CY5])) < 50:
                raise AssertionError("the turned relief lost its colours")
            print("pixels changed by the turn: %d" % changed)
        with j.step("Close the plot (Return)"):
            xdesk.focus(plot)
            key("Return")
            wait_for("the plot closed", lambda: not xdesk.windows("^3D Surface$"), 10)
            if not desk.running():
                raise AssertionError("the program ended")
        print("journey time: %.1f s" % (time.time() - started))
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
