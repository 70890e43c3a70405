#!/usr/bin/env bash
# Builds the libraries. (The demo on a simulated board comes with the firmware.)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ls -l build/pilote8.so build/pilote16.so
