#!/usr/bin/env bash
# cmake --install into a staging folder: every file where the README says,
# nothing else, the right kind of binary, the right modes.
#   check_install.sh SOURCE_DIR BUILD_DIR ARCHITECTURE MULTIARCH
# (the tree's Debian architecture and its multiarch folder, i386-linux-gnu)
set -euo pipefail
src=$1 build=$2 arch=$3 multiarch=$4
. "$(dirname "$0")/architectures.sh"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ "$prefix" = /usr ] || echo "note: this build tree installs under $prefix" >&2
root="$stage$prefix"

required=(
    bin/pilote-diag
    "lib/$multiarch/pilote/pilote-diag-$arch"
    share/locale/fr/LC_MESSAGES/pilote-diag.mo
    "lib/$multiarch/pilote/pilote8.so"
    "lib/$multiarch/pilote/pilote16.so"
    share/doc/pilote/README.md
    share/doc/pilote/README.fr.md
    share/doc/pilote/docs/program.md
    share/doc/pilote/docs/board.md
    share/doc/pilote/docs/troubleshooting.md
    share/doc/pilote/docs/depannage.md
    share/doc/pilote/docs/programming.md
    share/doc/pilote/docs/recording.md
    share/doc/pilote/firmware/README.md
    share/doc/pilote/firmware/recording.md
    share/pilote/firmware/pilote_board.hex
    share/pilote/firmware/pilote_board/pilote_board.ino
    share/pilote/firmware/pilote_board/Makefile
    bin/pilote-sim
    share/pilote-sim/pilote_board.hex
    share/pilote-sim/optiboot_atmega328.hex
    share/pilote-sim/ATmegaBOOT_168_atmega328.hex
    share/locale/fr/LC_MESSAGES/pilote-sim.mo
    "lib/$multiarch/libpilote.so.1.0.0"
    "lib/$multiarch/libpilote.so.1"
    "lib/$multiarch/libpilote.so"
    "lib/$multiarch/pkgconfig/pilote.pc"
    include/pilote.h
    bin/pilote-record
    share/locale/fr/LC_MESSAGES/pilote-record.mo
    lib/udev/rules.d/70-pilote.rules
    share/metainfo/example.c_seed_006d474d.pilote.metainfo.xml
)
# The Python package, file for file, and the pins the build writes into it.
for f in "$src"/python/pilote/*.py _pins.py; do
    required+=("lib/python3/dist-packages/pilote/${f##*/}")
done
for picture in "$src"/docs/images/*.png; do
    required+=("share/doc/pilote/docs/images/${picture##*/}")
done
# Every Debian package's copyright and changelog, and every manual page.
for package in $(sed -n 's/^Package: *//p' "$src/packaging/control"); do
    required+=("share/doc/$package/copyright" "share/doc/$package/changelog.gz")
done
for page in $(sed -n 's/^ *\([^ #]*\.[1-9]\)  *[^ ]*$/\1/p' "$src/man/pages.cmake"); do
    required+=("share/man/man${page##*.}/$page.gz")
done
for f in "${required[@]}"; do
    [ -f "$root/$f" ] || [ -L "$root/$f" ] || fail "not installed: $prefix/$f"
done

# Anything else must be a file of the sketch, as it is in the source tree.
while IFS= read -r f; do
    case " ${required[*]} " in *" $f "*) continue ;; esac
    case "$f" in
    share/pilote/firmware/pilote_board/*)
        rel=${f#share/pilote/firmware/pilote_board/}
        case "$rel" in build-*/* | .*) fail "build output of the sketch installed: $f" ;; esac
        cmp -s "$root/$f" "$src/firmware/pilote_board/$rel" || fail "$f differs from the sketch in the source tree"
        ;;
    *) fail "unexpected file installed: $prefix/$f" ;;
    esac
done < <(cd "$root" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort)
outside=$(cd "$stage" && find . -type f | grep -v "^\.$prefix/" || true)
[ -z "$outside" ] || fail "installed outside $prefix: $outside"

