#!/usr/bin/env bash
# Tries the project on a bare Debian root made with debootstrap, the way a new
# machine meets it. Run by hand, as root; it needs debootstrap and Debian's
# mirror.
#
#   bash scripts/fresh-root.sh RELEASE [readme|packages] [--arch amd64] [ROOT]
#
#   RELEASE   bookworm (Debian 12), trixie (Debian 13) or forky (Debian 14,
#             testing)
#   readme    (the default) clones this repository's last commit into the
#             root, installs its packages (scripts/install-deps.sh, with the
#             network; on amd64 also --arch amd64's, which the demo's
#             recordings build with) and runs the README's two commands there, as root,
#             without the network: `bash scripts/demo.sh`, then
#             `bash scripts/test.sh` (about 10 minutes); their output goes to
#             install.log, demo.log and test.log beside the root
#   packages  installs the packages that scripts/package.sh built (on this
#             machine) with apt, as a lab machine gets them, and runs
#             pilote-diag, pilote-sim and man there (about a minute)
#   --arch amd64
#             (packages only) the pilote packages of amd64 and of i386
#             together, as on a 64-bit machine that also runs a 32-bit
#             measurement program, both packaged anew from these sources; both
#             pilote-diags run, the machine's own and `--arch i386`. Without
#             it, i386's alone. An ARM root cannot be finished here (its
#             programs need binfmt_misc): the install tests of the amd64 tree
#             check the ARM packages instead
#   ROOT      default build/fresh-root-RELEASE (-amd64 with --arch amd64),
#             made anew
#
# The README's commands run in a network namespace of their own, where only
# the loopback is up: the X servers that the tests start listen on abstract
# sockets, which belong to a network namespace, not to the root, so in the
# machine's namespace a root's tests would share the display numbers, and
# any server listening there, with every other job of the machine. One root
# at a time all the same: the tests' timings are for a machine that runs one
# suite.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: fresh-root.sh bookworm|trixie|forky [readme|packages] [--arch amd64] [ROOT]" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: run it as root (debootstrap, chroot)" >&2; exit 2; }
release=${1:-}
case "$release" in bookworm | trixie | forky) ;; *) usage ;; esac
shift
mode=readme
case "${1:-}" in readme | packages) mode=$1; shift ;; esac
arch=i386
if [ "${1:-}" = --arch ]; then
    [ "$mode" = packages ] || { echo "fresh-root.sh: --arch is for the packages mode" >&2; exit 2; }
    arch=${2:-}
    shift 2 || usage
fi
case "$arch" in
    i386 | amd64) ;;
    arm64 | armhf)
        echo "fresh-root.sh: an $arch root cannot be finished without binfmt_misc; the amd64 tree's" \
            "install.multiarch and install.lintian.$arch tests check its packages" >&2
        exit 2 ;;
    *) usage ;;
