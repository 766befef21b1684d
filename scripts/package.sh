#!/usr/bin/env bash
# Makes the Debian package of both editions: kestrane_<version>_amd64.deb in the repository's folder,
# the version the program's own. Builds the program alone (the `package` preset, build-package/) and
# checks the package with lintian, which must find no error.
#   bash scripts/package.sh && sudo apt install ./kestrane_*.deb
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset package
cmake --build --preset package
rm -f build-package/kestrane_*.deb
(cd build-package && cpack -G DEB)
deb=$(ls build-package/kestrane_*_amd64.deb)
rm -f kestrane_*_amd64.deb
mv "$deb" .
deb=$(basename "$deb")
echo "package: $deb ($(du -h "$deb" | cut -f1))"
lintian --fail-on error "$deb"
echo "package: lintian found no error"
