#!/usr/bin/env python3
"""Checks the program's install tree: `cmake --install` into a fresh prefix, then what is there,
what the desktop's tools say of its files, and both editions started from the prefix."""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

HOME = "lib/kestrane"
APP_IDS = ["org.kestrane.Kestrane", "org.kestrane.Kestrane.Astronomy"]
ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512]

# Every file or link that must be in the prefix, beside those copied from the build's language and
# template folders (checked against the build itself).
EXPECTED = [
    f"{HOME}/bin/kestrane",
    f"{HOME}/bin/kestrane.exml",
    f"{HOME}/bin/libquilmar.so",
    f"{HOME}/bin/libpellind.so",
    f"{HOME}/kestrane.dye",
    f"{HOME}/astronomy/bin/kestrane",
    f"{HOME}/astronomy/bin/kestrane.exml",
    f"{HOME}/astronomy/bin/libquilmar.so",
    f"{HOME}/astronomy/bin/libpellind.so",
    f"{HOME}/astronomy/tavrin",
    f"{HOME}/astronomy/mso",
    f"{HOME}/astronomy/kestrane.dye",
    "bin/kestrane",
    "bin/kestrane-astronomy",
    "share/mime/packages/kestrane.xml",
    "share/icons/hicolor/scalable/apps/org.kestrane.Kestrane.svg",
    "lib/udev/rules.d/70-kestrane-cameras.rules",
    "share/doc/kestrane/copyright",
    "share/man/man1/kestrane.1.gz",
    "share/man/man1/kestrane-astronomy.1.gz",
    "share/doc/kestrane/changelog.gz",
] + [f"share/applications/{i}.desktop" for i in APP_IDS] + [f"share/metainfo/{i}.metainfo.xml" for i in APP_IDS] + [
    f"share/icons/hicolor/{s}x{s}/apps/org.kestrane.Kestrane.png" for s in ICON_SIZES
]

# What each edition's entry must offer to open: the image library's formats and the edition's own.
COMMON_TYPES = {"image/bmp", "image/png", "image/jpeg", "image/tiff", "image/x-adobe-dng"}
EDITION_TYPES = {
    "org.kestrane.Kestrane": COMMON_TYPES | {"image/x-kestrane-kvq"},
    "org.kestrane.Kestrane.Astronomy": COMMON_TYPES | {"image/x-ser", "application/fits"},
}
EDITION_COMMAND = {"org.kestrane.Kestrane": "kestrane", "org.kestrane.Kestrane.Astronomy": "kestrane-astronomy"}

failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, flush=True)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kw)


def desktop_entry(path):
    keys = {}
    for line in path.read_text().splitlines():
        if "=" in line and not line.startswith("#"):
            k, v = line.split("=", 1)
            keys[k.strip()] = v.strip()
    return keys


def check_tree(prefix, build):
    for rel in EXPECTED:
        if not os.path.lexists(prefix / rel):
            fail(f"missing from the install: {rel}")
    # The build's run-time folders arrive whole.
    for folder in ("tavrin", "mso"):
        for f in (build / folder).iterdir():
            if not (prefix / HOME / folder / f.name).is_file():
                fail(f"{folder}/{f.name} of the build is not installed")
    # Every link stays inside the prefix and leads somewhere.
    for dirpath, dirnames, filenames in os.walk(prefix):
        for name in dirnames + filenames:
            p = Path(dirpath) / name
            if p.is_symlink():
                target = Path(os.path.realpath(p))
                if not target.exists():
                    fail(f"dangling link {p.relative_to(prefix)} -> {os.readlink(p)}")
                elif prefix.resolve() not in target.parents:
                    fail(f"link {p.relative_to(prefix)} leaves the prefix: {target}")
    # The astronomy edition is the same program (it tells itself apart by the branding file beside it).
    micro, astro = prefix / HOME / "bin/kestrane", prefix / HOME / "astronomy/bin/kestrane"
    if micro.exists() and astro.exists():
        if astro.is_symlink() or not os.path.samefile(micro, astro) and micro.read_bytes() != astro.read_bytes():
            fail("the astronomy edition's program is not a file of its own holding the same program")
        if (micro.parent / "kestrane.exml").read_bytes() == (astro.parent / "kestrane.exml").read_bytes():
            fail("both editions carry the same branding file")
    # Nothing points back into the build folder.
    for binary in (micro, micro.parent / "libquilmar.so", micro.parent / "libpellind.so"):
        if binary.exists():
            dyn = run(["readelf", "-d", str(binary)]).stdout
            if re.search(r"\((RUNPATH|RPATH)\)", dyn):
                fail(f"{binary.name} keeps a library path: {dyn}")
    rule = prefix / "lib/udev/rules.d/70-kestrane-cameras.rules"
    if rule.exists():
        text = "\n".join(l for l in rule.read_text().splitlines() if not l.startswith("#"))
        if 'ATTR{idVendor}=="0547"' not in text or 'TAG+="uaccess"' not in text or "MODE" in text:
            fail(f"the udev rule does not grant the seat's user the cameras of vendor 0547 alone: {text}")