esac
[ $# -le 1 ] || usage
suffix=$([ "$arch" = i386 ] || echo "-$arch")
root=$(realpath -m "${1:-build/fresh-root-$release$suffix}")

# The pilote packages of the root's architectures, each from its own tree,
# and pilote-sim from the first's. Without --arch, i386's must be there already.
pilote_arches=(i386)
[ "$arch" = i386 ] || pilote_arches=("$arch" i386)
tree_of() { (. scripts/arch.sh --arch "$1" && echo "$build_dir"); }
if [ "$mode" = packages ]; then
    debs=()
    for a in "${pilote_arches[@]}"; do
        tree=$(tree_of "$a")
        # Multi-Arch: same packages that share a file must ship it with the
        # same bytes, or apt refuses the second: both are built from these
        # sources (quick where their trees are built), none taken as it was.
        if [ "$arch" != i386 ]; then
            echo "fresh-root.sh: packaging $a ($root.package-$a.log)"
            mkdir -p "$(dirname "$root")"
            bash scripts/package.sh --arch "$a" >"$root.package-$a.log" 2>&1 ||
                { tail -n 20 "$root.package-$a.log" >&2; exit 1; }
        fi
        debs+=("$tree"/pilote_*_"$a".deb "$tree"/pilote-dbgsym_*_"$a".deb)
    done
    debs+=("$(tree_of "${pilote_arches[0]}")"/pilote-sim_*_amd64.deb)
    for deb in "${debs[@]}"; do
        [ -f "$deb" ] || { echo "fresh-root.sh: no $deb: run scripts/package.sh first" >&2; exit 2; }
    done
fi
command -v debootstrap >/dev/null || apt-get install -y -q debootstrap
command -v ip >/dev/null || apt-get install -y -q iproute2
started=$(date +%s)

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
    echo "pilote_arches=(${pilote_arches[*]})" >"$root/root/try.sh"
    cat >>"$root/root/try.sh" <<'TRY'
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
cd /root
dpkg --add-architecture i386
apt-get update -q >/dev/null
apt-get install -y -q man-db >/dev/null
packages=()
# Each pilote with its debug package, of the same version and architecture.
for arch in "${pilote_arches[@]}"; do packages+=(./pilote_*_"$arch".deb ./pilote-dbgsym_*_"$arch".deb); done
apt-get install -y -q "${packages[@]}" ./pilote-sim_*_amd64.deb >apt.log 2>&1 || { tail -n 20 apt.log; exit 1; }
dpkg -l "${pilote_arches[@]/#/pilote:}" "${pilote_arches[@]/#/pilote-dbgsym:}" pilote-sim |
    tail -n "$((2 * ${#pilote_arches[@]} + 1))"
# The machine's own pilote-diag first, then each other's with --arch; each
# must name its own architecture's library.
native=$(dpkg --print-architecture)
for arch in "${pilote_arches[@]}"; do
    select=()
    [ "$arch" = "$native" ] || [ "${#pilote_arches[@]}" -eq 1 ] || select=(--arch "$arch")
    library=$(dirname "$(ls /usr/lib/*/pilote/pilote-diag-"$arch")")/pilote8.so
    echo "--- pilote-diag${select[*]:+ ${select[*]}} ($library) without a display"
    usage=$(LC_ALL=C pilote-diag "${select[@]}" --help 2>&1) || true
    grep -qF "$library" <<<"$usage" || { echo "pilote-diag ${select[*]} does not load $library: $usage"; exit 1; }
    timeout 60 env -u DISPLAY pilote-diag "${select[@]}" 2>&1 | tail -n 4
done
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

what=$mode
[ "$mode" = readme ] || what+=" ${pilote_arches[*]}"
status=0
# The root's mounts, in a private mount namespace: they end with it.
mounts="mount -t proc proc '$root/proc' && mount --rbind /sys '$root/sys' && mount --rbind /dev '$root/dev'"
isolated=()
loopback=""
if [ "$mode" = readme ]; then
    unshare -m --propagation private bash -c \
        "$mounts && chroot '$root' bash -c 'cd /root/pilote && bash scripts/install-deps.sh && { [ \"\$(dpkg --print-architecture)\" != amd64 ] || bash scripts/install-deps.sh --arch amd64; }'" >"$root.install.log" 2>&1 ||
        { tail -n 20 "$root.install.log" >&2; exit 1; }
    isolated=(-n)
    loopback="ip link set lo up && "
fi
echo "fresh-root.sh: $release root made$([ "$mode" = packages ] || echo ", its packages installed,") in $(($(date +%s) - started)) s"
ran=$(date +%s)
unshare -m --propagation private "${isolated[@]}" bash -c "$loopback$mounts && chroot '$root' bash /root/try.sh" || status=$?
echo "fresh-root.sh: $release, $what: ran in $(($(date +%s) - ran)) s"
if [ "$mode" = readme ]; then
    cp "$root/root/demo.log" "$root.demo.log" 2>/dev/null || true
    cp "$root/root/test.log" "$root.test.log" 2>/dev/null || true
fi
if [ "$status" -eq 0 ]; then
    echo "fresh-root.sh: $release, $what: passed in $root"
else
    echo "fresh-root.sh: $release, $what: FAILED in $root (logs: $root.*.log)" >&2
fi
exit "$status"
