#!/usr/bin/env bash
# Builds everything, then the Debian package build/pilote_<version>_i386.deb.
# PILOTE_BUILD_DIR names another, already configured build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${PILOTE_BUILD_DIR:-build}"
if [ "$build" = build ]; then
    bash scripts/build.sh
else
    cmake --build "$build" -j"$(nproc)"
fi
cd "$build"
cpack -G DEB
ls -1 "$PWD"/pilote_*_i386.deb
