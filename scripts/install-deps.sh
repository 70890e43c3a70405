#!/usr/bin/env bash
# Installs everything needed to build both libraries, the firmware and the
# simulator, and to run the tests and the demo, on a fresh Debian 12, 13 or
# 14 machine. Safe to run again: apt skips what is already there.
#
#   bash scripts/install-deps.sh [--arch i386|amd64|arm64|armhf]
#
# Whatever the architecture, the list below (the i386 build's, and the tools
# every build's tests use); then what --arch NAME needs besides: amd64's
# -dev packages and Free Pascal, or for arm64 and armhf clang's linker, the multiarch -dev
# packages of that architecture and QEMU's user-mode emulator. Debian 12's GCC
# cross compilers conflict with gcc-multilib; clang with --target does not.
#
# Every name below exists on each release. Where a package's name carries a
# version that differs between them, the list names the release's own
# metapackage: libclang-rt-dev is the runtime (sanitizers, libFuzzer) of the
# release's default clang, libclang-rt-14-dev on Debian 12, -19- on 13.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/arch.sh

packages=(
    # 32-bit toolchain and libraries
    build-essential cmake pkg-config gcc-multilib g++-multilib
    libgtk2.0-dev:i386 libgtest-dev:i386 libc6-dbg:i386
    # the other toolkits' test hosts: GTK 3 (headers), GTK 4 (its library only:
    # libgtk-4-dev:i386 does not install on Debian 12)
    libgtk-3-dev:i386 libgtk-4-1:i386
    lib32asan8 lib32ubsan1
    # dialogs under a virtual display, driven by real key presses
    xvfb xdotool x11-utils imagemagick openbox
    # the reference firmware and the simulated board
    gcc-avr avr-libc arduino-core-avr arduino-mk avrdude
    simavr libsimavr-dev libsimavrparts1 libelf-dev
    # checks, fuzzing, benchmarks and packaging (gdb: the debug packages' check)
    valgrind clang libclang-rt-dev libglib2.0-dev:amd64 python3-serial util-linux file dpkg-dev gdb
    # the Python package and pilote-record: numpy arrays, plots drawn with matplotlib
    python3-numpy python3-matplotlib
    # pilote-diag's catalogues (msgfmt), and a French locale built for its tests (localedef's sources)
    gettext locales
    # pilote-diag's view of devices, sessions and ACLs, and its tests' fake machines: umockdev's
    # i386 build, whose preload a 32-bit program takes (a 64-bit one it would ignore), and setfacl
    libudev-dev:i386 libsystemd-dev:i386 libacl1-dev:i386 umockdev:i386 libumockdev0:i386 acl
    # the Debian package's checks and its manual pages (python3 draws pilote(7)'s sections from the docs)
    lintian python3-debian man-db groff-base python3
    # the guest machine with the kernel's USB-serial drivers (tests/guest)
    qemu-system-x86 debootstrap e2fsprogs
)

# The -dev packages of one architecture, for its libraries, hosts and tests.
# libstdc++'s carries the release's GCC version in its name.
architecture_packages() {
    local gcc_version
    gcc_version=$(gcc -dumpversion)
    # pilote-diag: libudev, sd-login and libacl
    echo "libc6-dev:$1 libstdc++-$gcc_version-dev:$1 libgtk2.0-dev:$1 libgtk-3-dev:$1 libgtk-4-1:$1 libgtest-dev:$1" \
         "libudev-dev:$1 libsystemd-dev:$1 libacl1-dev:$1"
}

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# Installs those of its arguments that are missing, with their architecture
# added first when it is a foreign one.
install_missing() {
    local p missing=() foreign
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    for foreign in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\(i386\|arm64\|armhf\)$/\1/p' | sort -u); do
        dpkg --print-foreign-architectures | grep -qx "$foreign" || $sudo dpkg --add-architecture "$foreign"
    done
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
    installed=yes
}

installed=no
install_missing "${packages[@]}"
case "$arch" in
    i386) ;;
    amd64)
        install_missing $(architecture_packages amd64)
        # Free Pascal for the 64-bit Pascal host (tests/hosts), where the release
        # has it: Debian 14 (testing) has none today, and those tests then say so
        # and skip. The compiler and its run-time units are all the host needs.
        if apt-cache show fp-compiler >/dev/null 2>&1; then
            install_missing fp-compiler
        else
            echo "install-deps: this release has no Free Pascal (fp-compiler); the Pascal host's tests will skip"
        fi
        ;;
    arm64 | armhf) install_missing qemu-user-static lld $(architecture_packages "$arch") ;;
esac
[ "$installed" = yes ] || echo "install-deps: everything for $arch is already installed"
