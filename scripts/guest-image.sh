#!/usr/bin/env bash
# Builds the small Debian 12 machine that the guest tests boot with QEMU
# (tests/guest/run_guest.py): an amd64 kernel with an i386 userland for the
# libraries, the 32-bit host and pilote-diag, Xvfb and xdotool for the dialogs,
# udev for the device nodes (with systemd's seat rules, which give a seat's
# user an ACL on them, and acl to read it; systemd does not run), and python3
# for the checks.
#
#   guest-image.sh [BUILD_DIR]
#
# Leaves BUILD_DIR/guest/ (default build/guest/) with vmlinuz, initrd.img and
# root.ext4, and reuses them while this script and the mirror are unchanged
# (the stamp holds their hash). Needs root (debootstrap, chroot).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
    echo "guest-image: needs root (debootstrap, chroot); the guest tests are skipped" >&2
    exit 77
fi
# Root without the right to a mount namespace (a chroot whose / is not a
# mount point, a container without CAP_SYS_ADMIN) cannot lay out the image.
if ! unshare -m --propagation private true 2>/dev/null; then
    echo "guest-image: no private mount namespace here (unshare -m); the guest tests are skipped" >&2
    exit 77
fi
build=$(realpath -m "${1:-build}")
out=$build/guest

# The mirror the machine itself uses.
mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
mirror=${mirror:-http://deb.debian.org/debian}

# The guest's amd64 packages (with debootstrap) and its i386 ones (with apt,
# once the architecture is added).
base_packages=(
    linux-image-amd64 kmod udev
    xvfb xdotool x11-utils
    python3 socat
    acl systemd
)
i386_packages=(libgtk2.0-0:i386 libstdc++6:i386 libgcc-s1:i386)

inputs=$( { cat "$0"; echo "$mirror"; } | sha256sum | cut -d' ' -f1)
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$inputs" ] &&
   [ -f "$out/root.ext4" ] && [ -f "$out/vmlinuz" ] && [ -f "$out/initrd.img" ]; then
    echo "guest-image: $out is up to date"
    exit 0
fi

started=$(date +%s)
rm -rf "$out"
mkdir -p "$out"
root=$out/root
# A failure part-way leaves no half-built tree for the next run to trust.
trap 'rm -rf "$root"' EXIT

include=$(IFS=,; echo "${base_packages[*]}")
debootstrap --variant=minbase --arch=amd64 --include="$include" bookworm "$root" "$mirror" >"$out/debootstrap.log" 2>&1 ||
    { tail -n 30 "$out/debootstrap.log" >&2; exit 1; }

cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
rm -f "$root/etc/apt/sources.list"
# Inside a private mount namespace, so that nothing stays mounted if this
# script is stopped.
unshare -m --propagation private bash -euo pipefail -c '
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount -t sysfs sys "$root/sys"
    mount --bind /dev "$root/dev"
    chroot "$root" dpkg --add-architecture i386
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$@"
    chroot "$root" apt-get clean
' guest-image "$root" "${i386_packages[@]}" >"$out/apt.log" 2>&1 || { tail -n 30 "$out/apt.log" >&2; exit 1; }

# The users the checks run as: one in dialout, one not.
chroot "$root" useradd --create-home --groups dialout --shell /bin/sh lab
chroot "$root" useradd --create-home --shell /bin/sh visitor
# What the machine runs instead of an init system: mounts the checks' share and
# hands over to the script there (tests/guest/init.sh).
cat >"$root/sbin/guest-init" <<'EOF'
#!/bin/sh
# The initramfs leaves /proc, /sys and /dev mounted.
modprobe -q 9pnet_virtio; modprobe -q 9p
if mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 share /share && [ -f /share/init.sh ]; then
    exec /bin/sh /share/init.sh
fi
echo "guest-init: no share with init.sh" >/dev/console
echo o >/proc/sysrq-trigger
sleep 60
EOF
chmod 755 "$root/sbin/guest-init"
mkdir -p "$root/share"
rm -rf "$root/var/cache/apt" "$root/var/lib/apt/lists" "$root/usr/share/doc" "$root/usr/share/man" "$root/usr/share/locale"

cp "$root/boot/vmlinuz-"* "$out/vmlinuz"
cp "$root/boot/initrd.img-"* "$out/initrd.img"
size_mb=$(( $(du -sm "$root" | cut -f1) * 5 / 4 + 200 ))
mkfs.ext4 -q -L guest -d "$root" "$out/root.ext4" "${size_mb}M"
rm -rf "$root"
trap - EXIT
echo "$inputs" >"$out/stamp"
echo "guest-image: built $out in $(( $(date +%s) - started )) s ($size_mb MB)"
