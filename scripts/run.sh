#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and starts it: the microscope edition, or
# with --astronomy the astronomy edition that the build lays out in build/astronomy. With no camera
# attached the simulated camera stands in (ZORVIK_SIMCAM), so the live road can be tried on any
# machine. The program needs a desktop session or an X display; without one it says so and stops
# before installing or building anything.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
args=("$@")
program=build/bin/kestrane
if [[ "${1:-}" == "--astronomy" ]]; then
  program=build/astronomy/bin/kestrane
  shift
fi
no_display() {
  cat >&2 <<MSG
run.sh: $1
Kestrane is a desktop program: start it from a desktop session, or with ssh -X. On a machine without
a display, give it a virtual one (xvfb, which setup.sh installs; no window is seen, the program runs):
  bash scripts/setup.sh && xvfb-run -a -s "-screen 0 1920x1080x24" bash scripts/run.sh${args[*]:+ ${args[*]}}
MSG
  exit 1
}
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  no_display "there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
fi
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release --target kestrane
# A DISPLAY that names no reachable X server would end in Qt's abort.
if [[ -n "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]] && command -v xdpyinfo >/dev/null; then
  xdpyinfo >/dev/null 2>&1 || no_display "the display $DISPLAY cannot be opened."
fi
export ZORVIK_SIMCAM="${ZORVIK_SIMCAM:-1}"
exec "$program" "$@"
