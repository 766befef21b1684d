#!/usr/bin/env python3
"""An astronomer's raw night: the astronomy edition with a deep (12-bit) Bayer camera, the live size
made smaller, capture format RAW and 12 bits chosen in the camera pane, the shortest exposure at the
highest gain by hand; a few seconds recorded to SER with F9, a RAW still captured with F8 and saved
from the FITS save dialog it opens, the SER opened again and stepped through. The SER is read by the test's own
header reader, the FITS by astropy and fitsverify, both against the camera's own facts.

usage: raw_night_journey.py <kestrane> <scratch folder>   (under an X server)
"""
import glob
import json
import os
import shutil
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from xdesk import differs, key, spread, wait_for  # noqa: E402

# The simulated VXJ909 (product id 1116) as the SDK's model table has it: full sensor, the smallest
# live size, sample bits, Bayer layout (layout 1 of the table: red first), and its exposure and gain
# ranges (microseconds; gain in hundredths).
CAMERA = {"pid": "1116", "model": "VXJ909", "sensor": (5440, 3648), "small": (1824, 1216), "bits": 12,
          "pattern": "RGGB", "expo_min_us": 264, "gain_max": 5000}
SER_COLOUR = {"RGGB": 8, "GRBG": 9, "GBRG": 10, "BGGR": 11}

# Places in the camera pane at its first layout for this camera (a trigger camera: the capture
# group open on top, the trigger group with its video-mode exposure block below it).
CAMERA_ENTRY = (48, 104)
LIVE_SIZE_LIST = (190, 352)
FORMAT_LIST = (190, 412)
AUTO_EXPOSURE = (24, 475)
EXPOSURE_SLIDER = (150, 568)
GAIN_SLIDER = (150, 609)
BIT_DEPTH_GROUP = (100, 824)
TWELVE_BITS = (153, 849)  # the radio button itself, at the pane's lower edge
PICTURE = (330, 190, 1270, 810)
PANE = (0, 290, 250, 440)  # the capture group, away from the values auto exposure moves
CAMERA_ROW = (40, 96, 200, 112)
LIVE_SIZE_TEXT = (96, 344, 200, 362)


def settings(scratch):
    """The program's current-user settings as a flat {"Section\\Value": data} of its own key: the hive
    file with the changes its journal adds (a journal of another generation is already in the file)."""
    hive = os.path.join(scratch, "config", "user.json")
    try:
        with open(hive) as f:
            doc = json.load(f)
        root = doc["root"]
    except (OSError, ValueError, KeyError):
        return {}
    try:
        with open(hive + ".journal") as f:
            lines = f.read().split("\n")[:-1]  # an unfinished last line is not a change yet
        if lines and json.loads(lines[0]).get("generation") == doc.get("generation"):
            for line in lines[1:]:
                change = json.loads(line)
                node = root
                for part in change["key"].split("\\"):
                    if part:
                        node = node.setdefault("keys", {}).setdefault(part, {})
                if change["op"] == "set":
                    node.setdefault("values", {})[change["name"]] = change["value"]
                elif change["op"] == "delete_value":
                    node.get("values", {}).pop(change["name"], None)
    except (OSError, ValueError, KeyError):
        pass
    out = {}

    def walk(node, path):
        for k, v in node.get("values", {}).items():
            out[path + k] = v.get("data")
        for k, child in node.get("keys", {}).items():
            walk(child, path + k + "\\")
    walk(root, "")
    prefix = "Software\\Wendmor\\Kestrane\\Kestrane\\"
    return {k[len(prefix):]: v for k, v in out.items() if k.startswith(prefix)}


def recordings(home):
    return sorted(glob.glob(os.path.join(home, "**", "*.ser"), recursive=True))


def pixel(x, y):
    w, h, px = xdesk.screenshot()
    i = (y * w + x) * 3
    return tuple(px[i:i + 3])


def picture():
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = PICTURE
    out = []
    for y in range(y0, y1, 23):
        row = y * w * 3
        out.extend(px[row + 3 * x] for x in range(x0, x1, 17))
    return out


def region(box):
    """Every sample of a small box of the screen, one channel."""
    w, h, px = xdesk.screenshot()
    x0, y0, x1, y1 = box
    return [px[(y * w + x) * 3] for y in range(y0, y1) for x in range(x0, x1, 2)]


def settled(box):
    a = region(box)
    time.sleep(0.5)
    return a == region(box)


