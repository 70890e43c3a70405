#!/usr/bin/env bash
# Builds the small Debian 12 machine that the guest tests boot with QEMU
# (tests/guest/run_guest.py): an amd64 kernel with an i386 userland for the
# libraries, the 32-bit host and pilote-diag, Xvfb and xdotool for the dialogs,
# and systemd as the first process with udev, logind and dbus: an autologin
# on the first virtual console gives the user "visitor" a session at seat0,
# whose user udev's seat rules give an ACL on the boards' nodes (acl reads
# it). The checks run as a service (guest-checks), outside that session.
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
    acl systemd dbus libpam-systemd
)
# pilote-diag reads devices, sessions and ACLs through libudev, sd-login and libacl.
i386_packages=(libgtk2.0-0:i386 libstdc++6:i386 libgcc-s1:i386 libudev1:i386 libsystemd0:i386 libacl1:i386)
# ModemManager, which probes serial lines that look like modems unless udev
# marks them ID_MM_DEVICE_IGNORE: with apt, which chooses between alternatives.
apt_packages=(modemmanager)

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
' guest-image "$root" "${i386_packages[@]}" "${apt_packages[@]}" >"$out/apt.log" 2>&1 || { tail -n 30 "$out/apt.log" >&2; exit 1; }

# The users the checks run as: one in dialout, one not.
chroot "$root" useradd --create-home --groups dialout --shell /bin/sh lab
chroot "$root" useradd --create-home --shell /bin/sh visitor
# The root is read-only: what is written at run time goes to memory; the
# share holds the checks and takes their results.
cat >"$root/etc/fstab" <<'EOF'
share /share 9p trans=virtio,version=9p2000.L,msize=262144 0 0
tmpfs /tmp tmpfs mode=1777 0 0
tmpfs /var/tmp tmpfs mode=1777 0 0
tmpfs /var/log tmpfs mode=755 0 0
tmpfs /var/lib/systemd tmpfs mode=755 0 0
tmpfs /home tmpfs mode=755 0 0
EOF
mkdir -p "$root/etc/modules-load.d" "$root/etc/tmpfiles.d"
printf '9pnet_virtio\n9p\n' >"$root/etc/modules-load.d/share.conf"
cat >"$root/etc/tmpfiles.d/homes.conf" <<'EOF'
d /home/lab 0755 lab lab -
d /home/visitor 0755 visitor visitor -
EOF
echo guest >"$root/etc/hostname"
units=$root/etc/systemd/system
ln -sf /lib/systemd/system/multi-user.target "$units/default.target"
# The seat's session: visitor logged in on tty1 at boot, as a desktop login
# gives. The serial console is the log QEMU keeps, with no one at its other end.
mkdir -p "$units/getty@tty1.service.d" "$units/getty.target.wants" "$units/multi-user.target.wants" \
         "$root/etc/systemd/journald.conf.d"
cat >"$units/getty@tty1.service.d/autologin.conf" <<'EOF'
[Service]
ExecStart=
ExecStart=-/sbin/agetty -o '-p -f -- \\u' --noclear --autologin visitor %I $TERM
EOF
ln -sf /lib/systemd/system/getty@.service "$units/getty.target.wants/getty@tty1.service"
# ModemManager starts only when a check starts it (it would probe the boards
# of the checks that run without the package's rule).
rm -f "$units/multi-user.target.wants/ModemManager.service" "$units/dbus-org.freedesktop.ModemManager1.service"
mkdir -p "$units/ModemManager.service.d"
cat >"$units/ModemManager.service.d/debug.conf" <<'EOF'
[Service]
ExecStart=
ExecStart=/usr/sbin/ModemManager --debug
EOF
for unit in serial-getty@ttyS0.service systemd-random-seed.service apt-daily.timer apt-daily-upgrade.timer \
            e2scrub_all.timer fstrim.timer; do
    ln -sf /dev/null "$units/$unit"
done
# The checks (the share's init.sh) as a service, so in no session.
cat >"$units/guest-checks.service" <<'EOF'
[Unit]
Description=the checks on the share
RequiresMountsFor=/share
After=systemd-udev-trigger.service systemd-logind.service getty@tty1.service
FailureAction=poweroff-force
SuccessAction=poweroff-force

[Service]
Type=oneshot
ExecStart=/bin/sh /share/init.sh
StandardOutput=journal+console
StandardError=journal+console
EOF
ln -sf ../guest-checks.service "$units/multi-user.target.wants/guest-checks.service"
cat >"$root/etc/systemd/journald.conf.d/volatile.conf" <<'EOF'
[Journal]
Storage=volatile
EOF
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
