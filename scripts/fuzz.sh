#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ natively (64-bit) with clang into
# build-fuzz/ and runs each one for SECONDS, side by side:
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]     (default: 60 s, every target)
#
# A crash, a sanitizer report, a failed check or an input that hangs stops
# its target and leaves the input in build-fuzz/artifacts/. Replay it with
# build-fuzz/TARGET FILE; once fixed, keep it in fuzz/regressions/TARGET/,
# which every later run replays first.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=build-fuzz
jobs=$(nproc)

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DPILOTE_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build "$build" -j"$jobs"

select=()
if [ "$#" -gt 0 ]; then
    select=(-R "^fuzz\.($(IFS='|'; echo "$*"))\$")
fi
status=0
ctest --test-dir "$build" -L fuzz -j"$jobs" --output-on-failure "${select[@]}" || status=$?

# Executions per target, from libFuzzer's final statistics.
awk '/^[0-9]+\/[0-9]+ Test: fuzz\./ { name = $3 }
     /^stat::number_of_executed_units:/ { runs = $2 }
     /^stat::average_exec_per_sec:/ { printf "%-22s %12d runs %9d/s\n", name, runs, $2 }' \
    "$build/Testing/Temporary/LastTest.log"
exit "$status"
