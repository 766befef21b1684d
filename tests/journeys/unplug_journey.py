#!/usr/bin/env python3
"""A person records the live video of a camera and the camera is pulled out while it records: the
program keeps running, says so, and the recording is a playable file.

usage: unplug_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import glob
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import key, wait_for  # noqa: E402


def video_moving():
    """Two screenshots a moment apart differ in the middle of the screen, where the live window is."""
    def middle():
        w, h, px = xdesk.screenshot()
        out = bytearray()
        for y in range(h // 3, 2 * h // 3, 8):
            out += px[(y * w + w // 3) * 3:(y * w + 2 * w // 3) * 3:24]
        return bytes(out)
    a = middle()
    time.sleep(0.7)
    b = middle()
    return sum(1 for x, y in zip(a, b) if abs(x - y) > 24) > len(a) // 20


def recordings(home):
    return glob.glob(os.path.join(home, "**", "*.mp4"), recursive=True) + \
        glob.glob(os.path.join(home, "**", "*.avi"), recursive=True)


def frames_of(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
    return int(r.stdout.strip() or 0) if r.returncode == 0 else 0


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    home = desk.home
    plug = os.path.join(scratch, "camera-plugged")
    open(plug, "w").close()
    try:
        desk.start_window_manager()
        with j.step("start with one camera and open its live window from the camera list"):
            desk.start(program, ZORVIK_SIMCAM="1", ZORVIK_SIMCAM_PLUG=plug)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            time.sleep(2)
            # The first entry of the camera list, in the camera pane at its first place.
            xdesk.xdotool("mousemove", "--sync", 48, 104)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            wait_for("live frames on screen", video_moving, 40)
        with j.step("start recording"):
            xdesk.start_first_recording()
            wait_for("a recording file", lambda: recordings(home), 20)
            time.sleep(4)
        with j.step("pull the camera out while it records"):
            os.remove(plug)
            time.sleep(3)
            wait_for("the live frames to stop", lambda: not video_moving(), 20)
        with j.step("the program keeps running and the recording plays"):
            time.sleep(2)
            if not desk.running():
                raise AssertionError("the program ended")
            path = recordings(home)[0]
            n = wait_for("frames in the recording", lambda: frames_of(path), 20)
            if n < 5:
                raise AssertionError("only %d frames in %s" % (n, path))
            # Decoded in the file's own time base: a frame-rate base would merge frames that came close.
            r = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-enc_time_base", "-1", "-f", "null", "-"],
                               capture_output=True, text=True)
            if r.returncode != 0 or r.stderr.strip():
                raise AssertionError("the recording does not decode cleanly: " + r.stderr[-400:])
            print("recording %s: %d frames" % (os.path.basename(path), n))
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
