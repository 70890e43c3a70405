#!/usr/bin/env bash
# The Debian packages that scripts/package.sh builds: each holds exactly what
# cmake --install puts in place for its component and together they hold the
# whole install, with root-owned files, the modes a package needs, the control
# fields apt relies on, stripped binaries, the licence in Debian's copyright
# format, manual pages where man finds them, and the same bytes when built
# again.
#   check_package.sh SOURCE_DIR BUILD_DIR VERSION ARCHITECTURE MULTIARCH
set -euo pipefail
src=$1 build=$2 version=$3 arch=$4 multiarch=$5
. "$(dirname "$0")/architectures.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

build_packages() {
    PILOTE_BUILD_DIR="$build" PILOTE_PACKAGE_DIR="$1" bash "$src/scripts/package.sh" >"$work/package.log" 2>&1 ||
        { cat "$work/package.log" >&2; fail "scripts/package.sh"; }
}
build_packages "$work/out"
deb="$work/out/pilote_${version}_${arch}.deb"
sim_deb="$work/out/pilote-sim_${version}_amd64.deb"
for d in "$deb" "$sim_deb"; do
    [ -f "$d" ] || fail "no $d; scripts/package.sh made: $(ls "$work/out")"
done

# Each package holds its component of an install into /usr, and the packages
# together hold all of it: nothing installed is left out of every package.
# The debug packages hold what the strip took out, checked below.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
packaged=""
for d in "$work"/out/*.deb; do
    name=$(dpkg-deb -f "$d" Package)
    [[ "$name" != *-dbgsym ]] || continue
    DESTDIR="$work/stage/$name" cmake --install "$build" --prefix /usr --component "$name" >/dev/null
    diff <(cd "$work/stage/$name" && find . \( -type f -o -type l \) | sort) <(contents "$d") ||
        fail "package $name and its part of the install differ (< install, > package)"
    packaged+=$(contents "$d")$'\n'
done
DESTDIR="$work/everything" cmake --install "$build" --prefix /usr >/dev/null
diff <(cd "$work/everything" && find . \( -type f -o -type l \) | sort) <(grep . <<<"$packaged" | sort) ||
    fail "the install and the packages differ (< installed but in no package)"

# Owners and modes.
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print; bad=1} END {exit bad}' || fail "files not owned by root"
mode() { dpkg-deb -c "$deb" | awk -v f="$1" '$6 == f {print $1}'; }
for program in ./usr/bin/pilote-diag "./usr/lib/$multiarch/pilote/pilote-diag-$arch"; do
    [ "$(mode "$program")" = -rwxr-xr-x ] || fail "$program mode $(mode "$program")"
done
for so in pilote8 pilote16; do
    [ "$(mode "./usr/lib/$multiarch/pilote/$so.so")" = -rw-r--r-- ] || fail "$so.so mode"
done

# The boards' udev rule, and the maintainer scripts that apply it to a board
# already plugged in and undo it on removal.
[ "$(mode ./usr/lib/udev/rules.d/70-pilote.rules)" = -rw-r--r-- ] || fail "the udev rule is not in the package"
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    [ -x "$work/control/$script" ] || fail "no $script in the package"
    sh -n "$work/control/$script" || fail "$script is not a valid sh script"
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pilote ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Multi-Arch)" = same ] || fail "Multi-Arch: $(field Multi-Arch), not same"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Section)" ] && [ -n "$(field Priority)" ] || fail "Section or Priority missing"
depends=$(field Depends)
# Debian 13 renamed the GLib and GTK libraries for 64-bit time (t64).
for p in libc6 libstdc++6 libglib2.0-0; do
    found=""
    for name in "$p" "${p}t64"; do
        [[ ", $depends," == *", $name "* || ", $depends," == *", $name,"* ]] && found=$name
    done
    [ -n "$found" ] || fail "Depends lacks $p: $depends"
done
# The toolkit the dialogs are drawn with, bound at load time: either one,
# and no other dependency on a toolkit.
toolkits="libgtk2.0-0t64 | libgtk2.0-0 | libgtk-3-0t64 | libgtk-3-0"
[[ ", $depends," == *", $toolkits,"* ]] || fail "Depends lacks \"$toolkits\": $depends"
[ "$(grep -o libgtk <<<"$depends" | wc -l)" -eq 4 ] || fail "Depends names a toolkit outside \"$toolkits\": $depends"
description=$(field Description)
[ "$(head -n1 <<<"$description" | wc -c)" -le 81 ] || fail "Description's first line is too long"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description has no long text"

# The binaries are stripped and still of the package's architecture.
root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in "usr/lib/$multiarch/pilote/pilote-diag-$arch" "usr/lib/$multiarch/pilote/pilote8.so" "usr/lib/$multiarch/pilote/pilote16.so"; do
    is_of_architecture "$root/$f" "$arch" || fail "$f is not $arch"
    ! readelf -S "$root/$f" | grep -qE '\.debug_info|\.symtab' || fail "$f is not stripped"
done

# A package's -dbgsym: for this very version of it, of its architecture and
# Multi-Arch as it is, and for each of its binaries (stripped, with a link
# to its debug file) the debugging information under the binary's build ID,
# where gdb looks; nothing else but the link to the package's docs.
#   check_debug_package PACKAGE MULTI_ARCH ROOT BINARY...   (MULTI_ARCH as dpkg-deb -f shows it: no for none)
build_id() { LC_ALL=C readelf -n "$1" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p'; }
check_debug_package() {
    local package=$1 multi_arch=$2 package_root=$3 f id debug dbg_deb dbg_root
    shift 3
    dbg_deb=$(ls "$work/out/${package}-dbgsym_${version}_"*.deb) || fail "no ${package}-dbgsym package"
    dbg_root="$work/dbgsym/$package"
    mkdir -p "$dbg_root"
    dpkg-deb -x "$dbg_deb" "$dbg_root"
    expected=(
        "Package=$package-dbgsym" "Version=$version" "Architecture=$(dpkg-deb -f "$work/out/${package}_${version}_"*.deb Architecture)"
        "Multi-Arch=$multi_arch" "Section=debug" "Depends=$package (= $version)" "Auto-Built-Package=debug-symbols"
    )
    for pair in "${expected[@]}"; do
        [ "$(dpkg-deb -f "$dbg_deb" "${pair%%=*}")" = "${pair#*=}" ] ||
            fail "$package-dbgsym ${pair%%=*}: '$(dpkg-deb -f "$dbg_deb" "${pair%%=*}")', not '${pair#*=}'"
    done
    local ids=() files=("./usr/share/doc/$package-dbgsym")
    for f in "$@"; do
        id=$(build_id "$package_root/$f")
        [ -n "$id" ] || fail "$f has no build ID"
        debug="usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
        [ -f "$dbg_root/$debug" ] || fail "$package-dbgsym has no $debug for $f"
        [ "$(build_id "$dbg_root/$debug")" = "$id" ] || fail "$debug is not of $f's build"
        readelf -S "$dbg_root/$debug" | grep -q '\.debug_info' || fail "$debug holds no debugging information"
        readelf --string-dump=.gnu_debuglink "$package_root/$f" | grep -qF " ${id:2}.debug" ||
            fail "$f does not link to $debug"
        ids+=("$id") files+=("./$debug")
    done
    [ "$(dpkg-deb -f "$dbg_deb" Build-Ids)" = "$(printf '%s\n' "${ids[@]}" | sort | xargs)" ] ||
        fail "$package-dbgsym Build-Ids: $(dpkg-deb -f "$dbg_deb" Build-Ids)"
    diff <(printf '%s\n' "${files[@]}" | sort) <(contents "$dbg_deb") ||
        fail "$package-dbgsym holds other files than its binaries' debugging information (< expected, > package)"
    [ "$(readlink "$dbg_root/usr/share/doc/$package-dbgsym")" = "$package" ] ||
        fail "$package-dbgsym's doc folder is not a link to $package's"
}
check_debug_package pilote same "$root" "usr/lib/$multiarch/pilote/pilote-diag-$arch" \
    "usr/lib/$multiarch/pilote/pilote8.so" "usr/lib/$multiarch/pilote/pilote16.so"

# With the debug package's files where gdb looks, the stripped library's
# code has its functions and source lines again, as a core of a host that
# crashed in it needs; without them it has none.
library="$root/usr/lib/$multiarch/pilote/pilote8.so"
line_of() { gdb -nx -batch -iex "set debug-file-directory $1" -ex "info line bind_toolkit" "$library" 2>&1; }
line_of "$work/dbgsym/pilote/usr/lib/debug" | grep -q '^Line [0-9]* of ".*lifecycle/toolkit.cpp"' ||
    fail "gdb finds no line of bind_toolkit with pilote-dbgsym: $(line_of "$work/dbgsym/pilote/usr/lib/debug")"
! line_of "$work/no-debug" | grep -q '^Line ' || fail "the stripped library has lines of its own"

# pilote-sim: native amd64, stripped, on simavr, and nothing of the libraries.
sim_field() { dpkg-deb -f "$sim_deb" "$1"; }
[ "$(sim_field Architecture)" = amd64 ] || fail "pilote-sim Architecture: $(sim_field Architecture)"
[ "$(sim_field Version)" = "$version" ] || fail "pilote-sim Version: $(sim_field Version)"
sim_depends=$(sim_field Depends)
[[ "$sim_depends" == *libsimavr* ]] || fail "pilote-sim's Depends lacks simavr: $sim_depends"
[ "$(wc -l <<<"$(sim_field Description)")" -ge 3 ] || fail "pilote-sim's Description has no long text"
sim_root="$work/sim-root"
dpkg-deb -x "$sim_deb" "$sim_root"
readelf -h "$sim_root/usr/bin/pilote-sim" | grep -q 'Machine: *Advanced Micro Devices X86-64' ||
    fail "pilote-sim is not amd64"
! readelf -S "$sim_root/usr/bin/pilote-sim" | grep -qE '\.debug_info|\.symtab' || fail "pilote-sim is not stripped"
[ "$(dpkg-deb -c "$sim_deb" | awk '$6 == "./usr/bin/pilote-sim" {print $1}')" = -rwxr-xr-x ] ||
    fail "pilote-sim is not mode 755"
[ -f "$sim_root/usr/share/pilote-sim/pilote_board.hex" ] || fail "pilote-sim's package has no firmware"
for loader in optiboot_atmega328.hex ATmegaBOOT_168_atmega328.hex; do
    [ -f "$sim_root/usr/share/pilote-sim/$loader" ] || fail "pilote-sim's package has no $loader"
done
[ -f "$sim_root/usr/share/doc/pilote-sim/copyright" ] || fail "pilote-sim's package has no copyright"
check_debug_package pilote-sim no "$sim_root" usr/bin/pilote-sim

# libpilote1 and libpilote-dev: the library of programs of one's own, each
# architecture's beside the others', its symbols and shlibs for the programs
# built against it, ldconfig's trigger; the header, the link and the
# pkg-config file apart.
lib_deb="$work/out/libpilote1_${version}_${arch}.deb"
dev_deb="$work/out/libpilote-dev_${version}_${arch}.deb"
for d in "$lib_deb" "$dev_deb"; do
    [ -f "$d" ] || fail "no $d"
    [ "$(dpkg-deb -f "$d" Multi-Arch)" = same ] || fail "${d##*/} is not Multi-Arch: same"
