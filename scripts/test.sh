#!/usr/bin/env bash
# Builds everything, then runs the whole test suite under CTest:
#
#   bash scripts/test.sh [--arch i386|amd64|arm64|armhf] [CTEST ARGUMENTS]
#
# i386 (build/) when no --arch is given. Extra arguments go to ctest (for
# example -L unit, or -R w16, or -L guest) and run that pass alone. Without
# arguments, on i386 the tests labelled "guest" are left out of the first pass
# and three more passes follow; the tests labelled "soak" (minutes of
# waiting for a board's start) run beside the first two of them:
#
#   sanitize  the tests labelled "sanitize" once more, from build-sanitize/
#             built with AddressSanitizer, LeakSanitizer and UBSan (preset
#             "sanitize"); any sanitizer report fails the pass
#   fuzz      each fuzz target of fuzz/ for PILOTE_FUZZ_SECONDS (default 15),
#             built natively with clang (scripts/fuzz.sh)
#   guest     the guest machine on the kernel's USB-serial drivers
#             (tests/guest), alone, after everything else; its image is
#             built in the background beside the sanitize and fuzz passes
#
# PILOTE_TEST_JOBS=N runs N tests side by side (by default two more than
# there are processors, and at least six).
#
# PILOTE_GUEST_PASS=0, PILOTE_SANITIZE_PASS=0 or PILOTE_FUZZ_SECONDS=0 leaves
# that pass out. Those three find nothing more on another architecture (the
# fuzz targets and the guest's are native builds already), so --arch amd64
# runs the first pass alone, every test but the guest's. --arch arm64 and
# armhf run, under QEMU's user-mode emulation, the labels of
# arm_labels below (diag: pilote-diag's own checks): the simulated board,
# the package and the memcheck runs are x86's only, and the soak's timings
# mean nothing under emulation. Of the e2e cases, those of the GTK 3 host
# and of the toolkit's choice (arm_left_out) are left out there: the choice
# is the same code on every architecture, run by i386 and amd64, and the
# dialogs under emulation are the plain host's and the GTK+ 2 host's. So are
# pilote-diag --pid's checks: a program's name under emulation is QEMU's.
#
# The run leaves nothing in /tmp. Everything that honours TMPDIR (the tests,
# python's tempfile, mktemp, the compilers, valgrind) works in a folder made
# for this run and removed when it ends; anything still in that folder by then
# was left by a test and fails the run. So does any entry of /tmp that is new
# since the run began (a name that was not there, or was made again): that
# catches fixed paths and X servers' lock files and sockets, which ignore
# TMPDIR. On CI's machine nothing else runs; on a shared machine another job
# of the same user can leave files in /tmp meanwhile, so files of other users,
# files that go away within a few seconds and the displays of X servers that
# are still running (another suite's) are not counted. PILOTE_TMP_CHECK=0
# leaves the /tmp comparison out (the run's own folder is still checked).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/arch.sh
set -- "${args[@]}"
jobs=$(nproc)
# Most tests wait (a dialog, a board's 2000 ms start, a silent line's second)
# more than they compute, under QEMU's emulation too: two more tests than
# there are processors run side by side, and at least six (on 2 processors
# the first pass took 525 s at 4, 391 s at 6). Not twice as many: at 30 on
# 15 processors a letter's 25 ms answer from a board double came late.
test_jobs=${PILOTE_TEST_JOBS:-$((jobs + 2 > 6 ? jobs + 2 : 6))}
arm_labels='^(unit|link|exports|faults|traps|e2e|diag|libpilote)$'
arm_left_out='^(e2e\.w(8|16)\.(gtk3_host|toolkits)\.|install\.diag_toolkit\.)'

# Entries of /tmp, and the X servers' sockets in /tmp/.X11-unix (a folder
# that every X server shares and none removes), that belong to this user, as
# "inode path" lines.
tmp_entries() {
    {
        find /tmp -mindepth 1 -maxdepth 1 -user "$(id -u)" -printf '%i %p\n'
        [ ! -d /tmp/.X11-unix ] || find /tmp/.X11-unix -mindepth 1 -maxdepth 1 -user "$(id -u)" -printf '%i %p\n'
    } 2>/dev/null | grep -v ' /tmp/\.X11-unix$' | LC_ALL=C sort || true
}

# True for the socket or the lock file of an X server that is still running:
# a socket that something listens on (the kernel lists it by its path), a
# lock file naming a live process. Xvfb -displayfd makes no lock file.
running_display() {
    local pid
    case "$1" in
        /tmp/.X11-unix/X*) grep -q " $1\$" /proc/net/unix 2>/dev/null ;;
        /tmp/.X*-lock) pid=$(tr -d ' \n' <"$1" 2>/dev/null) && [ -n "$pid" ] && [ -d "/proc/$pid" ] ;;
        *) return 1 ;;
    esac
}

