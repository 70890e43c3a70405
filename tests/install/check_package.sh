#!/usr/bin/env bash
# The Debian package: built by cpack from the build tree, it holds exactly
# what cmake --install puts in place, with root-owned files, the modes a
# package needs and the control fields apt relies on.
#   check_package.sh SOURCE_DIR BUILD_DIR VERSION
set -euo pipefail
src=$1 build=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
deb="$work/out/pilote_${version}_i386.deb"
[ -f "$deb" ] || fail "no $deb; cpack made: $(ls "$work/out")"

# Same files as an install into /usr.
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
installed=$(cd "$work/stage" && find . -type f | sort)
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
diff <(echo "$installed") <(echo "$packaged") || fail "package and install differ (< install, > package)"

# Owners and modes.
dpkg-deb -c "$deb" | awk '$2 != "root/root" {print; bad=1} END {exit bad}' || fail "files not owned by root"
mode() { dpkg-deb -c "$deb" | awk -v f="$1" '$6 == f {print $1}'; }
[ "$(mode ./usr/bin/pilote-diag)" = -rwxr-xr-x ] || fail "pilote-diag mode $(mode ./usr/bin/pilote-diag)"
for so in pilote8 pilote16; do
    [ "$(mode ./usr/lib/i386-linux-gnu/pilote/$so.so)" = -rw-r--r-- ] || fail "$so.so mode"
done

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pilote ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = i386 ] || fail "Architecture: $(field Architecture)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Section)" ] && [ -n "$(field Priority)" ] || fail "Section or Priority missing"
depends=$(field Depends)
for p in libc6 libstdc++6 libglib2.0-0 libgtk2.0-0; do
    [[ ", $depends," == *", $p "* || ", $depends," == *", $p,"* ]] || fail "Depends lacks $p: $depends"
done
description=$(field Description)
[ "$(head -n1 <<<"$description" | wc -c)" -le 81 ] || fail "Description's first line is too long"
[ "$(wc -l <<<"$description")" -ge 3 ] || fail "Description has no long text"

# The binaries are stripped and still 32-bit x86.
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/pilote-diag usr/lib/i386-linux-gnu/pilote/pilote8.so usr/lib/i386-linux-gnu/pilote/pilote16.so; do
    readelf -h "$work/root/$f" | grep -q 'Machine: *Intel 80386' || fail "$f is not i386"
    ! readelf -S "$work/root/$f" | grep -q '\.debug_info' || fail "$f is not stripped"
done
echo "package: $(basename "$deb"), Depends: $depends"
