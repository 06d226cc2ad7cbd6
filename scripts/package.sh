#!/usr/bin/env bash
# Builds the Debian package of nubix from the release tree and prints its
# path. Its dependencies are found by dpkg-shlibdeps from the binary.
# Install it with: apt install ./build/release/package/nubix_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release >&2
rm -f build/release/package/nubix_*.deb
(cd build/release && cpack -G DEB >&2)
ls build/release/package/nubix_*.deb
