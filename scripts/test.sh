#!/usr/bin/env bash
# Builds everything, then runs the whole test suite under CTest. Extra
# arguments go to ctest (for example -L unit, or -R w16).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --preset i386 -j"$(nproc)" "$@"
