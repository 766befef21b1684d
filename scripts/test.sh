#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds everything and runs every test.
#   bash scripts/test.sh              all tests
#   bash scripts/test.sh -L platform  the tests of one area (any ctest arguments pass through)
# The tests run as many at once as this process has cores (-j after it overrides).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset release
cmake --build --preset release
ctest --preset release -j "$(nproc)" "$@"