done
[ "$(dpkg-deb -f "$dev_deb" Depends)" = "libpilote1 (= $version)" ] ||
    fail "libpilote-dev Depends: $(dpkg-deb -f "$dev_deb" Depends)"
lib_root="$work/lib-root"
dpkg-deb -x "$lib_deb" "$lib_root"
dpkg-deb -x "$dev_deb" "$lib_root"
so="$lib_root/usr/lib/$multiarch/libpilote.so.1"
is_of_architecture "$so" "$arch" || fail "libpilote.so.1 is not $arch"
readelf -d "$so" | grep -q 'SONAME.*\[libpilote\.so\.1\]' || fail "libpilote.so.1's SONAME: $(readelf -d "$so" | grep SONAME)"
[ "$(readlink "$lib_root/usr/lib/$multiarch/libpilote.so")" = libpilote.so.1 ] || fail "libpilote-dev's link"
cmp -s "$lib_root/usr/include/pilote.h" "$src/libpilote/pilote.h" || fail "the packaged pilote.h is not libpilote/pilote.h"
PKG_CONFIG_PATH="$lib_root/usr/lib/$multiarch/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent \
    pkg-config --libs pilote | grep -qx -- "-lpilote *" || fail "pilote.pc's Libs: $(PKG_CONFIG_LIBDIR=/nonexistent \
    PKG_CONFIG_PATH="$lib_root/usr/lib/$multiarch/pkgconfig" pkg-config --libs pilote)"
