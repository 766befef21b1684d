#!/usr/bin/env bash
# The package on a truly fresh Debian 12: a minimal root made by mmdebstrap, the package installed
# there by apt-get (what it pulls in, and that no build tool is among it), both editions started
# from their menu entries' Exec lines under a virtual display with the simulated camera (a
# screenshot each), a kvq and a FITS file opened through the desktop's association (xdg-open), and
# removal leaving no file of the package behind. Needs root (chroot) and Debian's package
# registry; not part of the tests.
#   bash scripts/package-proof.sh [kestrane_<version>_amd64.deb] [output folder]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
deb=${1:-$(ls kestrane_*_amd64.deb 2>/dev/null | sort -V | tail -1)}
out=${2:-build-package/proof}
[ -f "$deb" ] || { echo "proof: no package (bash scripts/package.sh makes it)" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "proof: needs root (chroot)" >&2; exit 2; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
root=$(mktemp -d /var/tmp/kestrane-root.XXXXXX)
cleanup() {
  for m in dev/pts dev proc; do umount -l "$root/$m" 2>/dev/null || true; done
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
failed=0
fail() { echo "proof: FAIL: $*"; failed=1; }
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# The machine's own package sources, as apt is set up here.
sources=""
for s in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
  if [ -s "$s" ] && grep -q "bookworm" "$s"; then sources=$s; break; fi
done
[ -n "$sources" ] || { echo "proof: no bookworm sources on this machine" >&2; exit 2; }
echo "proof: making a minimal Debian 12 root in $root"
mmdebstrap --variant=minbase bookworm "$root" "$sources" > "$out/mmdebstrap.log" 2>&1
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
# The root's apt is left without lists; it reaches the registry as this machine does.
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
in_root apt-get update -qq > "$out/apt-update.log" 2>&1 || { cat "$out/apt-update.log"; exit 1; }

in_root dpkg-query -W -f='${Package}\n' | sort > "$out/packages-before.txt"
cp "$deb" "$root/tmp/"
echo "proof: apt-get install ./$(basename "$deb")"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "./tmp/$(basename "$deb")" > "$out/install.log" 2>&1 ||
  { tail -30 "$out/install.log"; exit 1; }
in_root dpkg-query -W -f='${Package}\n' | sort > "$out/packages-after.txt"
comm -13 "$out/packages-before.txt" "$out/packages-after.txt" > "$out/packages-pulled-in.txt"
echo "proof: the package pulled in $(wc -l < "$out/packages-pulled-in.txt") packages"
# (cpp alone is no build tool: xrdb of x11-xserver-utils, which xdg-utils recommends, needs it.)
build_tools=$(grep -E '^(gcc(-[0-9]+)?|g\+\+(-[0-9]+)?|clang.*|cmake|ninja-build|make|binutils|ccache|mold|dpkg-dev|.*-dev)$' \
  "$out/packages-pulled-in.txt" || true)
[ -z "$build_tools" ] || fail "build tools pulled in: $build_tools"
in_root dpkg -L kestrane > "$out/kestrane-files.txt"

# What a desktop brings and the check needs: a display, screenshots, the association's tools.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends xvfb xauth x11-utils \
  imagemagick libglib2.0-bin desktop-file-utils shared-mime-info procps > "$out/desktop-tools.log" 2>&1 ||
  { tail -30 "$out/desktop-tools.log"; exit 1; }
mkdir -p "$root/tmp/proof"
in_root convert -size 96x64 gradient:red-blue BMP3:/tmp/proof/sample.kvq
in_root convert -size 96x64 -depth 16 gradient: /tmp/proof/sample.fits

# One program under a fresh virtual display: waits for its window, a screenshot, the window list
# and the process list, then ends it. (A picture's window is a pane inside the frame, so the
# screenshot shows which file opened; the process list which edition the association started.)
run_on_display() {
  local name=$1 command=$2
  cat > "$root/tmp/proof/run-$name.sh" <<EOF
$command &
for i in \$(seq 60); do
  sleep 1
  if xwininfo -root -tree | grep -q '"Kestrane\|"Sky'; then break; fi
done
sleep 5
xwininfo -root -tree | grep '"' > /tmp/proof/$name-windows.txt || true
ps -eo args | grep -i 'kestrane' | grep -v grep > /tmp/proof/$name-processes.txt || true
import -window root /tmp/proof/$name.png
pkill -x kestrane || true
sleep 2
EOF
  in_root env ZORVIK_SIMCAM=1 XDG_CURRENT_DESKTOP=GNOME XDG_RUNTIME_DIR=/tmp/proof/run-$name \
    sh -c "mkdir -p -m 0700 /tmp/proof/run-$name && xvfb-run -a -s '-screen 0 1600x1000x24' sh /tmp/proof/run-$name.sh" \
    > "$out/$name.log" 2>&1 || true
  cp "$root/tmp/proof/$name.png" "$root/tmp/proof/$name-windows.txt" "$root/tmp/proof/$name-processes.txt" "$out/" 2>/dev/null || true
}

for id in org.kestrane.Kestrane org.kestrane.Kestrane.Astronomy; do
  entry="$root/usr/share/applications/$id.desktop"
  exec_line=$(sed -n 's/^Exec=//p' "$entry" | sed 's/ *%[fFuU]//')
  echo "proof: $id starts from its Exec line: $exec_line"
  run_on_display "$id" "$exec_line"
  grep -q . "$out/$id-windows.txt" 2>/dev/null && grep -q '"Kestrane\|"Sky' "$out/$id-windows.txt" ||
    fail "$id showed no window"
done

for f in sample.kvq:kestrane sample.fits:kestrane-astronomy; do
  file=${f%%:*} want=${f##*:}
  echo "proof: xdg-open $file"
  run_on_display "open-$file" "xdg-open /tmp/proof/$file"
  grep -q "^$want /tmp/proof/$file" "$out/open-$file-processes.txt" 2>/dev/null ||
    fail "xdg-open $file did not start $want with it: $(cat "$out/open-$file-processes.txt" 2>/dev/null)"
done

echo "proof: apt-get remove kestrane"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y kestrane > "$out/remove.log" 2>&1
left=0
while read -r p; do
  if [ -n "$p" ] && [ ! -d "$root$p" ] && [ -e "$root$p" -o -L "$root$p" ]; then echo "left: $p"; left=1; fi
done < "$out/kestrane-files.txt"
[ ! -e "$root/usr/lib/kestrane" ] || { echo "left: /usr/lib/kestrane"; left=1; }
[ "$left" -eq 0 ] || fail "files of the package left after remove"
if [ "$failed" -eq 0 ]; then echo "proof: passed (screenshots and lists in $out)"; else echo "proof: failed (see $out)"; fi
exit "$failed"
