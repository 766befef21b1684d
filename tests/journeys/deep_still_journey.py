#!/usr/bin/env python3
"""A deep still of a turned camera: the astronomy edition with the 12-bit Bayer camera, 12 bits chosen
in the camera pane and then RGB48 from the format list it refills, the camera turned by 90 degrees,
a still taken with F8 at a snap size smaller than the live one, the still saved as TIFF from Save As.
ImageMagick reads the TIFF back: the snap size turned, three channels of 16 bits, and samples that use
the sensor's 12 bits.

usage: deep_still_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import key, spread, wait_for  # noqa: E402

# The simulated VXJ909 (product id 1116): its live sizes in the order of the list, the snap size
# taken (the smallest, below the live size chosen) and its sample bits.
CAMERA = {"pid": "1116", "live": [(5440, 3648), (4096, 2160), (2736, 1824), (1824, 1216)], "live_pick": 2,
          "snap_pick": 3, "bits": 12}

# Places in the camera pane at its first layout for this camera (a trigger camera: its capture group
# open on top, the bit depth group's header at the pane's foot).
CAMERA_ENTRY = (48, 104)
LIVE_SIZE_LIST = (190, 352)
SNAP_SIZE_LIST = (190, 382)
FORMAT_LIST = (190, 412)
BIT_DEPTH_GROUP = (100, 824)
TWELVE_BITS = (153, 849)
PANE_TROUGH = (293, 830)  # the pane's scroll bar, below its handle
# With the pane scrolled to its end: the rotate group's header, and its 90 degree button once open.
ROTATE_GROUP = (48, 579)
ROTATE_90 = (153, 605)
PICTURE = (330, 190, 1270, 810)
CAMERA_ROW = (40, 96, 200, 112)
PANE = (0, 290, 250, 440)
LIVE_SIZE_TEXT = (96, 344, 200, 362)
FORMAT_TEXT = (96, 404, 200, 420)


def pixel(x, y):
    w, h, px = xdesk.screenshot()
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])


def region(box):
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = box
    return [px[(y * w + x) * 3] for y in range(y0, y1) for x in range(x0, x1, 2)]


def picture():
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = PICTURE
    out = []
    for y in range(y0, y1, 23):
        row = y * w * 3
        out.extend(px[row + 3 * x] for x in range(x0, x1, 17))
    return out


def settled(box):
    a = region(box)
    time.sleep(0.5)
    return a == region(box)


def changed(place, before):
    return lambda: not xdesk.near(pixel(*place), before, 30)


def frame_gap():
    """Seconds until the live picture moves: under a sanitizer or a starved core frames come seconds
    apart, and a picture steady for less than that is still the live one."""
    def next_change():
        a = picture()
        wait_for("the live video moving", lambda: xdesk.differs(a, picture()) >= 0.2, 30)

    next_change()  # from a frame's arrival, not from some moment between two frames
    start = time.time()
    next_change()
    return time.time() - start


def steady_picture(gap):
    """A still stands where the live video moves: steady for well over the gap between live frames."""
    a = picture()
    time.sleep(max(0.6, 3 * gap))
    b = picture()
    return spread(b) > 10 and xdesk.differs(a, b) < 0.2


def tiff_facts(path):
    """Width, height, bits per sample, channels and the largest sample (16-bit scale) by ImageMagick."""
    r = subprocess.run(["identify", "-format", "%w %h %z %[channels] %[fx:int(maxima*65535+0.5)]", path],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("identify cannot read %s: %s" % (path, r.stderr[-300:]))
    w, h, depth, channels, top = r.stdout.split()[:5]
    return int(w), int(h), int(depth), channels, int(top)


def half_means(path):
    """Mean level (0..1) of the upper and the lower half of a picture."""
    r = subprocess.run(["convert", path, "-crop", "100%x50%", "-format", "%[fx:mean]\n", "info:"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("convert cannot read %s: %s" % (path, r.stderr[-300:]))
    return [float(v) for v in r.stdout.split()[:2]]


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    still = os.path.join(scratch, "night", "deep-still.tif")
    os.makedirs(os.path.dirname(still))
    astronomy, env = xdesk.astronomy_program(program, scratch)
    try:
        desk.start_window_manager()
        with j.step("start the astronomy edition with the 12-bit camera and open its live window"):
            desk.start(astronomy, ZORVIK_SIMCAM="1", ZORVIK_SIMCAM_PID=CAMERA["pid"], **env)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            wait_for("the camera in the list", lambda: spread(region(CAMERA_ROW)) > 5, 30)
            xdesk.xdotool("mousemove", "--sync", *CAMERA_ENTRY)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            wait_for("live video", lambda: spread(picture()) > 10, 40)
            wait_for("the camera pane laid out", lambda: spread(region(LIVE_SIZE_TEXT)) > 5 and settled(PANE), 30)
        with j.step("a smaller live size, and a snap size smaller still"):
            xdesk.click(*LIVE_SIZE_LIST)
            time.sleep(0.8)
            key("Home", *["Down"] * CAMERA["live_pick"], "Return")
            time.sleep(2)
            xdesk.click(*SNAP_SIZE_LIST)
            time.sleep(0.8)
            key("Home", *["Down"] * CAMERA["snap_pick"], "Return")
            time.sleep(1)
        with j.step("12 bits chosen in the bit depth group"):
            xdesk.click(*BIT_DEPTH_GROUP)
            wait_for("the bit depth group open",
                     lambda: not xdesk.near(pixel(TWELVE_BITS[0] + 60, TWELVE_BITS[1]), (0, 0, 0), 20), 10)
            time.sleep(0.3)
            radio = pixel(*TWELVE_BITS)
            xdesk.click(*TWELVE_BITS)
            wait_for("12 bits ticked", changed(TWELVE_BITS, radio), 10)
            time.sleep(2)
        with j.step("RGB48 chosen from the format list the new depth refilled"):
            text = region(FORMAT_TEXT)
            xdesk.click(*FORMAT_LIST)
            time.sleep(0.8)
            # RGB24, RAW, RGB48: the last entry exists only at the deep depth.
            key("End", "Return")
            wait_for("another format shown", lambda: region(FORMAT_TEXT) != text, 10)
            time.sleep(2)
        with j.step("the camera turned by 90 degrees in the rotate group"):
            for _ in range(6):
                xdesk.click(*PANE_TROUGH)
                time.sleep(0.4)
            wait_for("the pane scrolled to its end", lambda: settled(PANE), 10)
            header = pixel(ROTATE_90[0] + 60, ROTATE_90[1])
            xdesk.click(*ROTATE_GROUP)
            wait_for("the rotate group open", changed((ROTATE_90[0] + 60, ROTATE_90[1]), header), 10)
            time.sleep(0.3)
            radio = pixel(*ROTATE_90)
            xdesk.click(*ROTATE_90)
            wait_for("90 degrees ticked", changed(ROTATE_90, radio), 10)
            time.sleep(3)  # the stream restarts turned
            wait_for("live video again", lambda: spread(picture()) > 10, 30)
        with j.step("a still taken with F8 opens in a window of its own"):
            gap = frame_gap()
            key("F8")
            # It comes through the camera's still path, then stands still over the moving video.
            wait_for("the still's window", lambda: steady_picture(gap), 40)
        with j.step("the still saved as TIFF from Save As"):
            key("ctrl+s")  # an untitled picture: Save asks as Save As does
            dialog = xdesk.wait_window("^Save As$", 20)
            xdesk.focus(dialog)
            key("alt+n")
            xdesk.type_text(still)
            key("Return")
            wait_for("the TIFF file", lambda: os.path.exists(still), 30)
            time.sleep(1)
            # An options dialog of the format may ask first; its OK keeps the defaults.
            if xdesk.windows("^Save As$"):
                key("Return")
            wait_for("the dialog closed", lambda: not xdesk.windows("^Save As$"), 10)
        with j.step("ImageMagick reads the TIFF: the snap size turned, RGB at 16 bits of 12-bit samples"):
            w, h, depth, channels, top = wait_for("a readable TIFF", lambda: tiff_facts(still), 20)
            sw, sh = CAMERA["live"][CAMERA["snap_pick"]]
            if (w, h) != (sh, sw):
                raise AssertionError("%s: %dx%d, the snap size %dx%d turned is %dx%d" % (still, w, h, sw, sh, sh, sw))
            if depth != 16 or not channels.startswith("srgb"):
                raise AssertionError("%s: %d bits, channels %s" % (still, depth, channels))
            # 12 significant bits stretched to 16: more than 8 bits' worth of range.
            if top < 256 << 4:
                raise AssertionError("%s: the largest sample is %d" % (still, top))
            # The samples fill the picture: neither half glares or stays black.
            upper, lower = half_means(still)
            if not (0.05 < upper < 0.95 and 0.05 < lower < 0.95 and abs(upper - lower) < 0.25 * max(upper, lower)):
                raise AssertionError("%s: mean of the upper half %.3f, of the lower half %.3f" % (still, upper, lower))
            print("%s: %dx%d, %d bits per sample (%s), samples up to %d, half means %.3f %.3f" %
                  (os.path.basename(still), w, h, depth, channels, top, upper, lower))
    finally:
        desk.stop()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