def quick_frames():
    """The live picture moves several times a second (the full sensor gives about one frame a second)."""
    a = picture()
    for _ in range(3):
        time.sleep(0.15)
        b = picture()
        if differs(a, b) < 0.5:
            return False
        a = b
    return True


def steady_picture():
    a = picture()
    time.sleep(0.5)
    b = picture()
    return spread(b) > 10 and differs(a, b) < 0.2


def changed(place, before):
    return lambda: not xdesk.near(pixel(*place), before, 30)


def read_ser(path):
    """The SER header, the size of a frame, the frames' places and the trailer's times."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 178 or data[:14] != b"LUCAM-RECORDER":
        raise AssertionError("%s: no SER header" % path)
    lu, colour, little, w, h, depth, count = struct.unpack_from("<7i", data, 14)
    size = w * h * (2 if depth > 8 else 1) * (3 if colour >= 100 else 1)
    trailer = len(data) - 178 - size * count
    stamps = struct.unpack_from("<%dq" % count, data, 178 + size * count) if trailer == 8 * count else ()
    return dict(colour=colour, little=little, width=w, height=h, depth=depth, frames=count, frame_bytes=size,
                trailer=trailer, stamps=stamps, data=data)


def ser_samples_fit(ser, bits):
    """Largest two-byte sample of the first, middle and last frames (little-endian)."""
    import numpy
    top = 0
    for n in sorted({0, ser["frames"] // 2, ser["frames"] - 1}):
        frame = numpy.frombuffer(ser["data"], dtype="<u2", count=ser["width"] * ser["height"],
                                 offset=178 + n * ser["frame_bytes"])
        top = max(top, int(frame.max()))
    return top


def fits_facts(path):
    code = ("from astropy.io import fits; import json, numpy\n"
            "h = fits.open(%r); d = h[0].data.astype('int64'); k = h[0].header\n"
            "print(json.dumps(dict(keys={n: k.get(n) for n in ('BITPIX', 'NAXIS1', 'NAXIS2', 'BAYERPAT', 'COLORTYP',"
            " 'XBAYROFF', 'YBAYROFF', 'BAYOFFX', 'BAYOFFY', 'ROWORDER', 'EXPTIME', 'GAIN', 'INSTRUME')},"
            " shape=list(d.shape), low=int((d %% 16).max()), top=int(d.max()))))" % path)
    r = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("astropy cannot read %s: %s" % (path, r.stderr[-400:]))
    return json.loads(r.stdout)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    home = desk.home
    still = os.path.join(scratch, "night", "raw-still.fits")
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
        with j.step("the smallest live size chosen from the camera pane's list"):
            # The pane lays out its groups for the camera: the size list filled, the pane still.
            wait_for("the camera pane laid out", lambda: spread(region(LIVE_SIZE_TEXT)) > 5 and settled(PANE), 30)
            xdesk.click(*LIVE_SIZE_LIST)
            time.sleep(0.8)
            key("End", "Return")
            wait_for("frames several times a second", quick_frames, 30)
        with j.step("capture format RAW chosen from the format list"):
            xdesk.click(*FORMAT_LIST)
            time.sleep(0.8)
            key("Down", "Return")
            # The trigger camera's group keeps the choice (1: RAW).
            wait_for("RAW kept as the capture format", lambda: settings(scratch).get("CameraTrigger\\eCapture") == 1, 10)
        with j.step("auto exposure off, the shortest exposure, the highest gain"):
            box = pixel(*AUTO_EXPOSURE)
            xdesk.click(*AUTO_EXPOSURE)
            wait_for("auto exposure unticked", changed(AUTO_EXPOSURE, box), 10)
            xdesk.click(*EXPOSURE_SLIDER)
            key("Home")
            xdesk.click(*GAIN_SLIDER)
            key("End")
        with j.step("12 bits chosen in the bit depth group"):
            xdesk.click(*BIT_DEPTH_GROUP)
            # Open: the radio buttons take the place of the next group's black header.
            wait_for("the bit depth group open",
                     lambda: not xdesk.near(pixel(TWELVE_BITS[0] + 60, TWELVE_BITS[1]), (0, 0, 0), 20), 10)
            time.sleep(0.3)
            radio = pixel(*TWELVE_BITS)
            xdesk.click(*TWELVE_BITS)
            wait_for("12 bits ticked", changed(TWELVE_BITS, radio), 10)
            wait_for("frames several times a second", quick_frames, 30)
        with j.step("three seconds recorded to SER with F9"):
            key("F9")
            path = wait_for("a SER file", lambda: (recordings(home) or [None])[0], 20)
            time.sleep(3)
            key("F9")
            def closed():
                # While frames are still being written the bytes past the last counted frame are a part
                # of the next one; closed, they are the trailer of one time stamp a frame.
                if os.path.getsize(path) <= 178:
                    return None
                s = read_ser(path)
                return s if s["frames"] > 0 and s["trailer"] == 8 * s["frames"] else None
            ser = wait_for("the recording closed with its trailer", closed, 30)
            want = dict(colour=SER_COLOUR[CAMERA["pattern"]], little=0, width=CAMERA["small"][0],
                        height=CAMERA["small"][1], depth=CAMERA["bits"])
            got = {k: ser[k] for k in want}
            if got != want:
                raise AssertionError("%s: header %r, the camera gives %r" % (path, got, want))
            if ser["frames"] < 10 or ser["trailer"] != 8 * ser["frames"]:
                raise AssertionError("%s: %d frames, a trailer of %d bytes" % (path, ser["frames"], ser["trailer"]))
            if list(ser["stamps"]) != sorted(ser["stamps"]) or ser["stamps"][0] <= 0:
                raise AssertionError("%s: the frame times do not rise: %r" % (path, ser["stamps"][:5]))
            top = ser_samples_fit(ser, CAMERA["bits"])
            if not 255 < top < (1 << CAMERA["bits"]):
                raise AssertionError("%s: samples reach %d, the sensor has %d bits" % (path, top, CAMERA["bits"]))
            print("%s: %dx%d, colour %d, %d bits, %d frames, samples up to %d" %
                  (os.path.basename(path), ser["width"], ser["height"], ser["colour"], ser["depth"], ser["frames"], top))
            frames = ser["frames"]
            del ser
        with j.step("a RAW still captured with F8 and saved as FITS from its dialog"):
            key("F8")
            dialog = wait_window("^Save As$")
            # The FITS save dialog: FITS is its first file type, so the name alone does.
            xdesk.focus(dialog)
            key("alt+n")
            xdesk.type_text(still)
            key("Return")
            wait_for("the FITS file", lambda: os.path.exists(still), 30)
            wait_for("the dialog closed", lambda: not xdesk.windows("^Save As$"), 10)
            facts = fits_facts(still)
            keys = facts["keys"]
            want = {"BITPIX": 16, "NAXIS1": CAMERA["sensor"][0], "NAXIS2": CAMERA["sensor"][1],
                    "BAYERPAT": CAMERA["pattern"], "COLORTYP": CAMERA["pattern"], "XBAYROFF": 0, "YBAYROFF": 0,
                    "BAYOFFX": 0, "BAYOFFY": 0, "ROWORDER": "TOP-DOWN", "EXPTIME": CAMERA["expo_min_us"] / 1e6,
                    "GAIN": CAMERA["gain_max"], "INSTRUME": CAMERA["model"]}
            wrong = {k: (keys.get(k), v) for k, v in want.items() if keys.get(k) != v}
            if wrong:
                raise AssertionError("%s: keyword (written, expected): %r" % (still, wrong))
            # 12-bit samples stretched to 16 bits: the low four bits stay zero.
            if facts["low"] != 0 or facts["top"] < 256 << 4:
                raise AssertionError("%s: samples %r" % (still, facts))
            if shutil.which("fitsverify"):
                r = subprocess.run(["fitsverify", "-q", still], capture_output=True, text=True)
                if "verification OK" not in r.stdout:
                    raise AssertionError("fitsverify: %s %s" % (r.stdout, r.stderr))
        with j.step("the SER opened again from File > Open"):
            key("ctrl+o")
            wait_window("^Open$")
            xdesk.type_text(path)
            key("Return")
            name = os.path.basename(path)
            # Its first frame stands still over the moving live video.
            wait_for("the SER's first frame", steady_picture, 30)
        with j.step("View > Next Frame and Previous Frame step through the frames"):
            first = picture()
            key("alt+v")
            time.sleep(0.6)
            key("x")
            second = wait_for("the next frame", lambda: (lambda p: differs(first, p) >= 2 and p)(picture()), 10)
            key("alt+v")
            time.sleep(0.6)
            key("v")
            wait_for("the first frame again", lambda: differs(first, picture()) <= 1, 10)
            print("%s opened: a step moves the picture by %.1f of %d frames" % (name, differs(first, second), frames))
        # The recording is large: only a failed run keeps it.
        os.remove(path)
    finally:
        desk.stop()


def wait_window(name, timeout=30):
    return xdesk.wait_window(name, timeout)


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