dpkg-deb -e "$lib_deb" "$work/lib-control"
exported=$(readelf --dyn-syms --wide "$so" | awk '$7 != "UND" && $8 ~ /^pilote_/ {print $8}' | sed 's/@.*//' | sort)
listed=$(sed -n 's/^ \(pilote_[a-z_]*\)@LIBPILOTE_1 .*/\1/p' "$work/lib-control/symbols" | sort)
[ -n "$exported" ] && [ "$exported" = "$listed" ] || fail "libpilote1's symbols file and the library's exports differ"
[ "$(cat "$work/lib-control/shlibs")" = "libpilote 1 libpilote1 (>= $version)" ] ||
    fail "libpilote1's shlibs: $(cat "$work/lib-control/shlibs")"
grep -qx 'activate-noawait ldconfig' "$work/lib-control/triggers" || fail "libpilote1 has no ldconfig trigger"
check_debug_package libpilote1 same "$lib_root" "usr/lib/$multiarch/libpilote.so.1.0.0"

# python3-pilote: scripts alone, for every architecture, loading the
# machine's own libpilote1; its package imports and its command runs from
# the unpacked tree.
py_deb="$work/out/python3-pilote_${version}_all.deb"
[ -f "$py_deb" ] || fail "no $py_deb"
py_field() { dpkg-deb -f "$py_deb" "$1"; }
[ "$(py_field Architecture)" = all ] || fail "python3-pilote Architecture: $(py_field Architecture)"
for p in python3:any python3-numpy libpilote1; do
    [[ ", $(py_field Depends)," == *", $p"[\ ,]* ]] || fail "python3-pilote's Depends lacks $p: $(py_field Depends)"
