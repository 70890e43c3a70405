#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything into the
# architecture's build tree:
#   bash scripts/build.sh [--arch i386|amd64|arm64|armhf]
# i386 (into build/) when none is given; the others into build-NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/arch.sh
bash scripts/install-deps.sh --arch "$arch"
cmake --preset "$arch" >/dev/null
cmake --build --preset "$arch" -j"$(nproc)"
