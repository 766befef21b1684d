#!/usr/bin/env python3
"""A person works with a network camera: the 4K model kept among the user's network cameras, served
by a local RTSP server; its live window opened from the camera list, the white balance gains set by
hand in the camera pane, then "ROI" and its white-balance area dragged on the live video; hue and
saturation moved in the colour adjustment group; a still captured and quick-saved. What reached the
camera is read from the simulated camera's state file, the still's metadata by exiftool.

usage: network_camera_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import glob
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import differs, key, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# The camera's parameter numbers (outside/pellind/pellind.h).
EXPOSURE, HUE, SATURATION, WB_MODE = 1, 7, 8, 12
RED, GREEN, BLUE = 19, 20, 21
WB_LEFT, WB_TOP, WB_WIDTH, WB_HEIGHT = 32, 33, 34, 35
WB_ROI = 2

# Places in the camera pane at the network layout (the capture group open on top, then the folded
# groups: exposure, white balance, colour adjustment...); the white balance group open pushes the
# colour adjustment header down to 675. Rows only where the pane's width moves things sideways: its
# sliders and mode buttons are found on their rows.
CAMERA_ENTRY = (80, 105)
WB_HEADER = (100, 470)
WB_MODES_ROW = 496
MANUAL, ROI = 1, 2  # the mode buttons' places in their row, after Global Auto
RED_ROW, BLUE_ROW = 540, 622
COLOUR_HEADER = (100, 675)
HUE_ROW, SATURATION_ROW = 719, 760
PANE = (0, 290, 286, 850)
# The live video right of the view's left edge, down to the status bar.
VIDEO_RIGHT, VIDEO_TOP, VIDEO_BOTTOM = 1270, 140, 850
# The still window's grey beside the picture, where the live video is black or the white ball.
STILL_PLACE, STILL_GREY = (1200, 800), (160, 160, 160)


def start_rtsp_server(lifetime):
    proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "..", "support", "rtsp_server.py"), str(lifetime)],
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if len(line) != 2 or line[0] != "ready":
        proc.kill()
        raise AssertionError("the RTSP server did not start: %r" % line)
    return proc, int(line[1])


def keep_network_camera(scratch, address):
    """The program's settings with one network camera kept, as its own settings file holds them."""
    config = os.path.join(scratch, "config")
    os.makedirs(config, mode=0o700, exist_ok=True)
    node = {"values": {"Address1": {"type": "sz", "data": address}}}
    for name in reversed(["Software", "Wendmor", "Kestrane", "Kestrane", "NetworkCamera"]):
        node = {"keys": {name: node}}
    path = os.path.join(config, "user.json")
    with open(path, "w") as f:
        json.dump({"kestrane-settings": 1, "root": node}, f)
    os.chmod(path, 0o600)


def camera_state(path):
    """The simulated camera's parameters as it wrote them: {number: value}, and its address."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError:
        return None
    out = {}
    for line in lines:
        k, _, v = line.partition(" ")
        out[k if k == "address" else int(k)] = v if k == "address" else int(v)
    return out


def sample(box, step_x=17, step_y=11):
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = box
    return [px[y * w * 3 + 3 * x + c] for y in range(y0, y1, step_y) for x in range(x0, x1, step_x) for c in range(3)]


def pixel(x, y):
    w, h, px = xdesk.screenshot()
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])


def settled(box):
    """The box drawn the same twice, half a second apart."""
    a = sample(box)
    time.sleep(0.5)
    return differs(a, sample(box)) < 0.1


def unfold(header, below):
    """A click on a group's header; the pane below it changes as the group opens."""
    before = sample(below)
    xdesk.click(*header)
    wait_for("the group under %r open" % (header,), lambda: differs(before, sample(below)) > 2, 10)
    wait_for("the pane laid out", lambda: settled(below), 10)


def pane_row(y):
    """Row y of the screen left of the image view, as the least of each pixel's values."""
    shot = xdesk.screenshot()
    w, h, px = shot
    right = xdesk.view_left(shot) or w
    return [min(px[(y * w + x) * 3:(y * w + x) * 3 + 3]) for x in range(right)]


