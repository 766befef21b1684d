#!/usr/bin/env python3
"""A person browses a folder of images: the folders pane shows the folder of the last session, the
browser window shows its thumbnails, a click and Delete put one file in the desktop's trash, and
Shift+Delete removes another for good after a question.

usage: browser_journey.py <kestrane> <scratch folder>   (under an X server, screen 1280 x 900)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_solid_png  # noqa: E402
from xdesk import key, wait_for  # noqa: E402

MAGENTA = (255, 0, 255)
FILES = ["shot%d.png" % i for i in range(5)]
# Where things are on a 1280 x 900 screen: the Folders tab under the side panes, the pane's Browse
# button, the first cell of the browser.
FOLDERS_TAB = (105, 863)
BROWSE_BUTTON = (74, 111)


def thumbnails():
    """The magenta thumbnails on screen: (count of pixels, box)."""
    w, h, px = xdesk.screenshot()
    box, n = xdesk.bounds(w, h, px, MAGENTA, step=1)
    return n, box


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    pics = os.path.join(scratch, "pics")
    os.makedirs(pics)
    for name in FILES:
        write_solid_png(os.path.join(pics, name), 300, 200, MAGENTA)
    trash = os.path.join(desk.env["XDG_DATA_HOME"], "Trash", "files")
    one = 96 * 64  # one thumbnail's pixels
    try:
        with j.step("a first session in the pictures folder leaves it as the next start's folder"):
            env = dict(desk.env, QT_QPA_PLATFORM="offscreen")
            subprocess.run([program, "--close-after-start"], cwd=pics, env=env, check=True, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        desk.start_window_manager()
        with j.step("start, show the folders pane and open the browser"):
            desk.start(program)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            time.sleep(3)
            xdesk.click(*FOLDERS_TAB)
            time.sleep(1)
            xdesk.click(*BROWSE_BUTTON)
            wait_for("five thumbnails", lambda: thumbnails()[0] >= 5 * one * 9 // 10, 30)
        with j.step("click the first thumbnail and press Delete: it goes to the trash"):
            _, (x0, y0, x1, y1) = thumbnails()
            xdesk.click(x0 + 20, y0 + 20)
            time.sleep(0.5)
            key("Delete")
            wait_for("a file in the trash", lambda: os.path.isdir(trash) and len(os.listdir(trash)) == 1, 15)
            assert len(os.listdir(pics)) == 4, os.listdir(pics)
            wait_for("four thumbnails", lambda: thumbnails()[0] < 5 * one * 9 // 10, 15)
        with j.step("Shift+Delete asks, and Yes deletes the next one for good"):
            _, (x0, y0, x1, y1) = thumbnails()
            xdesk.click(x0 + 20, y0 + 20)
            time.sleep(0.5)
            key("shift+Delete")
            time.sleep(1.5)
            key("Return")
            wait_for("three files left", lambda: len(os.listdir(pics)) == 3, 15)
            assert len(os.listdir(trash)) == 1, os.listdir(trash)
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
