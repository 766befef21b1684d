#!/usr/bin/env python3
"""A person works with a camera: the live window opened from the camera list, the exposure set by
hand from the camera pane and given back to auto exposure, three stills captured and quick-saved
into the capture folder, five seconds recorded to a video file.

usage: camera_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import key, wait_for  # noqa: E402

# Places in the camera pane at its first layout (the list on top, the groups below it: the capture
# group, open with its buttons and lists, then the exposure group).
CAMERA_ENTRY = (48, 104)
EXPOSURE_GROUP = (80, 444)
AUTO_EXPOSURE = (16, 475)
EXPOSURE_SLIDER = (150, 568)
# The video window's tab, the first of the tab area: its row, and a place in it from the image
# view's left edge (the tab area starts a ruler's width left of it).
VIDEO_TAB_ROW, VIDEO_TAB_FROM_VIEW = 93, 40
NEXT_HEADER_OPEN = 667


def brightness():
    """Mean level of the middle of the live window."""
    w, h, px = xdesk.screenshot()
    total = n = 0
    for y in range(h // 4, 3 * h // 4, 10):
        row = y * w * 3
        for x in range(w // 2, w - 40, 10):
            total += sum(px[row + 3 * x:row + 3 * x + 3])
            n += 3
    return total / n


def pixel(x, y):
    w, h, px = xdesk.screenshot()
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])


def stills(home):
    # The quick-save type a fresh microscope profile shows on its page: TIFF.
    return sorted(glob.glob(os.path.join(home, "Documents", "**", "*.tif"), recursive=True))


def recordings(home):
    return glob.glob(os.path.join(home, "**", "*.mp4"), recursive=True) + \
        glob.glob(os.path.join(home, "**", "*.avi"), recursive=True)


def probe(path, entries):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        entries, "-of", "csv=p=0", path], capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else ""


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    home = desk.home
    try:
        desk.start_window_manager()
        with j.step("start with one camera and open its live window from the camera list"):
            desk.start(program, ZORVIK_SIMCAM="1")
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            time.sleep(2)
            xdesk.xdotool("mousemove", "--sync", *CAMERA_ENTRY)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            wait_for("the live window", lambda: xdesk.windows("^Kestrane$") and brightness() > 60, 40)
            edge = wait_for("the live view's left edge", xdesk.view_left, 10)
        with j.step("auto exposure off, the shortest exposure: the picture goes dark"):
            time.sleep(3)  # the pane lays out its groups for the camera
            header = pixel(150, EXPOSURE_GROUP[1])
            xdesk.click(*EXPOSURE_GROUP)
            # Unfolded: the next group's header moves down below the exposure controls.
            wait_for("the exposure group unfolded", lambda: xdesk.near(pixel(150, NEXT_HEADER_OPEN), header, 8), 10)
            bright = brightness()
            xdesk.click(*AUTO_EXPOSURE)
            time.sleep(0.5)
            xdesk.click(*EXPOSURE_SLIDER)
            key("Home")
            wait_for("a darker picture", lambda: brightness() < bright * 0.6, 20)
        with j.step("auto exposure on again: the picture comes back"):
            dark = brightness()
            xdesk.click(*AUTO_EXPOSURE)
            wait_for("a brighter picture", lambda: brightness() > dark * 1.5 + 10, 30)
        with j.step("three stills captured and quick-saved into the capture folder"):
            for n in range(1, 4):
                key("F8")
                wait_for("a still window", lambda: len(xdesk.windows("^Kestrane$")) >= 1 and time.sleep(2) is None, 10)
                key("alt+c")
                time.sleep(0.6)
                key("q")
                wait_for("still %d saved" % n, lambda: len(stills(home)) >= n, 20)
                xdesk.click(edge + VIDEO_TAB_FROM_VIEW, VIDEO_TAB_ROW)
                time.sleep(0.5)
            for path in stills(home):
                r = subprocess.run(["exiftool", "-s3", "-ImageWidth", "-ImageHeight", path], capture_output=True,
                                   text=True)
                if r.returncode != 0 or len(r.stdout.split()) != 2 or int(r.stdout.split()[0]) < 640:
                    raise AssertionError("%s reads as %r %s" % (path, r.stdout, r.stderr[-200:]))
        with j.step("five seconds recorded to a video file"):
            xdesk.start_first_recording()
            path = wait_for("a recording file", lambda: (recordings(home) or [None])[0], 20)
            time.sleep(5)
            key("F9")
            time.sleep(2)
            frames = int(wait_for("frames in the recording", lambda: probe(path, "stream=nb_read_frames"), 20))
            # Decoded in the file's own time base: a frame-rate base would merge frames that came close.
            r = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-enc_time_base", "-1", "-f", "null", "-"],
                               capture_output=True, text=True)
            if frames < 10 or r.returncode != 0 or r.stderr.strip():
                raise AssertionError("%s: %d frames, %s" % (path, frames, r.stderr[-300:]))
            print("%d stills, recording %s: %d frames" % (len(stills(home)), os.path.basename(path), frames))
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
