#!/usr/bin/env bash
# Builds everything, then runs the whole test suite under CTest. Extra
# arguments go to ctest (for example -L unit, or -R w16) and run that pass
# alone. Without arguments two more passes follow:
#
#   sanitize  the tests labelled "sanitize" once more, from build-sanitize/
#             built with AddressSanitizer, LeakSanitizer and UBSan (preset
#             "sanitize"); any sanitizer report fails the pass
#   fuzz      each fuzz target of fuzz/ for PILOTE_FUZZ_SECONDS (default 15),
#             built natively with clang (scripts/fuzz.sh)
#
# PILOTE_SANITIZE_PASS=0 or PILOTE_FUZZ_SECONDS=0 leaves that pass out.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/build.sh
if [ "$#" -gt 0 ]; then
    exec ctest --preset i386 -j"$jobs" "$@"
fi

failed=()
ctest --preset i386 -j"$jobs" || failed+=(tests)

if [ "${PILOTE_SANITIZE_PASS:-1}" != 0 ]; then
    reports=build-sanitize/sanitizer-reports
    cmake --preset sanitize >/dev/null
    cmake --build --preset sanitize -j"$jobs"
    rm -rf "$reports"
    mkdir -p "$reports"
    ctest --preset sanitize -j"$jobs" || failed+=(sanitize)
    if compgen -G "$reports/*" >/dev/null; then
        for report in "$reports"/*; do
            echo "=== $report"
            cat "$report"
        done
        failed+=("sanitizer reports in $reports")
    fi
fi

fuzz_seconds=${PILOTE_FUZZ_SECONDS:-15}
if [ "$fuzz_seconds" != 0 ]; then
    bash scripts/fuzz.sh "$fuzz_seconds" || failed+=(fuzz)
fi

if [ "${#failed[@]}" -gt 0 ]; then
    echo "test.sh: failed: ${failed[*]}" >&2
    exit 1
fi
