#!/bin/sh
# pilote-diag loads the pilote library of its own architecture: each
# architecture's pilote package installs its program beside its libraries,
# as lib/<multiarch>/pilote/pilote-diag-ARCH, and this command, the same in
# every one of them, runs one: that of the machine's architecture, or the only
# one there. `pilote-diag --arch i386 ...` runs the i386 one, for a 32-bit
# measurement program on a 64-bit machine.
set -e
lib="$(dirname "$(readlink -f "$0")")/../lib"
installed() {
    ls "$lib"/*/pilote/pilote-diag-* 2>/dev/null | sed 's/^.*pilote-diag-//' | tr '\n' ' '
}
# The program of architecture $1, or nothing.
program_of() {
    for program in "$lib"/*/pilote/pilote-diag-"$1"; do
        [ ! -x "$program" ] || { echo "$program"; return; }
    done
}
if [ "${1-}" = --arch ]; then
    if [ $# -lt 2 ]; then
        echo "pilote-diag: --arch needs an architecture; installed: $(installed)" >&2
        exit 2
    fi
    program=$(program_of "$2")
    if [ -z "$program" ]; then
        echo "pilote-diag: the pilote package of $2 is not installed; installed: $(installed)" >&2
        exit 2
    fi
    shift 2
    exec "$program" "$@"
fi
program=$(program_of "$(dpkg --print-architecture 2>/dev/null || echo none)")
if [ -z "$program" ]; then
    set -- "$(installed)" "$@"
    case "$1" in
    "" | *" "*" "*)
        echo "pilote-diag: choose the library's architecture with --arch NAME; installed: $1" >&2
        exit 2 ;;
    esac
    program=$(program_of "${1% }")
    shift
fi
exec "$program" "$@"
