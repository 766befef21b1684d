#!/usr/bin/env python3
"""A person keeps an image in a new database on the local PostgreSQL server, finds it again by the
text typed with it, and opens it back from the database window.

usage: database_journey.py <kestrane> <scratch folder>   (under run_with_servers.sh and an X server)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import xdesk  # noqa: E402
from image_files import write_png  # noqa: E402
from xdesk import key, type_text, wait_for  # noqa: E402

W, H, CELL = 320, 240, 40
RED, BLUE = (200, 60, 40), (40, 80, 200)
DB = "journeydb"
SAMPLE = "slide-42"


def write_checker(path):
    write_png(path, W, H, lambda x, y: RED if (x // CELL + y // CELL) % 2 else BLUE)


def psql(sql, db=DB):
    pgbin = sorted(d for d in os.listdir("/usr/lib/postgresql"))[-1]
    env = dict(os.environ, PGPASSWORD=os.environ["KDB_PG_PASSWORD"])
    r = subprocess.run([os.path.join("/usr/lib/postgresql", pgbin, "bin", "psql"), "-h", "127.0.0.1", "-p",
                        os.environ["KDB_PG_PORT"], "-U", "postgres", "-d", db, "-At", "-c", sql],
                       env=env, capture_output=True, text=True)
    return r.stdout.strip() if r.returncode == 0 else None


def checker_shown():
    """The checker board on screen: both colours, in a box of about the image's size or more."""
    w, h, px = xdesk.screenshot()
    (rx0, ry0, rx1, ry1), nr = xdesk.bounds(w, h, px, RED, step=4)
    _, nb = xdesk.bounds(w, h, px, BLUE, box=(rx0, ry0, rx1 + 1, ry1 + 1), step=4)
    return nr > 200 and rx1 - rx0 >= W - 2 * CELL and abs(nr - nb) < nr // 5


def menu(letter, item):
    key("alt+" + letter)
    time.sleep(0.6)
    key(item)
    time.sleep(1)


def switch_to(title):
    """Window > Windows..., the window picked by typing its title, Activate."""
    menu("w", "w")
    wait_for("the window list", lambda: xdesk.windows("^Windows$"))
    type_text(title)
    key("Return")
    time.sleep(1)


def make_database(db):
    """Database > New: the local PostgreSQL server, a new database of that name with one column of
    its own, Sample, made on the server."""
    menu("d", "n")
    wait_for("the connection dialog", lambda: xdesk.windows("Connection"))
    key("alt+s", "ctrl+a")
    type_text("127.0.0.1:" + os.environ["KDB_PG_PORT"])
    key("alt+u", "ctrl+a")
    type_text("postgres")
    key("alt+p", "ctrl+a")
    type_text(os.environ["KDB_PG_PASSWORD"])
    key("alt+b", "ctrl+a")
    type_text(db)
    key("alt+n")
    wait_for("the columns dialog", lambda: xdesk.windows("Columns"))
    key("alt+a")
    wait_for("the column dialog", lambda: xdesk.windows("^Column$"))
    type_text("SAMPLE")
    key("Tab")
    type_text("Sample")
    key("Return")
    time.sleep(1)
    key("alt+f")
    wait_for("the database on the server", lambda: psql("SELECT count(*) FROM information_schema.columns "
                                                        "WHERE lower(column_name) = 'sample'", db) == "1", 60)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    desk = xdesk.Desk(scratch)
    j = xdesk.Journey(desk)
    image = os.path.join(scratch, "checker.png")
    write_checker(image)
    try:
        desk.start_window_manager()
        with j.step("start with an image named on the command line"):
            desk.start(program, image)
            wait_for("the image on screen", checker_shown, 60)
        with j.step("make a new database with a column of its own"):
            make_database(DB)
        with j.step("insert the image with a sample name"):
            switch_to("checker")
            menu("d", "i")
            wait_for("the insert dialog", lambda: xdesk.windows("Insert"))
            type_text(SAMPLE)
            key("Return")  # keeps the value typed into the grid's row
            time.sleep(0.5)
            key("Return")  # OK
            tables = wait_for("the record on the server", lambda: psql(
                "SELECT table_name FROM information_schema.columns WHERE lower(column_name) = 'sample'"), 30)
            wait_for("the record with its sample name", lambda: psql(
                "SELECT count(*) FROM %s WHERE sample = '%s'" % (tables, SAMPLE)) == "1", 30)
        with j.step("close the image window"):
            menu("w", "w")
            wait_for("the window list", lambda: xdesk.windows("^Windows$"))
            type_text("checker")
            key("alt+c")  # Close Window(s)
            time.sleep(1)
            key("Escape")
            wait_for("the image gone from the screen", lambda: not checker_shown(), 20)
        with j.step("find the record by its sample name and open its image"):
            # The database window's search bar and list, on the 1280 x 900 screen with the panes
            # at their first places.
            xdesk.click(655, 862)  # Find: the column
            time.sleep(0.5)
            key("End", "Return")  # the last column, Sample
            xdesk.click(806, 862)  # Find: the text
            type_text(SAMPLE)
            key("Return")
            time.sleep(1.5)
            xdesk.xdotool("mousemove", "--sync", 900, 141)
            xdesk.xdotool("click", "--repeat", 2, "--delay", 80, 1)
            wait_for("the image from the database on screen", checker_shown, 30)
    finally:
        desk.stop()
    if not desk.running() and desk.proc and desk.proc.returncode not in (0, -15):
        raise AssertionError("the program ended with %s" % desk.proc.returncode)


if __name__ == "__main__":
    sys.exit(xdesk.run(main))