def slider_handle(y):
    """The middle of the handle of the pane's slider on row y, and where its groove ends: the handle
    is the white inside the groove (which is filled or grey), and the groove spans the pane."""
    row = pane_row(y)
    try:
        start = next(x for x in range(2, len(row)) if row[x] < 230)
        a = next(x for x in range(start, len(row)) if row[x] >= 245)
        b = next(x for x in range(a, len(row)) if row[x] < 245)
        end = next(x for x in range(b, len(row)) if row[x] >= 230) - 1
    except StopIteration:
        raise AssertionError("no slider on row %d of the camera pane" % y) from None
    return (a + b - 1) // 2, start, end


def mode_button(k):
    """A point on the k-th white balance mode button's text: the three buttons share the group's
    width (the sliders' grooves' span, a pixel inside its margins) in a row spaced 6 pixels apart,
    each text 20 pixels right of its button's left edge."""
    _, start, end = slider_handle(RED_ROW)
    left, width = start - 1, end + 2 - (start - 1)
    return int(left + k * (width + 6) / 3) + 28, WB_MODES_ROW


def click_slider(y):
    """A click on the handle of the slider on row y, which then takes the keys."""
    xdesk.click(slider_handle(y)[0], y)


def video_box():
    """The live video's part of the screen, right of the image view's left edge."""
    left = wait_for("the live window's view", xdesk.view_left, 20)
    return left, VIDEO_TOP, VIDEO_RIGHT, VIDEO_BOTTOM