# The paths of /tmp that are new since the snapshot $1 and still there.
new_in_tmp() {
    local path
    LC_ALL=C comm -13 <(echo "$1") <(tmp_entries) | cut -d' ' -f2- | while IFS= read -r path; do
        running_display "$path" || echo "$path"
    done | LC_ALL=C sort
}

TMP_SETTLE_S=5  # time for a file of another job's compiler or test to go

# Lists what the run left behind in its own folder (then removes the folder)
# and in /tmp, into leftovers.
leftovers=()
check_leftovers() {
    local left
    left=$(cd "$run_tmp" && find . -mindepth 1 -maxdepth 1 | sed 's|^\./||' | LC_ALL=C sort | paste -sd' ')
    [ -z "$left" ] || leftovers+=("in the run's TMPDIR: $left")
    rm -rf "$run_tmp"
    [ "${PILOTE_TMP_CHECK:-1}" != 0 ] || return 0
    left=$(new_in_tmp "$tmp_before")
    if [ -n "$left" ]; then
        sleep "$TMP_SETTLE_S"
        left=$(LC_ALL=C comm -12 <(echo "$left") <(new_in_tmp "$tmp_before") | paste -sd' ')
    fi
    local shared="on a machine shared with other jobs some may be theirs; PILOTE_TMP_CHECK=0 leaves this out"
    [ -z "$left" ] || leftovers+=("new in /tmp ($shared): $left")
}

# The packages are the machine's, not this run's: they are installed before
# the snapshot, and build.sh then finds nothing missing.
bash scripts/install-deps.sh --arch "$arch"
tmp_before=$(tmp_entries)
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/pilote-test.XXXXXX")
# Each job in the background is a process group of its own, so that a run
# stopped early stops it all (debootstrap, a test's programs). A group that
# has ended already is no failure: under set -e a failed kill in the trap
# would make the run's status 1.
background=()
trap 'for group in "${background[@]}"; do kill -- -"$group" 2>/dev/null || true; done; rm -rf "$run_tmp"' EXIT
export TMPDIR=$run_tmp

bash scripts/build.sh --arch "$arch"
case "$arch" in
    i386) ;;
    amd64) [ "$#" -gt 0 ] || set -- -LE '^guest$' ;;
    *) [ "$#" -gt 0 ] || set -- -L "$arm_labels" -E "$arm_left_out" ;;
esac
if [ "$#" -gt 0 ]; then
    status=0
    ctest --preset "$arch" -j"$test_jobs" "$@" || status=$?
    check_leftovers
    for left in "${leftovers[@]}"; do
        echo "test.sh: left behind $left" >&2
        [ "$status" -ne 0 ] || status=1
    done
    exit "$status"
fi

failed=()
ctest --preset i386 -j"$test_jobs" -LE '^(guest|soak)$' || failed+=(tests)
# The guest's image is mostly downloads and unpacking: it is built in the
# background beside the sanitizer's pass and the fuzzers, at a low priority,
# and the guest pass boots at once (not beside the first pass: its timing
# tests of the simulated board run alone). A build that fails is made again,
# and reported, by the guest pass's first test.
if [ "${PILOTE_GUEST_PASS:-1}" != 0 ]; then
    setsid nice -n 10 bash scripts/guest-image.sh build >build/guest-image.log 2>&1 &
    image_builder=$!
    background+=("$image_builder")
fi

# The soaks are minutes of waiting for a board's start: they run beside the
# sanitizer's pass and the fuzzers, which have trees of their own.
setsid ctest --preset i386 -L '^soak$' -j4 >build/soak.log 2>&1 &
soak=$!
background+=("$soak")

if [ "${PILOTE_SANITIZE_PASS:-1}" != 0 ]; then
    reports=build-sanitize/sanitizer-reports
    cmake --preset sanitize >/dev/null
    cmake --build --preset sanitize -j"$jobs"
    rm -rf "$reports"
    mkdir -p "$reports"
    ctest --preset sanitize -j"$test_jobs" || failed+=(sanitize)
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

wait "$soak" || failed+=(soak)
cat build/soak.log

if [ "${PILOTE_GUEST_PASS:-1}" != 0 ]; then
    wait "$image_builder" || true
    ctest --preset i386 -L '^guest$' || failed+=(guest)
fi

check_leftovers
for left in "${leftovers[@]}"; do
    failed+=("left behind $left")
done

if [ "${#failed[@]}" -gt 0 ]; then
    echo "test.sh: failed: ${failed[*]}" >&2
    exit 1
fi
