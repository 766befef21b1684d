#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and starts it: the microscope edition, or
# with --astronomy the astronomy edition that the build lays out in build/astronomy. With no camera
# attached the simulated camera stands in (ZORVIK_SIMCAM), so the live road can be tried on any
# machine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
program=build/bin/kestrane
if [[ "${1:-}" == "--astronomy" ]]; then
  program=build/astronomy/bin/kestrane
  shift
fi
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release --target kestrane
export ZORVIK_SIMCAM="${ZORVIK_SIMCAM:-1}"
exec "$program" "$@"