def area_box():
    """The white-balance area's frame on the live video: the rows and columns it draws in red along
    most of its length (not its caption above it, nor the handles on it)."""
    import numpy
    x0, y0, x1, y1 = video_box()
    w, h, px = xdesk.screenshot()
    rgb = numpy.frombuffer(px, dtype=numpy.uint8, count=w * h * 3).reshape(h, w, 3)[y0:y1, x0:x1].astype(int)
    red = (rgb[:, :, 0] > 200) & (rgb[:, :, 1] < 80) & (rgb[:, :, 2] < 80)
    rows, cols = red.sum(axis=1), red.sum(axis=0)
    if rows.max() < 20 or cols.max() < 20:
        return None
    edges_y = numpy.nonzero(rows > rows.max() // 2)[0]
    edges_x = numpy.nonzero(cols > cols.max() // 2)[0]
    if len(edges_y) < 2 or len(edges_x) < 2:
        return None
    return x0 + int(edges_x[0]), y0 + int(edges_y[0]), x0 + int(edges_x[-1]), y0 + int(edges_y[-1])


def changed_to(path, want):
    def test():
        s = camera_state(path) or {}
        return all(s.get(k) == v for k, v in want.items()) and s
    return test


def stills(home):
    # The quick-save type a fresh microscope profile shows on its page: TIFF.
    return sorted(glob.glob(os.path.join(home, "Documents", "**", "*.tif"), recursive=True))


def exif(path):
    r = subprocess.run(["exiftool", "-j", "-n", "-Model", "-SerialNumber", "-ExposureTime", "-ImageWidth",
                        "-ImageHeight", "-DateTimeOriginal", path], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("exiftool on %s: %s" % (path, r.stderr))
    return json.loads(r.stdout)[0]


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    state = os.path.join(scratch, "camera-state")
    server = None
    try:
        desk.start_window_manager()
        with j.step("the 4K network camera kept in the settings, served on 127.0.0.1"):
            server, port = start_rtsp_server(240)
            host = "127.0.0.1:%d" % port
            keep_network_camera(scratch, "rtsp://%s/live#4k" % host)
        with j.step("start and open the network camera's live window from the camera list"):
            desk.start(program, PELLIND_SIM_STATE=state)
            wait_for("the main window", lambda: xdesk.windows("^Kestrane$"), 60)
            wait_for("the camera pane settled", lambda: settled(PANE), 20)
            xdesk.xdotool("mousemove", "--sync", *CAMERA_ENTRY)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            start = wait_for("the camera opened", lambda: camera_state(state), 30)
            if start["address"] != "rtsp://%s/live" % host:
                raise AssertionError("the camera opened is %r" % start["address"])
            video = video_box()
            first = sample(video)
            wait_for("moving live video", lambda: differs(first, sample(video)) > 0.5, 30)
            wait_for("the network layout of the pane", lambda: settled(PANE), 20)
        with j.step("white balance by hand: red up, blue down"):
            unfold(WB_HEADER, (0, 485, 286, 660))
            xdesk.click(*mode_button(MANUAL))
            click_slider(RED_ROW)
            key(*["Right"] * 10)
            click_slider(BLUE_ROW)
            key(*["Left"] * 5)
            wait_for("the gains at the camera", changed_to(state, {WB_MODE: 0, RED: 10, GREEN: 0, BLUE: -5}), 10)
        with j.step("ROI: the white-balance area shown on the live video and dragged by the mouse"):
            xdesk.click(*mode_button(ROI))
            wait_for("the camera balancing within its area", changed_to(state, {WB_MODE: WB_ROI}), 10)
            box = wait_for("the white-balance area on the video", area_box, 10)
            held = camera_state(state)
            scale = (box[2] - box[0]) / held[WB_WIDTH]
            cx, cy = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
            xdesk.drag(cx, cy, cx - 150, cy - 120)
            want_left = held[WB_LEFT] - 150 / scale
            want_top = held[WB_TOP] - 120 / scale
            moved = wait_for("the area's new place at the camera",
                             lambda: (lambda s: s and abs(s[WB_LEFT] - want_left) <= 2 and abs(s[WB_TOP] - want_top) <= 2
                                      and s)(camera_state(state)), 10)
            if (moved[WB_WIDTH], moved[WB_HEIGHT]) != (held[WB_WIDTH], held[WB_HEIGHT]):
                raise AssertionError("a move changed the area's size: %r" % moved)
            wait_for("the area drawn at its new place", lambda: (lambda b: b and abs(b[0] - (box[0] - 150)) <= 4
                                                                 and abs(b[1] - (box[1] - 120)) <= 4)(area_box()), 10)
        with j.step("colour adjustment: saturation up two pages, hue down one"):
            unfold(COLOUR_HEADER, (0, 690, 286, 850))
            click_slider(SATURATION_ROW)
            key("Page_Up", "Page_Up")
            click_slider(HUE_ROW)
            key("Page_Down")
            wait_for("hue and saturation at the camera", changed_to(state, {SATURATION: 148, HUE: -10}), 10)
            final = camera_state(state)
            for k, v in {WB_MODE: WB_ROI, RED: 10, BLUE: -5, WB_LEFT: moved[WB_LEFT], WB_TOP: moved[WB_TOP]}.items():
                if final[k] != v:
                    raise AssertionError("parameter %d is %d at the camera, not %d" % (k, final[k], v))
        with j.step("a still captured with F8 and quick-saved"):
            key("F8")
            wait_for("the still's window", lambda: xdesk.near(pixel(*STILL_PLACE), STILL_GREY, 12), 20)
            key("alt+c")
            time.sleep(0.6)
            key("q")
            path = wait_for("the still saved", lambda: (stills(desk.home) or [None])[0], 20)
            tags = wait_for("the still's metadata", lambda: (lambda t: "ImageWidth" in t and t)(exif(path)), 10)
            want = {"Model": host, "SerialNumber": "rtsp://%s/live" % host, "ImageWidth": 320, "ImageHeight": 240}
            wrong = {k: (tags.get(k), v) for k, v in want.items() if tags.get(k) != v}
            if wrong or abs(float(tags.get("ExposureTime", 0)) - final[EXPOSURE] / 1e6) > 1e-6 \
                    or not tags.get("DateTimeOriginal"):
                raise AssertionError("%s: %r (wrong: %r)" % (path, tags, wrong))
            print("camera: gains %d/%d/%d, area %d,%d %dx%d, hue %d, saturation %d; still %s: %s, 1/%g s" %
                  (final[RED], final[GREEN], final[BLUE], final[WB_LEFT], final[WB_TOP], final[WB_WIDTH],
                   final[WB_HEIGHT], final[HUE], final[SATURATION], os.path.basename(path), tags["Model"],
                   1 / tags["ExposureTime"]))
    finally:
        desk.stop()
        if server is not None:
            server.kill()
            server.wait()


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
