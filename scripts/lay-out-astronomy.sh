#!/bin/sh
# Lays out the astronomy edition beside the build's program: lay-out-astronomy.sh <program> <folder>.
# The program is hard-linked (copied across file systems) so that it takes <folder>/bin as its own
# folder and reads the branding file there; the camera libraries and the language and template
# folders are links to the build's.
set -eu
program=$1
root=$2
bin=$(dirname "$program")
build=$(dirname "$bin")
mkdir -p "$root/bin"
ln -f "$program" "$root/bin/kestrane" 2>/dev/null || cp -f "$program" "$root/bin/kestrane"
for lib in libquilmar.so libpellind.so; do
  ln -sfn "$bin/$lib" "$root/bin/$lib"
done
for folder in tavrin mso help; do
  if [ -d "$build/$folder" ]; then ln -sfn "$build/$folder" "$root/$folder"; fi
done
