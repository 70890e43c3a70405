#!/usr/bin/env bash
# The pilote and libpilote packages of several architectures on one machine
# (Multi-Arch: same): every path that two of them ship holds the same bytes,
# dpkg unpacks them and their debug packages side by side into a scratch
# root, and there bin/pilote-diag runs each architecture's own program, the
# machine's by default.
#   check_multiarch.sh SOURCE_DIR BUILD_DIR...
# Each BUILD_DIR is the tree of one architecture; a tree that is not built is
# left out, and with fewer than two built the check is skipped.
set -euo pipefail
src=$1
shift
. "$(dirname "$0")/architectures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
tree_arch() { sed -n 's/^PILOTE_ARCH:INTERNAL=//p' "$1/CMakeCache.txt"; }

# The packages of each architecture that install beside the others'.
SIDE_BY_SIDE="pilote libpilote1 libpilote-dev"
arches=()
for build in "$@"; do
    if [ ! -f "$build/CMakeCache.txt" ] || [ ! -f "$build/pilote8.so" ]; then
        echo "left out: $build is not built"
        continue
    fi
    arch=$(tree_arch "$build")
    PILOTE_BUILD_DIR="$build" PILOTE_PACKAGE_DIR="$work/$arch" bash "$src/scripts/package.sh" >"$work/$arch.log" 2>&1 ||
        { cat "$work/$arch.log" >&2; fail "scripts/package.sh for $build"; }
    mkdir -p "$work/files/$arch"
    for package in $SIDE_BY_SIDE; do
        deb=$(ls "$work/$arch/${package}"_*_"$arch".deb)
        [ "$(dpkg-deb -f "$deb" Multi-Arch)" = same ] || fail "$(basename "$deb") is not Multi-Arch: same"
        dpkg-deb -x "$deb" "$work/files/$arch"
    done
    arches+=("$arch")
done
if [ "${#arches[@]}" -lt 2 ]; then
    echo "SKIP: fewer than two architectures built (${arches[*]-none}); build another with scripts/build.sh --arch NAME"
    exit 77
fi

# Every path two packages share: the same bytes in each.
listing() { (cd "$work/files/$1" && find . \( -type f -o -type l \) | sort); }
for ((i = 0; i < ${#arches[@]}; i++)); do
    for ((j = i + 1; j < ${#arches[@]}; j++)); do
        a=${arches[i]} b=${arches[j]}
        shared=$(comm -12 <(listing "$a") <(listing "$b"))
        [ -n "$shared" ] || fail "$a and $b share no file"
        differ=""
        while IFS= read -r f; do
            cmp -s "$work/files/$a/$f" "$work/files/$b/$f" || differ+=" ${f#./}"
        done <<<"$shared"
        [ -z "$differ" ] || fail "shipped by $a and $b with different bytes:$differ"
        echo "$a and $b: $(wc -l <<<"$shared") shared files, the same bytes"
    done
done

# dpkg unpacks them side by side (a shared path with other bytes is refused
# there), in a root of its own; their dependencies are not installed there,
# and nothing is configured, so no maintainer script runs on this machine.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
native=$(dpkg --print-architecture)
for arch in "${arches[@]}"; do
    [ "$arch" = "$native" ] || dpkg --root="$root" --add-architecture "$arch"
done
debs=()
for arch in "${arches[@]}"; do
    for package in $SIDE_BY_SIDE libpilote1-dbgsym pilote-dbgsym; do debs+=("$work/$arch/${package}"_*_"$arch".deb); done
done
dpkg --root="$root" --force-depends --unpack "${debs[@]}" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg did not unpack the packages side by side"; }
for arch in "${arches[@]}"; do
    for package in $SIDE_BY_SIDE libpilote1-dbgsym pilote-dbgsym; do
        dpkg --root="$root" -s "$package:$arch" 2>/dev/null | grep -q '^Status: install ok unpacked$' ||
            fail "$package:$arch is not unpacked side by side"
    done
done

# pilote-diag runs each architecture's program, which names its own
# library. This machine runs the x86 ones; an ARM one runs under QEMU's
# user-mode emulator, started by hand where binfmt_misc is not there to
# start it for the command.
diag="$root/usr/bin/pilote-diag"
ran=()
for arch in "${arches[@]}"; do
    program=$(ls "$root"/usr/lib/*/pilote/pilote-diag-"$arch")
    is_of_architecture "$program" "$arch" || fail "$program is not $arch"
    multiarch=$(basename "$(dirname "$(dirname "$program")")")
    case "$arch" in
    i386 | amd64) usage=$(LC_ALL=C "$diag" --arch "$arch" --help) ;;
    arm64 | armhf)
        emulator=qemu-$([ "$arch" = arm64 ] && echo aarch64 || echo arm)-static
        if ! command -v "$emulator" >/dev/null; then
            echo "left out: $arch's pilote-diag, no $emulator here"
            continue
        fi
        usage=$(LC_ALL=C "$emulator" -L / "$program" --help) ;;
    esac || fail "pilote-diag of $arch --help failed: $usage"
    grep -qF "/usr/lib/$multiarch/pilote/pilote8.so" <<<"$usage" ||
        fail "pilote-diag of $arch does not name the $arch library: $usage"
    ran+=("$arch")
done
if [[ " ${arches[*]} " == *" $native "* ]]; then
    native_lib=$(basename "$(dirname "$(dirname "$(ls "$root"/usr/lib/*/pilote/pilote-diag-"$native")")")")
    usage=$(LC_ALL=C "$diag" --help) || fail "pilote-diag --help failed: $usage"
    grep -qF "/usr/lib/$native_lib/pilote/pilote8.so" <<<"$usage" ||
        fail "pilote-diag without --arch does not run the machine's own ($native): $usage"
fi
out=$("$diag" --arch sparc64 --help 2>&1) && fail "pilote-diag --arch sparc64 did not fail"
grep -q "installed: " <<<"$out" || fail "pilote-diag --arch sparc64 does not say what is installed: $out"
echo "multiarch: ${arches[*]} unpacked side by side; pilote-diag ran ${ran[*]-none}"
