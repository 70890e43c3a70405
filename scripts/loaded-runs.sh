#!/usr/bin/env bash
# Runs chosen CTest labels again and again while busy loops keep every core
# of the machine loaded, and counts the runs that passed: the tests of the
# line must hold on a busy lab machine, not only on an idle one.
#
#   bash scripts/loaded-runs.sh [RUNS] [LABEL_REGEX]
#
# RUNS defaults to 20, LABEL_REGEX to the serial line's labels, both widths:
# '^(faults|link|sim)$'. It uses the existing build/ (scripts/build.sh makes
# it) and keeps the output of each failed run in build/loaded-runs/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
labels=${2:-'^(faults|link|sim)$'}
cores=$(nproc)
logs=build/loaded-runs
rm -rf "$logs"
mkdir -p "$logs"

loops=()
stop_loops() { [ "${#loops[@]}" -eq 0 ] || kill "${loops[@]}" 2>/dev/null || true; }
trap stop_loops EXIT
for _ in $(seq "$cores"); do
    (while :; do :; done) &
    loops+=("$!")
done

passed=0
failed=0
for run in $(seq "$runs"); do
    if ctest --preset i386 -j"$cores" -L "$labels" >"$logs/run-$run.log" 2>&1; then
        passed=$((passed + 1))
        rm "$logs/run-$run.log"
        echo "run $run: passed (load average $(cut -d' ' -f1-3 /proc/loadavg))"
    else
        failed=$((failed + 1))
        echo "run $run: FAILED (load average $(cut -d' ' -f1-3 /proc/loadavg)); $logs/run-$run.log:"
        grep -E '^\s*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Exception)' "$logs/run-$run.log" || true
    fi
done
echo "loaded runs of $labels with $cores busy loops on $cores cores: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
