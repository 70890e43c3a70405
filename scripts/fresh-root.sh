#!/usr/bin/env bash
# Tries the project on a bare Debian root made with debootstrap, the way a new
# machine meets it. Run by hand, as root; it needs debootstrap and Debian's
# mirror.
#
#   bash scripts/fresh-root.sh RELEASE [readme|packages] [ROOT]
#
#   RELEASE   bookworm (Debian 12), trixie (Debian 13) or forky (Debian 14,
#             testing)
#   readme    (the default) clones this repository's last commit into the
#             root and runs the README's two commands there, as root:
#             `bash scripts/demo.sh`, then `bash scripts/test.sh` (about
#             10 minutes after the downloads); their output goes to demo.log
#             and test.log beside the root
#   packages  installs the packages that scripts/package.sh built (on this
#             machine) with apt, as a lab machine gets them, and runs
#             pilote-diag, pilote-sim and man there (about a minute)
#   ROOT      default build/fresh-root-RELEASE, made anew
#
# One root at a time: every root shares this machine's network namespace, and
# with it the abstract sockets of the X servers that the tests start.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: fresh-root.sh bookworm|trixie|forky [readme|packages] [ROOT]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: run it as root (debootstrap, chroot)" >&2; exit 2; }
release=${1:-}
case "$release" in bookworm | trixie | forky) ;; *) usage ;; esac
mode=${2:-readme}
case "$mode" in readme | packages) ;; *) usage ;; esac
root=$(realpath -m "${3:-build/fresh-root-$release}")

debs=(build/pilote_*_i386.deb build/pilote-sim_*_amd64.deb)
if [ "$mode" = packages ]; then
    for deb in "${debs[@]}"; do
        [ -f "$deb" ] || { echo "fresh-root.sh: no $deb: run scripts/package.sh first" >&2; exit 2; }
    done
fi
command -v debootstrap >/dev/null || apt-get install -y -q debootstrap

# This machine's mirror and its sources, for the release asked for.
sources=/etc/apt/sources.list.d/debian.sources
mirror=$(sed -n 's/^URIs: *//p' "$sources" 2>/dev/null | head -n 1 || true)  # none: deb.debian.org
host_release=$(. /etc/os-release && echo "$VERSION_CODENAME")

# Testing has no debootstrap script of its own here (unstable's serves), no
# -updates or -security suites, and the mirror's copy of it may be older than
# its Release file's Valid-Until: apt in that root alone is told to accept it.
script=()
[ "$release" != forky ] || script=(/usr/share/debootstrap/scripts/sid)

rm -rf "$root"
mkdir -p "$(dirname "$root")"
debootstrap --variant=minbase --include=git,ca-certificates "$release" "$root" \
    "${mirror:-http://deb.debian.org/debian}" "${script[@]}" >"$root.debootstrap.log" 2>&1 ||
    { tail -n 20 "$root.debootstrap.log" >&2; exit 1; }
rm -f "$root.debootstrap.log"
if [ "$release" = forky ]; then
    printf 'Types: deb\nURIs: %s\nSuites: forky\nComponents: main\nSigned-By: %s\n' \
        "${mirror:-http://deb.debian.org/debian}" /usr/share/keyrings/debian-archive-keyring.gpg \
        >"$root/etc/apt/sources.list.d/debian.sources"
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99testing-valid-until"
    rm -f "$root/etc/apt/sources.list"
elif [ -f "$sources" ]; then
    sed "s/\b$host_release\b/$release/g" "$sources" >"$root/etc/apt/sources.list.d/debian.sources"
    rm -f "$root/etc/apt/sources.list"
fi

if [ "$mode" = packages ]; then
    cp "${debs[@]}" "$root/root/"
    cat >"$root/root/try.sh" <<'TRY'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
cd /root
dpkg --add-architecture i386
apt-get update -q >/dev/null
apt-get install -y -q man-db >/dev/null
apt-get install -y -q ./pilote_*_i386.deb ./pilote-sim_*_amd64.deb >apt.log 2>&1 || { tail -n 20 apt.log; exit 1; }
dpkg -l pilote pilote-sim | tail -n 2
echo "--- pilote-diag without a display"
timeout 60 env -u DISPLAY pilote-diag 2>&1 | tail -n 4
echo "--- pilote-sim"
printf 'analog 0 2.5\nbridge uno\nquit\n' | timeout 30 pilote-sim
echo "--- man"
man -w pilote pilote-diag pilote-sim
{ man -P cat pilote 2>/dev/null || true; } | head -n 4  # head leaves before man is done
TRY
else
    git clone --quiet --no-hardlinks "$PWD" "$root/root/pilote"
    cat >"$root/root/try.sh" <<'TRY'
set -uo pipefail
cd /root/pilote
status=0
echo "--- bash scripts/demo.sh"
bash scripts/demo.sh >/root/demo.log 2>&1 && echo "demo: passed" || { status=1; echo "demo: failed"; tail -n 30 /root/demo.log; }
echo "--- bash scripts/test.sh"
bash scripts/test.sh >/root/test.log 2>&1 && echo "tests: passed" || { status=1; echo "tests: failed"; }
grep -E 'tests passed|tests failed|^test.sh:|\(Failed\)|\*\*\*' /root/test.log | tail -n 40
exit $status
TRY
fi

status=0
unshare -m --propagation private bash -c \
    "mount -t proc proc '$root/proc' && mount --rbind /sys '$root/sys' && mount --rbind /dev '$root/dev' &&
     chroot '$root' bash /root/try.sh" || status=$?
if [ "$mode" = readme ]; then
    cp "$root/root/demo.log" "$root.demo.log" 2>/dev/null || true
    cp "$root/root/test.log" "$root.test.log" 2>/dev/null || true
fi
if [ "$status" -eq 0 ]; then
    echo "fresh-root.sh: $release, $mode: passed in $root"
else
    echo "fresh-root.sh: $release, $mode: FAILED in $root (logs: $root.*.log)" >&2
fi
exit "$status"