# The users' pages as a pager shows them: no marker comments, no building
# from source; each still the page of the sources it comes from.
for page in "$root"/share/doc/pilote/*.md "$root"/share/doc/pilote/*/*.md; do
    rel=${page#"$root"/share/doc/pilote/}
    ! grep -n -e '<!--' -e '-->' "$page" || fail "$rel shows comment markers in a pager"
    ! grep -n -e 'HACKING' -e '^## From source' -e '^## Depuis les sources' -e 'build/' "$page" ||
        fail "$rel has engineers' text"
    head -1 "$page" | cmp -s - <(head -1 "$src/$rel") || fail "$rel is not the page of the sources"
done
# Every file of the packages is in the packaging chapter's tables, by its
# name (an architecture's pilote-diag program as i386's) or its folder's, but
# for the sketch's files and the users' pages.
while IFS= read -r f; do
    case "$f" in share/pilote/firmware/pilote_board/* | share/doc/*) continue ;; esac
    name=${f##*/}
    [ "$name" != "pilote-diag-$arch" ] || name=pilote-diag-i386
    grep -qF -e "$name" -e "$prefix/${f%/*}/\`" "$src/docs/packaging.md" ||
        fail "docs/packaging.md does not name $prefix/$f"
done < <(cd "$root" && find . -type f | sed 's|^\./||' | sort)
# and their links lead to pages and pictures installed beside them.
links=$(/usr/bin/python3 "$(dirname "$0")/check_docs.py" links "$root/share/doc/pilote") ||
    fail "the installed pages link to what is not installed: $links"
# Every program installed has its manual page.
for program in "$root"/bin/*; do
    name=${program##*/}
    [ -f "$root/share/man/man1/$name.1.gz" ] || fail "$name is installed without a manual page"
done

for f in "lib/$multiarch/pilote/pilote8.so" "lib/$multiarch/pilote/pilote16.so" "lib/$multiarch/pilote/pilote-diag-$arch"; do
    is_of_architecture "$root/$f" "$arch" || fail "$f is not an $arch binary"
done
grep -q ':100000' "$root/share/pilote/firmware/pilote_board.hex" || fail "pilote_board.hex is not an Intel HEX file"
# pilote-sim is native, as simavr is, and runs the firmware that is flashed.
readelf -h "$root/bin/pilote-sim" | grep -q 'Machine: *Advanced Micro Devices X86-64' ||
    fail "pilote-sim is not a 64-bit x86 binary"
cmp -s "$root/share/pilote-sim/pilote_board.hex" "$root/share/pilote/firmware/pilote_board.hex" ||
    fail "pilote-sim's firmware is not the one the pilote package flashes"

# pilote-diag looks for the library where this install put it.
grep -aq "$prefix/lib/$multiarch/pilote/pilote8.so" "$root/lib/$multiarch/pilote/pilote-diag-$arch" ||
    fail "pilote-diag's default library is not $prefix/lib/$multiarch/pilote/pilote8.so"

# and its French catalogue where this install put it, not in the build tree.
usage=$(env LC_ALL=C.UTF-8 LANGUAGE=fr "$root/bin/pilote-diag" --help)
[[ "$usage" == "usage : pilote-diag [BIBLIOTHÈQUE]"* ]] ||
    fail "the installed pilote-diag does not find its French catalogue under $prefix/share/locale: $usage"

# pilote-record finds its package and its French texts under this prefix.
help=$(env LC_ALL=C.UTF-8 LANGUAGE=fr PYTHONPATH="$root/lib/python3/dist-packages" "$root/bin/pilote-record" --help)
[[ "$help" == "Utilisation : pilote-record "* ]] || fail "the installed pilote-record does not speak French: $help"

# pilote-sim finds its firmware and its French texts under this prefix.
help=$(env LC_ALL=C.UTF-8 LANGUAGE=fr "$root/bin/pilote-sim" --help)
[[ "$help" == "usage : pilote-sim "* ]] ||
    fail "the installed pilote-sim does not find its French catalogue under $prefix/share/locale: $help"
started=$(env LC_ALL=C "$root/bin/pilote-sim" </dev/null) ||
    fail "the installed pilote-sim did not start on its firmware: $started"
grep -qF "firmware $root/share/pilote-sim/pilote_board.hex" <<<"$started" ||
    fail "the installed pilote-sim does not run $prefix/share/pilote-sim/pilote_board.hex: $started"

for program in bin/pilote-diag "lib/$multiarch/pilote/pilote-diag-$arch" bin/pilote-sim; do
    [ "$(stat -c %a "$root/$program")" = 755 ] || fail "$program is not mode 755"
done
writable=$(find "$stage" -perm /022 ! -type l)
[ -z "$writable" ] || fail "group- or world-writable: $writable"
echo "install: ${#required[@]} required files in place under $prefix"
