#!/usr/bin/env bash
# The demo: installs what is missing, builds the libraries, the firmware and
# the simulated board into build/ (and libpilote with the Python package into
# build-amd64/), then flashes the firmware onto a blank simulated board with
# pilote-diag --flash, loads pilote8.so in a real 32-bit host on it and prints
# every channel, and ends with a recording and a light-gate run timed by the
# board (demo/demo.py).
#
#   bash scripts/demo.sh [--16] [--bridge MODEL] [--headless] [--no-build] [--build-dir DIR]
#
#   --16           load pilote16.so instead of pilote8.so
#   --bridge       put a USB-serial bridge model between the simulated board
#                  and the library: uno, ftdi, ftdi-low or none (the default)
#   --headless     answer the load-time dialogs on a private Xvfb even when a
#                  display is reachable (the default without one, and in CI)
#   --no-build     skip installing and building; use what DIR already holds
#   --build-dir    the build folder (build/)
#
# Whatever happens, the host, the simulated board and any Xvfb it started are
# stopped before this script ends.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
build=yes
demo_args=()
while [ $# -gt 0 ]; do
    case "$1" in
        --16 | --headless) demo_args+=("$1") ;;
        --bridge)
            [ $# -ge 2 ] || { echo "demo.sh: --bridge needs a model (none, uno, ftdi, ftdi-low)" >&2; exit 2; }
            demo_args+=(--bridge "$2")
            shift
            ;;
        --no-build) build=no ;;
        --build-dir)
            [ $# -ge 2 ] || { echo "demo.sh: --build-dir needs a folder" >&2; exit 2; }
            build_dir=$2
            shift
            ;;
        -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
    esac
    shift
done

if [ "$build" = yes ]; then
    [ "$build_dir" = build ] || { echo "demo.sh: scripts/build.sh builds into build/; use --no-build with --build-dir" >&2; exit 2; }
    # The build's own output goes to a log, so that the demo's tables are
    # what the terminal shows; the end of the log is shown if it fails.
    mkdir -p build
    log=build/demo-build.log
    echo "demo.sh: installing what is missing and building everything into build/ (log: $log)"
    if ! bash scripts/build.sh >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "demo.sh: the build failed; the whole log is $log" >&2
        exit 1
    fi
    # The recordings at the demo's end go through the Python package and the
    # libpilote of Debian's python3, a 64-bit one: amd64's tree, those alone.
    if [ "$(dpkg --print-architecture)" = amd64 ] &&
        ! { bash scripts/install-deps.sh --arch amd64 && cmake --preset amd64 &&
            cmake --build --preset amd64 -j"$(nproc)" --target libpilote python_package; } >>"$log" 2>&1; then
        tail -n 40 "$log"
        echo "demo.sh: the build of build-amd64's libpilote failed; the whole log is $log" >&2
        exit 1
    fi
fi

# The demo runs in the background so that a signal to this script reaches the
# trap at once; the demo stops its own children when it is told to end.
demo_pid=""
stop_demo() {
    if [ -n "$demo_pid" ] && kill -0 "$demo_pid" 2>/dev/null; then
        kill -TERM "$demo_pid" 2>/dev/null || true
        wait "$demo_pid" 2>/dev/null || true
    fi
}
trap 'status=$?; stop_demo; exit $status' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

/usr/bin/python3 demo/demo.py --build "$build_dir" "${demo_args[@]}" &
demo_pid=$!
wait "$demo_pid"