done
py_root="$work/py-root"
dpkg-deb -x "$py_deb" "$py_root"
! find "$py_root" -type f -exec cmp -s -n 4 {} <(printf '\177ELF') \; -print | grep . || fail "python3-pilote holds binaries"
[ "$(dpkg-deb -c "$py_deb" | awk '$6 == "./usr/bin/pilote-record" {print $1}')" = -rwxr-xr-x ] ||
    fail "pilote-record is not mode 755"
[ "$(head -n1 "$py_root/usr/bin/pilote-record")" = "#!/usr/bin/python3" ] || fail "pilote-record is not run by Debian's python3"
[ -f "$py_root/usr/share/locale/fr/LC_MESSAGES/pilote-record.mo" ] || fail "python3-pilote has no French catalogue"
PYTHONPATH="$py_root/usr/lib/python3/dist-packages" /usr/bin/python3 -c 'import pilote; pilote.Board' ||
    fail "the packaged pilote does not import"
out=$(PYTHONPATH="$py_root/usr/lib/python3/dist-packages" PILOTE_LIBRARY=/nonexistent/libpilote.so.1 LC_ALL=C.UTF-8 \
      "$py_root/usr/bin/pilote-record" --channels A0 --rate 10 --seconds 1 2>&1) && fail "pilote-record ran without a library"
grep -q "PILOTE_LIBRARY" <<<"$out" || fail "pilote-record without a library says: $out"

# The licence: LICENSE's terms, in a copyright file that Debian's parser of
# the machine-readable format reads.
/usr/bin/python3 - "$root/usr/share/doc/pilote/copyright" "$src/LICENSE" <<'PY' || fail "usr/share/doc/pilote/copyright"
import re, sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as f:
    copyright = Copyright(f, strict=True)
files = copyright.find_files_paragraph("usr/bin/pilote-diag")
assert files is not None, "no Files paragraph covers the package"
assert files.copyright == "2026 The pilote developers", files.copyright
name = files.license.synopsis
texts = [p.license.text for p in copyright.all_license_paragraphs() if p.license.synopsis == name]
assert len(texts) == 1, f"{len(texts)} License paragraphs for {name}"
text = texts[0]
with open(sys.argv[2], encoding="utf-8") as f:
    notice = f.read().split("\n\n", 2)[2]  # after the title and the copyright line
words = lambda s: re.sub(r"\s+", " ", s).strip()
assert words(text) == words(notice), "the licence text differs from LICENSE"
PY

# The changelog is the one of this version.
gzip -dc "$root/usr/share/doc/pilote/changelog.gz" >"$work/changelog"
[ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$version" ] || fail "changelog.gz is not at $version"

# man finds every packaged page under its name and section.
pages=""
for d in "$work"/out/*.deb; do
    tree="$work/tree/$(dpkg-deb -f "$d" Package)"
    mkdir -p "$tree" && dpkg-deb -x "$d" "$tree"
    for page in $(cd "$tree" && find usr/share/man -name '*.gz' 2>/dev/null | sort); do
        base=${page##*/}
        base=${base%.gz}
        found=$(man -M "$tree/usr/share/man" -w "${base##*.}" "${base%.*}") || fail "man does not find $page"
        [ "$found" = "$tree/$page" ] || fail "man finds $found for $page"
        pages+=" ${page##*/}"
    done
done
[ -n "$pages" ] || fail "no manual page in the packages"

# Built again, every package is the same to the byte.
build_packages "$work/again"
for d in "$work"/out/*.deb; do
    cmp -s "$d" "$work/again/${d##*/}" || fail "${d##*/} differs when built again"
done
echo "package: $(basename "$deb"), Depends: $depends, man pages:$pages"
