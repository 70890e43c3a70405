#!/usr/bin/env bash
# Installs the packages that scripts/package.sh built into a bare Debian 12
# root, the way a lab machine gets them (apt pulls their dependencies), and
# runs pilote-diag, pilote-sim and man there. Run by hand, as root; it needs
# debootstrap and Debian's mirror, and about a minute plus the downloads.
#
#   bash scripts/fresh-root.sh [ROOT]      (default build/fresh-root, made anew)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: run it as root (debootstrap, chroot)" >&2; exit 2; }
root=$(realpath -m "${1:-build/fresh-root}")
debs=(build/pilote_*_i386.deb build/pilote-sim_*_amd64.deb)
for deb in "${debs[@]}"; do
    [ -f "$deb" ] || { echo "fresh-root.sh: no $deb: run scripts/package.sh first" >&2; exit 2; }
done
command -v debootstrap >/dev/null || apt-get install -y -q debootstrap
mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)

rm -rf "$root"
debootstrap --variant=minbase bookworm "$root" "${mirror:-http://deb.debian.org/debian}" >/dev/null
[ ! -f /etc/apt/sources.list.d/debian.sources ] || cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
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
man -P cat pilote 2>/dev/null | head -n 4
TRY
unshare -m --propagation private bash -c \
    "mount -t proc proc '$root/proc' && mount --rbind /sys '$root/sys' && mount --rbind /dev '$root/dev' &&
     chroot '$root' bash /root/try.sh"
echo "fresh-root.sh: both packages installed and ran in $root"
