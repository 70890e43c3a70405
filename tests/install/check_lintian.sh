#!/usr/bin/env bash
# Debian's lintian on every package that scripts/package.sh builds: no error,
# no warning, and no info tag that packaging/lintian-info-tags does not list
# and explain. Prints every tag lintian gave.
#   check_lintian.sh SOURCE_DIR BUILD_DIR
#   check_lintian.sh --judge SOURCE_DIR TAGS   judges TAGS, lintian's output
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The tags of the kinds given (E, W, I, P), or nothing: a release of lintian
# may find no tag at all.
tags_of() { grep -E "^[$1]: " "$work/tags.txt" || true; }

judge() {
    grep -v '^#' "$src/packaging/lintian-info-tags" | grep . | sort >"$work/explained.txt" || true
    local bad unexplained
    bad=$(tags_of EW)
    # One list serves every architecture: its paths name the multiarch folder.
    unexplained=$(tags_of IP | cut -c4- | sed -E 's|usr/lib/[a-z0-9_]+-linux-gnu[a-z]*/|usr/lib/<multiarch>/|g' |
        sort | comm -23 - "$work/explained.txt")
    [ -z "$bad" ] || fail "lintian errors or warnings:"$'\n'"$bad"
    [ -z "$unexplained" ] || fail "info tags not explained in packaging/lintian-info-tags:"$'\n'"$unexplained"
    echo "lintian: no error, no warning, $(tags_of IP | grep -c . || true) explained info tags"
}

if [ "${1:-}" = --judge ]; then
    src=$2
    cp "$3" "$work/tags.txt"
    judge
    exit 0
fi
src=$1 build=$2
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
if [ ! -f "$build/pilote8.so" ]; then
    echo "SKIP: $build is not built (scripts/build.sh --arch NAME builds it)"
    exit 77
fi

PILOTE_BUILD_DIR="$build" PILOTE_PACKAGE_DIR="$work/out" bash "$src/scripts/package.sh" >"$work/package.log" 2>&1 ||
    { cat "$work/package.log" >&2; fail "scripts/package.sh"; }
debs=("$work"/out/*.deb)
[ -f "${debs[0]}" ] || fail "scripts/package.sh made no package"

# lintian's own exit status counts errors only; the tags are judged here.
# It leaves scratch files of its own (mldbm-elf-*) in the temporary folder:
# one that goes with $work.
mkdir "$work/tmp"
TMPDIR="$work/tmp" lintian --display-info --pedantic --no-tag-display-limit "${debs[@]}" >"$work/tags.txt" 2>"$work/lintian.log" ||
    [ -s "$work/tags.txt" ] || { cat "$work/lintian.log" >&2; fail "lintian did not run"; }
echo "lintian $(lintian --print-version) on ${debs[*]##*/}:"
if [ -s "$work/tags.txt" ]; then cat "$work/tags.txt"; else echo "  no tags"; fi

judge
