#!/usr/bin/env python3
"""A person works through a folder of mixed images: the browser shows them, two are opened and put
side by side in the compare window from the thumbnail strip, a focus stack is chosen in the browser
and fused by the EDF wizard, and the result is saved as TIFF.

usage: focus_stack_journey.py <kestrane> <scratch folder>   (under an X server, screen 1280 x 900)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_grey_tiff, write_png, write_solid_png  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

W, H = 320, 240
FRAMES = 3  # the stack: frame k is sharp (a checkerboard) in the k-th third only, flat grey elsewhere
GREEN = (0, 200, 0)
BLUE = (0, 0, 220)
FOLDERS_TAB = (105, 863)
BROWSE_BUTTON = (74, 111)
# The first tab of the tab area (the browser's, opened first): its row, and a place in it from the
# image view's left edge (the tab area starts a ruler's width left of it).
BROWSE_TAB_ROW, BROWSE_TAB_FROM_VIEW = 92, 40


def stack_frame(k):
    def pixel(x, y):
        if x * FRAMES // W != k:
            return (128, 128, 128)
        v = 255 if (x // 8 + y // 8) % 2 else 0
        return (v, v, v)
    return pixel


def write_tiff_gray8(path):
    """A small 8-bit TIFF beside the PNGs, so the folder holds more than one format."""
    w, h = 64, 48
    write_grey_tiff(path, w, h, 8, bytes((x * 4) & 255 for y in range(h) for x in range(w)))


def cells(left=0):
    """The browser's cells on screen, left to right: boxes of the thumbnails' own colours, right of
    left (the image area's edge once known; the panes hold neither colour)."""
    w, h, px = xdesk.screenshot()
    found = {}
    for name, colour in (("blue", BLUE), ("green", GREEN)):
        box, n = xdesk.bounds(w, h, px, colour, box=(left, 100, w, 400), step=2)
        if n > 300:
            found[name] = box
    return found


def opened_image():
    """Pixels of an opened image window's view, of either colour, counted every 4th; 0 while no view shows."""
    shot = xdesk.screenshot()
    w, h, px = shot
    left = xdesk.view_left(shot)
    if left is None:
        return 0
    return max(xdesk.bounds(w, h, px, colour, box=(left, 130, w, h - 40), step=4)[1] for colour in (GREEN, BLUE))


def compared(left):
    """The compare window: both images at one size, blue in the left pane and green in the right
    (right of the image area's edge, left)."""
    w, h, px = xdesk.screenshot()
    blue, nb = xdesk.bounds(w, h, px, BLUE, box=(left, 110, w, h - 30), step=2)
    green, ng = xdesk.bounds(w, h, px, GREEN, box=(left, 110, w, h - 30), step=2)
    if min(nb, ng) < (W * H) // 8:
        return None
    same = abs((blue[2] - blue[0]) - (green[2] - green[0])) <= 3 and abs((blue[3] - blue[1]) - (green[3] - green[1])) <= 3
    return same and blue[2] < green[0] and abs(blue[1] - green[1]) <= 3 and (blue, green)


def fused_on_screen(left):
    """The result window: a checkerboard of black and white squares, far more than a thumbnail shows
    (right of the image area's edge, left: the panes are white with black text)."""
    w, h, px = xdesk.screenshot()
    box = (left, 130, w, h - 40)
    return min(xdesk.bounds(w, h, px, c, box=box, step=2)[1] for c in ((0, 0, 0), (255, 255, 255))) > W * H // 64


def read_rgb(path):
    """The picture of a file as rows of (r, g, b), through ImageMagick's PPM."""
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields = data.split(maxsplit=4)
    w, h = int(fields[1]), int(fields[2])
    return w, h, fields[4][:w * h * 3]


def band_contrast(w, h, px, k):
    """Standard deviation of the green values in the k-th third (less a margin): 127 for the
    checkerboard, 0 for flat grey."""
    vals = [px[(y * w + x) * 3 + 1] for y in range(8, h - 8, 2) for x in range(k * w // FRAMES + 8, (k + 1) * w // FRAMES - 8, 2)]
    mean = sum(vals) / len(vals)
    return (sum((v - mean) ** 2 for v in vals) / len(vals)) ** 0.5


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    pics = os.path.join(scratch, "pics")
    os.makedirs(pics)
    write_solid_png(os.path.join(pics, "a-blue.png"), W, H, BLUE)
    write_solid_png(os.path.join(pics, "b-green.png"), W, H, GREEN)
    write_tiff_gray8(os.path.join(pics, "c-ramp.tif"))
    for k in range(FRAMES):
        write_png(os.path.join(pics, "stack%d.png" % k), W, H, stack_frame(k))
    result = os.path.join(scratch, "fused.tif")
    try:
        with j.step("a first session in the pictures folder leaves it as the next start's folder"):
            env = dict(desk.env, QT_QPA_PLATFORM="offscreen")
            subprocess.run([program, "--close-after-start"], cwd=pics, env=env, check=True, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desk.start_window_manager()
        with j.step("start, show the folders pane and browse the folder"):
            desk.start(program)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            time.sleep(3)
            xdesk.click(*FOLDERS_TAB)
            time.sleep(1)
            xdesk.click(*BROWSE_BUTTON)
            found = wait_for("the blue and green thumbnails", lambda: len(c := cells()) == 2 and c, 30)
        with j.step("select the blue and the green image and open both"):
            bx = found["blue"]
            gx = found["green"]
            pitch = gx[0] - bx[0]  # cells sit in one row, one pitch apart
            row_y = (bx[1] + bx[3]) // 2
            xdesk.click(bx[0] + 20, row_y)
            xdesk.xdotool("keydown", "ctrl")
            xdesk.click(gx[0] + 20, row_y)
            xdesk.xdotool("keyup", "ctrl")
            time.sleep(0.5)
            key("Return")
            wait_for("an opened image on screen", lambda: opened_image() > (W * H) // 32, 20)
            edge = wait_for("the image view's edge", xdesk.view_left, 10)
        with j.step("View > Thumbnails, both chosen in the strip, and Compare from its menu"):
            key("alt+v")
            time.sleep(0.6)
            key("b")
            strip = wait_for("both images in the strip", lambda: len(c := cells(edge)) == 2 and c, 20)
            sy = (strip["blue"][1] + strip["blue"][3]) // 2
            xdesk.click(strip["blue"][0] + 20, sy)
            xdesk.xdotool("keydown", "ctrl")
            xdesk.click(strip["green"][0] + 20, sy)
            xdesk.xdotool("keyup", "ctrl")
            time.sleep(0.5)
            xdesk.click(strip["green"][0] + 20, sy, button=3)
            time.sleep(0.8)
            key("m")
            panes = wait_for("the two images side by side", lambda: compared(edge), 20)
            print("compare panes:", panes)
        with j.step("back in the browser, choose the three frames of the stack and start EDF (Ctrl+F)"):
            xdesk.click(edge + BROWSE_TAB_FROM_VIEW, BROWSE_TAB_ROW)
            time.sleep(1)
            first = bx[0] + 3 * pitch + 20
            xdesk.click(first, row_y)
            xdesk.xdotool("keydown", "ctrl")
            for k in range(1, FRAMES):
                xdesk.click(first + k * pitch, row_y)
            xdesk.xdotool("keyup", "ctrl")
            time.sleep(0.5)
            key("ctrl+f")
            wizard = xdesk.wait_window("^Extended Depth of Field$", 15)
        with j.step("go through the wizard with Return and finish it"):
            for _ in range(6):
                if not xdesk.windows("^Extended Depth of Field$"):
                    break
                xdesk.focus(wizard)
                key("Return")
                time.sleep(1)
            wait_for("the wizard gone", lambda: not xdesk.windows("^Extended Depth of Field$"), 30)
            wait_for("the fused image on screen", lambda: fused_on_screen(edge), 60)
            time.sleep(1)
        with j.step("File > Save As: the fused image as TIFF"):
            key("alt+f")
            time.sleep(0.6)
            key("a")
            dlg = xdesk.wait_window("^Save As$", 15)
            xdesk.focus(dlg)
            time.sleep(0.5)
            type_text(result)
            key("Return")
            wait_for("the TIFF written", lambda: os.path.exists(result) and os.path.getsize(result) > W * H, 20)
            time.sleep(1)
        with j.step("the TIFF holds every third of the stack sharp"):
            r = subprocess.run(["identify", "-format", "%m %w %h", result], capture_output=True, text=True)
            if r.stdout.strip() != "TIFF %d %d" % (W, H):
                raise AssertionError("the result reads as %r %s" % (r.stdout, r.stderr[-200:]))
            w, h, px = read_rgb(result)
            contrast = [band_contrast(w, h, px, k) for k in range(FRAMES)]
            print("contrast of the thirds:", ["%.1f" % c for c in contrast])
            if min(contrast) < 60:
                raise AssertionError("a third of the fused image is not sharp: %r" % contrast)
            if not desk.running():
                raise AssertionError("the program ended")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
