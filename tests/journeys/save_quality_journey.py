#!/usr/bin/env python3
"""A person on a fresh profile saves a photograph as JPEG: the PNG opened from the command line,
File > Save As, a name typed with ".jpg" while the dialog still shows the PNG type, Enter; the file
is a JPEG of the default quality 90 as ImageMagick reads it, without any options dialog first.

usage: save_quality_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_png  # noqa: E402
from xdesk import wait_for  # noqa: E402

W, H = 320, 240


def photo(x, y):
    """A smooth picture with detail, so that the quality shows in the file."""
    return ((x * 255) // W, (y * 255) // H, ((x + y) * 7) % 256)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    source = os.path.join(scratch, "photo.png")
    write_png(source, W, H, photo)
    target = os.path.join(scratch, "photo-saved.jpg")
    try:
        desk.start_window_manager()
        with j.step("open a photograph from the command line on a fresh profile"):
            desk.start(program, source)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane"), 60)
            time.sleep(3)
        with j.step("File > Save As..., a name ending in .jpg typed over the proposed one, Enter"):
            xdesk.save_as(target, "the JPEG written")
            time.sleep(0.5)
        with j.step("ImageMagick reads a JPEG of quality 90"):
            r = subprocess.run(["identify", "-format", "%m %w %h %Q", target], capture_output=True, text=True)
            if r.stdout.strip() != "JPEG %d %d 90" % (W, H):
                raise AssertionError("the saved file reads as %r %s" % (r.stdout, r.stderr[-300:]))
            print("saved %s: %s" % (os.path.basename(target), r.stdout.strip()))
            if not desk.running():
                raise AssertionError("the program ended")
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
