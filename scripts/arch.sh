# Sourced by the scripts that build, test or package: takes a leading
# `--arch NAME` off the command line (i386 when there is none) and sets
#   arch       the Debian architecture: i386, amd64, arm64 or armhf
#   build_dir  its build tree (the CMake preset of the same name makes it):
#              build/ for i386, build-NAME/ for the others
#   args       the rest of the command line
# The architectures are the presets of CMakePresets.json, each with its
# toolchain file cmake/NAME.cmake.
arch=i386
args=("$@")
if [ "${#args[@]}" -gt 0 ] && [ "${args[0]}" = --arch ]; then
    [ "${#args[@]}" -ge 2 ] || { echo "$(basename "$0"): --arch needs a name" >&2; exit 2; }
    arch=${args[1]}
    args=("${args[@]:2}")
fi
case "$arch" in
    i386) build_dir=build ;;
    amd64 | arm64 | armhf) build_dir=build-$arch ;;
    *) echo "$(basename "$0"): no architecture $arch (i386, amd64, arm64 or armhf)" >&2; exit 2 ;;
esac
