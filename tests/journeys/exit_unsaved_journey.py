#!/usr/bin/env python3
"""A person flips an image, leaves with File > Exit and answers the save question with No: that one
answer is the image's; the program ends without asking again and the file on disk stays as it was.

usage: exit_unsaved_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import hashlib
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_png  # noqa: E402
from xdesk import key, wait_for  # noqa: E402

W, H = 320, 240
DARK, BRIGHT = (40, 40, 160), (240, 200, 40)  # the left and the right half


def halves():
    """Where the two halves are on the screen: (x centre of the dark, x centre of the bright half),
    or None while the picture is not shown."""
    w, h, px = xdesk.screenshot()
    found = []
    for colour in (DARK, BRIGHT):
        (x0, _, x1, _), n = xdesk.bounds(w, h, px, colour, box=(0, 60, w, h - 40), step=3)
        if n < 300:
            return None
        found.append((x0 + x1) // 2)
    return tuple(found)


def questions():
    """Message boxes: windows with the program's title beside its main window."""
    return len(xdesk.windows("^Kestrane$")) - 1


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, "halves.png")
    write_png(image, W, H, lambda x, y: DARK if x < W // 2 else BRIGHT)
    before = digest(image)
    try:
        desk.start_window_manager()
        with j.step("open an image of a dark and a bright half from the command line"):
            desk.start(program, image)
            dark, bright = wait_for("the image on screen", halves, 60)
            if not dark < bright:
                raise AssertionError("the dark half is not on the left: %r" % ((dark, bright),))
        with j.step("Image > Flip Horizontal puts the bright half on the left"):
            key("alt+i")
            time.sleep(0.6)
            key("h")
            wait_for("the flipped image", lambda: (p := halves()) and p[0] > p[1], 20)
        with j.step("File > Exit asks once whether to save the image"):
            key("alt+f")
            time.sleep(0.6)
            key("x")
            wait_for("the save question", lambda: questions() > 0, 20)
            time.sleep(0.5)
            xdesk.save_screenshot(os.path.join(scratch, "question.png"))
        with j.step("No: the program ends without asking again, the file untouched"):
            key("alt+n")
            asked_again = 0
            deadline = time.time() + 30
            while desk.running() and time.time() < deadline:
                if questions() > 0:
                    asked_again += 1
                    xdesk.save_screenshot(os.path.join(scratch, "asked-again.png"))
                    key("alt+n")  # so the program can end and the run tells what it saw
                time.sleep(0.5)
            if desk.running():
                raise AssertionError("the program is still running 30 s after the answer")
            if asked_again:
                raise AssertionError("the save question came back %d time(s) after No" % asked_again)
            if desk.proc.returncode != 0:
                raise AssertionError("the program ended with %s" % desk.proc.returncode)
            if digest(image) != before:
                raise AssertionError("the image file changed although the answer was No")
            print("one question, no save; the program ended with 0")
            desk.proc = None  # its end was the point of this step
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