def check_desktop_files(prefix):
    apps = prefix / "share/applications"
    for app_id in APP_IDS:
        entry = apps / f"{app_id}.desktop"
        if not entry.exists():
            continue
        r = run(["desktop-file-validate", str(entry)])
        if r.returncode != 0 or re.search(r"\b(error|warning):", r.stdout):
            fail(f"desktop-file-validate {entry.name}: {r.stdout}")
        keys = desktop_entry(entry)
        if keys.get("Exec") != f"{EDITION_COMMAND[app_id]} %F":
            fail(f"{entry.name}: Exec is {keys.get('Exec')!r}")
        if not {"Graphics", "Science"} <= set(filter(None, keys.get("Categories", "").split(";"))):
            fail(f"{entry.name}: Categories {keys.get('Categories')!r}")
        types = set(filter(None, keys.get("MimeType", "").split(";")))
        if types != EDITION_TYPES[app_id]:
            fail(f"{entry.name}: MimeType {sorted(types)} instead of {sorted(EDITION_TYPES[app_id])}")
        if keys.get("Icon") != "org.kestrane.Kestrane":
            fail(f"{entry.name}: Icon {keys.get('Icon')!r}")
        meta = prefix / "share/metainfo" / f"{app_id}.metainfo.xml"
        r = run(["appstreamcli", "validate", "--no-net", str(meta)])
        if r.returncode != 0:
            fail(f"appstreamcli validate {meta.name}: {r.stdout}")
        if "@" in meta.read_text():
            fail(f"{meta.name} keeps a placeholder")
    # The MIME types: the desktop's database made from the installed file names them by file name
    # (kvq starts like a BMP) and SER also by its first bytes.
    mime = prefix / "share/mime"
    r = run(["update-mime-database", str(mime)])
    if r.returncode != 0:
        fail(f"update-mime-database: {r.stdout}")
    else:
        globs = (mime / "globs2").read_text()
        for t, pattern in (("image/x-kestrane-kvq", "*.kvq"), ("image/x-ser", "*.ser")):
            if not re.search(rf"^\d+:{re.escape(t)}:{re.escape(pattern)}$", globs, re.M):
                fail(f"{pattern} is not {t} in the MIME database")
        if "image/x-ser" not in (mime / "magic").read_bytes().decode("latin-1"):
            fail("SER has no magic in the MIME database")


def format_rows(settings):
    """The extensions of the format table a start wrote to its settings (each edition writes its own rows)."""
    rows = set()

    def walk(node, path):
        if isinstance(node, dict):
            for k, v in node.items():
                if path[-2:] == ["filefmt", "values"]:
                    rows.add(k)
                walk(v, path + [k])

    walk(json.loads(settings.read_text()), [])
    return rows


# The edition a start ran as, by the format rows only it keeps.
EDITION_ROWS = {"microscope": ("kvq", "ser"), "astronomy": ("ser", "kvq")}


def check_starts(prefix, work):
    for command, edition in (("kestrane", "microscope"), ("kestrane-astronomy", "astronomy")):
        config = work / f"config-{edition}"
        config.mkdir(parents=True, exist_ok=True)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", KESTRANE_CONFIG_DIR=str(config),
                   XDG_DATA_HOME=str(config / "data"), XDG_RUNTIME_DIR=str(config), ZORVIK_SIMCAM="1")
        env.pop("KESTRANE_LIBRARY_DIR", None)
        try:
            r = run([str(prefix / "bin" / command), "--close-after-start"], env=env, cwd=str(work), timeout=300)
        except subprocess.TimeoutExpired:
            fail(f"{command} from the prefix did not start and close within 300 s")
            continue
        if r.returncode != 0 or not re.search(r"main frame shown.*shut down", r.stdout, re.S):
            fail(f"{command} from the prefix (exit {r.returncode}):\n{r.stdout[-3000:]}")
            continue
        rows = format_rows(config / "user.json")
        has, lacks = EDITION_ROWS[edition]
        if has not in rows or lacks in rows:
            fail(f"{command} did not start as the {edition} edition (format rows {sorted(rows)})")
        else:
            print(f"{command}: started from the prefix as the {edition} edition and shut down", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True, type=Path)
    ap.add_argument("--work", required=True, type=Path)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    a.work.mkdir(parents=True)
    prefix = a.work / "prefix"
    r = run(["cmake", "--install", str(a.build), "--prefix", str(prefix)])
    if r.returncode != 0:
        print(r.stdout)
        return 1
    try:
        check_tree(prefix, a.build)
        check_desktop_files(prefix)
        check_starts(prefix, a.work)
    finally:
        shutil.rmtree(a.work, ignore_errors=True)
    print(f"{len(failures)} failed" if failures else "install tree whole")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
