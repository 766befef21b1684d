#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds the program and starts it. With no camera attached the
# simulated camera stands in (ZORVIK_SIMCAM), so the live road can be tried on any machine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release --target kestrane
export ZORVIK_SIMCAM="${ZORVIK_SIMCAM:-1}"
exec build/bin/kestrane "$@"
