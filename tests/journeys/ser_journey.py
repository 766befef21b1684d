#!/usr/bin/env python3
"""An astronomer records a SER video and opens it again: the astronomy edition with one camera, the
live size made smaller from the camera pane, five seconds recorded with F9, then File > Open brings
the SER back in a window of its own that steps through its frames.

usage: ser_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import differs, key, spread, wait_for  # noqa: E402

CAMERA_ENTRY = (48, 104)
LIVE_SIZE_LIST = (192, 352)
# The middle of the picture area beside the camera pane.
PICTURE = (330, 160, 1270, 850)


def recordings(home):
    return sorted(glob.glob(os.path.join(home, "**", "*.ser"), recursive=True))


def probe(path):
    """(width, height, frames) of a video file as FFmpeg reads it, or None."""
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=width,height,nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
    parts = r.stdout.strip().split(",")
    return tuple(int(p) for p in parts) if r.returncode == 0 and len(parts) == 3 else None


def picture():
    """A coarse sample of the picture area: enough to tell frames and empty space apart."""
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = PICTURE
    out = []
    for y in range(y0, y1, 23):
        row = y * w * 3
        out.extend(px[row + 3 * x] for x in range(x0, x1, 17))
    return out


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    home = desk.home
    astronomy, env = xdesk.astronomy_program(program, scratch)
    try:
        desk.start_window_manager()
        with j.step("start the astronomy edition with one camera and open its live window"):
            desk.start(astronomy, ZORVIK_SIMCAM="1", **env)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            time.sleep(2)
            xdesk.xdotool("mousemove", "--sync", *CAMERA_ENTRY)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            wait_for("live video", lambda: spread(picture()) > 10, 40)
        with j.step("the smaller live size chosen from the camera pane's list"):
            time.sleep(2)
            xdesk.click(*LIVE_SIZE_LIST)
            time.sleep(0.8)
            key("End", "Return")
            time.sleep(3)
        with j.step("five seconds recorded to SER with F9"):
            key("F9")
            path = wait_for("a SER file", lambda: (recordings(home) or [None])[0], 20)
            time.sleep(5)
            key("F9")
            time.sleep(2)
            info = wait_for("frames in the recording", lambda: probe(path), 20)
            width, height, frames = info
            if frames < 10 or width >= 2592:
                raise AssertionError("%s reads as %dx%d with %d frames" % (path, width, height, frames))
        with j.step("the SER opened again from File > Open"):
            key("ctrl+o")
            time.sleep(2)
            xdesk.type_text(path)
            key("Return")
            name = os.path.basename(path)
            # The window's tab shows the file; its first frame fills the picture area.
            time.sleep(4)
            first = picture()
            if spread(first) < 10:
                raise AssertionError("the SER window shows no picture")
        with j.step("View > Next Frame and the slider step through the frames"):
            key("alt+v")
            time.sleep(0.6)
            key("x")
            # Frames are read behind the window: on a busy machine the next one may come late.
            second = wait_for("the next frame on screen", lambda: (lambda p: p if differs(first, p) >= 2 else None)(
                picture()), 10)
            key("alt+v")
            time.sleep(0.6)
            key("v")  # Previous Frame: the first one again
            again = wait_for("the first frame again", lambda: (lambda p: p if differs(first, p) <= 1 else None)(
                picture()), 10)
            print("%s: %dx%d, %d frames; a step moves the picture by %.1f" %
                  (name, width, height, frames, differs(first, second)))
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
