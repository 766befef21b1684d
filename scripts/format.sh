#!/usr/bin/env bash
# Formats the C and C++ sources of the tree in place with the repository's .clang-format.
#   bash scripts/format.sh           format every source file (the exclusions below stay untouched)
#   bash scripts/format.sh --check   change nothing; list the files that are not formatted, exit 1 if any
# Needs clang-format 14 (Debian 12's clang-format); another version formats some constructs
# differently. CLANG_FORMAT=/path/to/clang-format picks the binary.
#
# Left alone:
#   build*/, .git/, .cache/       build trees with their generated sources (app/branding_key.inc)
#   fuzz/corpus/                  fuzzer inputs
#   *.inc                         not matched: data included in the middle of a file
#   tables whose layout is the point, which the formatter would break up or re-align:
#     camera_sdk/include/quilmar.h          the public C header: aligned flag and option values,
#                                           numbered vtable slots, interface ids as brace macros
#     camera_sdk/core/models/model_facts.h  the per-model facts, several fields to a line
#     capture/preset_file.cpp               the preset versions, one version to two lines
#     image/kernel_table.cpp                the built-in kernels, one kernel to a line
#     kit/icons.cpp                         command and resource icons, grouped by menu
#     processing/command_icons.cpp          command icons, grouped by menu
#     camera_panel/group_anchors.cpp        the anchors of each camera group, one group to a line
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cf=${CLANG_FORMAT:-clang-format}
version=$("$cf" --version) || exit 2
[[ $version == *"version 14."* ]] || echo "warning: $version is not clang-format 14" >&2

sources() {
  find . \( -path ./.git -o -path './build*' -o -path ./.cache -o -path ./fuzz/corpus \) -prune -o \
    -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) \
    ! -path ./camera_sdk/include/quilmar.h \
    ! -path ./camera_sdk/core/models/model_facts.h \
    ! -path ./capture/preset_file.cpp \
    ! -path ./image/kernel_table.cpp \
    ! -path ./kit/icons.cpp \
    ! -path ./processing/command_icons.cpp \
    ! -path ./camera_panel/group_anchors.cpp \
    -print0
}

if [[ ${1:-} == --check ]]; then
  # --dry-run reports the first misformatted spot of each file as a warning and exits 0; any other
  # failure (an unreadable file, a bad .clang-format) is shown as is. One process at a time, so
  # that the reports do not interleave.
  report=$(sources | xargs -0 -r -n 100 "$cf" --dry-run --ferror-limit=1 2>&1) || { echo "$report" >&2; exit 2; }
  unformatted=$(grep -e '-Wclang-format-violations' <<<"$report" | cut -d: -f1 | sort -u || true)
  [[ -z $unformatted ]] || { echo "$unformatted"; exit 1; }
else
  sources | xargs -0 -r -n 50 -P "$(nproc)" "$cf" -i
fi
