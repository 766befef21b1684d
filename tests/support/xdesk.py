"""The desktop a person sees, for the tests that run the real program under a virtual X server:
screenshots of the whole screen, colours found on them, a window manager, the program started with
private settings, and real input through xdotool (XTEST), as keys and clicks reach it from a person.
"""
import contextlib
import os
import shutil
import subprocess
import sys
import time


def screenshot():
    """The root window as (width, height, rgb bytes), read from a binary PPM."""
    data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], check=True, capture_output=True).stdout
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:]


def save_screenshot(path):
    subprocess.run(["import", "-window", "root", path], check=False)


def near(a, b, slack=40):
    return all(abs(x - y) <= slack for x, y in zip(a, b))


def bounds(w, h, px, colour, box=None, step=2):
    """Bounding box (x0, y0, x1, y1) and count of the pixels near a colour, sampled every `step`
    pixels, within box (x0, y0, x1, y1) when given."""
    bx0, by0, bx1, by1 = box if box else (0, 0, w, h)
    x0 = y0 = 1 << 30
    x1 = y1 = -1
    n = 0
    for y in range(max(0, by0), min(h, by1), step):
        row = y * w * 3
        for x in range(max(0, bx0), min(w, bx1), step):
            i = row + 3 * x
            if near(px[i:i + 3], colour):
                n += 1
                x0, y0, x1, y1 = min(x0, x), min(y0, y), max(x1, x), max(y1, y)
    return (x0, y0, x1, y1), n


# An image window's view: the grey around its picture, and the first row below its horizontal ruler
# (the program's first layout on the journeys' 1280 x 900 screen).
WORKSPACE = (159, 159, 159)
VIEW_TOP = 132


def view_left(shot=None, top=VIEW_TOP):
    """The left edge of the image view on the screen, where its grey workspace starts: the first long
    run of that grey on a row below the ruler. The panes left of the view are as wide as their tabs'
    titles need, so a journey finds the edge rather than assume it. None while no view shows its grey
    there (no image window, or a picture that covers those rows)."""
    w, h, px = shot or screenshot()

    def grey(x, y):
        i = (y * w + x) * 3
        return near(px[i:i + 3], WORKSPACE, 6)
    for y in range(top, min(h, top + 60), 4):
        x = next((x for x in range(0, w - 44, 2) if all(grey(x + i, y) for i in range(40))), None)
        if x is not None:
            while x > 0 and grey(x - 1, y):
                x -= 1
            return x
    return None


def differs(a, b):
    """The mean difference of two samples of the screen, value by value."""
    return sum(abs(x - y) for x, y in zip(a, b)) / max(len(a), 1)


def spread(sample):
    """How far a sample's values lie from their mean: near 0 for an empty or flat area."""
    mean = sum(sample) / len(sample)
    return sum(abs(v - mean) for v in sample) / len(sample)


def xdotool(*args, check=True):
    r = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True)
    if check and r.returncode != 0:
        raise RuntimeError("xdotool %s: %s" % (" ".join(map(str, args)), r.stderr.strip()))
    return r.stdout.strip()


def windows(name):
    """Ids of the visible windows whose title matches the pattern."""
    out = xdotool("search", "--onlyvisible", "--name", name, check=False)
    return [int(w) for w in out.split()] if out else []


def geometry(wid):
    """(x, y, width, height) of a window on the screen."""
    vals = {}
    for line in xdotool("getwindowgeometry", "--shell", wid).splitlines():
        k, _, v = line.partition("=")
        vals[k] = int(v) if v.lstrip("-").isdigit() else v
    return vals["X"], vals["Y"], vals["WIDTH"], vals["HEIGHT"]


def client_box(wid):
    """(x0, y0, x1, y1) of a window's client area on the screen, as the X server gives it (the
    window manager's frame left out)."""
    out = subprocess.run(["xwininfo", "-id", str(wid)], capture_output=True, text=True, check=True).stdout
    vals = {}
    for line in out.splitlines():
        k, _, v = line.strip().partition(":")
        vals[k] = v.strip()
    x, y = int(vals["Absolute upper-left X"]), int(vals["Absolute upper-left Y"])
    return x, y, x + int(vals["Width"]), y + int(vals["Height"])


def key(*keys):
    """Keys as a person presses them, to the window that has the focus."""
    xdotool("key", "--delay", 60, *keys)


def type_text(text):
    xdotool("type", "--delay", 30, text)


def mouse_at():
    vals = dict(line.partition("=")[::2] for line in xdotool("getmouselocation", "--shell").splitlines())
    return int(vals["X"]), int(vals["Y"])


def move(x, y):
    """The pointer to (x, y), once it is there; a --sync move to where the pointer already is
    would wait for an event that never comes."""
    if mouse_at() != (x, y):
        xdotool("mousemove", "--sync", x, y)


def click(x, y, button=1):
    move(x, y)
    time.sleep(0.1)
    xdotool("click", button)


def drag(x0, y0, x1, y1, steps=12):
    move(x0, y0)
    xdotool("mousedown", 1)
    for i in range(1, steps + 1):
        move(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
        time.sleep(0.02)
    xdotool("mouseup", 1)


def slowdown():
    """How much longer a wait may last, as the C++ tests reckon it (tests/support/slowdown.h): runnable
    tasks per core of this process (KESTRANE_TEST_SLOWDOWN=<n> instead), 1 to 10, times the
    sanitizer build's own factor (KESTRANE_SANITIZER_SLOWDOWN, set by the asan test preset)."""
    given = os.environ.get("KESTRANE_TEST_SLOWDOWN")
    if given:
        machine = max(1.0, float(given))
    else:
        with open("/proc/loadavg") as f:
            load = float(f.read().split()[0])
        machine = min(10.0, max(1.0, load / max(1, len(os.sched_getaffinity(0)))))
    return machine * max(1.0, float(os.environ.get("KESTRANE_SANITIZER_SLOWDOWN", "1")))


def wait_for(what, test, timeout=30, every=0.25):
    """Polls test() until it gives a true value, which is returned; raises with `what` on time-out.
    The limit grows with slowdown(): a wait only runs out on a failure, so a passing step pays nothing."""
    timeout = timeout * slowdown()
    deadline = time.time() + timeout
    while True:
        v = test()
        if v:
            return v
        if time.time() > deadline:
            raise AssertionError("waited %d s for %s" % (timeout, what))
        time.sleep(every)


def wait_window(name, timeout=30):
    return wait_for("a window named %r" % name, lambda: (windows(name) or [None])[-1], timeout)


def start_first_recording():
    """F9 on a fresh profile asks for the file options first; their OK starts the recording."""
    key("F9")
    focus(wait_window("^File Name Options$", 20))
    key("Return")


def open_first_camera(desk, program, entry, **env):
    """Starts the program with one simulated camera and opens its live window by a double click on
    its entry in the camera list; returns the main window."""
    desk.start(program, ZORVIK_SIMCAM="1", **env)
    main_window = wait_for("the main window", lambda: (windows("^Kestrane$") or [None])[-1], 60)
    time.sleep(2)
    xdotool("mousemove", "--sync", *entry)
    xdotool("click", "--repeat", 2, "--delay", 80, 1)
    time.sleep(4)
    return main_window


def save_as(target, what):
    """File > Save As..., the target typed over the proposed name, Enter; waits for the file."""
    key("alt+f")
    time.sleep(0.6)
    key("a")
    dialog = wait_window("Save As", 20)
    focus(dialog)
    time.sleep(0.5)
    key("ctrl+a")
    type_text(target)
    key("Return")
    wait_for(what, lambda: os.path.exists(target) and os.path.getsize(target) > 0, 20)


def focus(wid):
    xdotool("windowactivate", "--sync", wid, check=False)
    xdotool("windowfocus", "--sync", wid, check=False)
    time.sleep(0.2)


def astronomy_program(program, scratch):
    """The program laid out as the astronomy edition ships it: a link to the same binary in a folder
    of its own, beside a branding file signed with the repository's key that chooses the edition,
    with the translation and office folders of the build. Gives the program's path and the
    environment it needs (the camera libraries stay in the build's folder)."""
    source = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    build = os.path.dirname(os.path.dirname(os.path.abspath(program)))
    root = os.path.join(scratch, "astronomy")
    os.makedirs(os.path.join(root, "bin"))
    linked = os.path.join(root, "bin", os.path.basename(program))
    try:
        os.link(program, linked)
    except OSError:
        shutil.copy2(program, linked)
    for folder in ("tavrin", "mso"):
        if os.path.isdir(os.path.join(build, folder)):
            os.symlink(os.path.join(build, folder), os.path.join(root, folder))
    with open(os.path.join(source, "resources", "branding", "kestrane.xml")) as f:
        xml = f.read().replace(' pellind="1"', ' ascom="1"', 1)
    plain = os.path.join(root, "astronomy.xml")
    with open(plain, "w") as f:
        f.write(xml)
    subprocess.run([sys.executable, os.path.join(source, "scripts", "sign-branding"), "--key",
                    os.path.join(source, "scripts", "branding-dev-key.pem"), plain,
                    os.path.join(root, "bin", "kestrane.exml")], check=True)
    return linked, {"KESTRANE_LIBRARY_DIR": os.path.dirname(os.path.abspath(program))}


class Desk:
    """A window manager on the virtual screen and the program with settings of its own."""

    def __init__(self, scratch):
        self.scratch = scratch
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        self.runtime = os.path.join(scratch, "run")
        os.makedirs(self.runtime, mode=0o700)
        self.wm = None
        self.proc = None
        self.log_path = os.path.join(scratch, "program.log")
        self.home = os.path.join(scratch, "home")  # what the program writes to the user's folders
        os.makedirs(self.home)
        self.env = dict(os.environ, HOME=self.home, KESTRANE_CONFIG_DIR=os.path.join(scratch, "config"),
                        XDG_DATA_HOME=os.path.join(scratch, "data"), XDG_RUNTIME_DIR=self.runtime,
                        XDG_CONFIG_HOME=os.path.join(scratch, "xdg-config"), QT_QPA_PLATFORM="xcb")

    def start_window_manager(self):
        if shutil.which("openbox"):
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            time.sleep(1)

    def start(self, program, *args, **env):
        self.env.update(env)
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([program, *args], env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        return self.proc

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        for p in (self.proc, self.wm):
            if p is None or p.poll() is not None:
                continue
            p.terminate()
            try:
                p.wait(15)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class Journey:
    """Named steps; a step that fails leaves its screenshot next to the test's log."""

    def __init__(self, desk):
        self.desk = desk
        self.n = 0

    @contextlib.contextmanager
    def step(self, title):
        self.n += 1
        print("step %d: %s" % (self.n, title), flush=True)
        began = time.time()
        try:
            yield
            if self.desk.proc is not None and not self.desk.running():
                raise AssertionError("the program ended (exit %s)" % self.desk.proc.returncode)
            print("  done in %.1f s" % (time.time() - began), flush=True)
        except BaseException:
            shot = os.path.join(self.desk.scratch, "failed-step-%02d.png" % self.n)
            save_screenshot(shot)
            print("FAILED at step %d (%s); screenshot %s" % (self.n, title, shot), flush=True)
            raise


def run(main):
    """Runs main(); prints the failure and the program's log; gives the exit code."""
    try:
        main()
        return 0
    except Exception as e:  # noqa: BLE001 - the test reports any failure
        import traceback
        traceback.print_exc()
        print("FAIL:", e)
        return 1
