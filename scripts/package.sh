#!/usr/bin/env bash
# Builds everything, then one Debian package for each Package paragraph of
# packaging/control: build/<package>_<version>_<architecture>.deb.
#   bash scripts/package.sh [--arch i386|amd64|arm64|armhf]
# A package of "Architecture: any" is made for the tree's architecture (i386
# in build/ when no --arch is given, the others in build-NAME/); one of a
# named architecture as it says, where the tree builds its programs:
# pilote-sim in the x86 trees only; one of "Architecture: all" (scripts
# alone: python3-pilote) in every tree, the same bytes in each.
#   PILOTE_BUILD_DIR    another, already configured build tree
#   PILOTE_PACKAGE_DIR  where the packages go (default: the build tree)
# A package holds what `cmake --install --component <package>` puts under
# /usr, with its binaries stripped as Debian strips them, and the maintainer
# scripts packaging/<package>.postinst, .postrm... that exist. What the strip
# takes out goes, as dh_strip puts it, into <package>-dbgsym: one
# /usr/lib/debug/.build-id/NN/REST.debug file per binary, found by its build
# ID by gdb, and the package depending on this very version of <package>,
# Multi-Arch: same where <package> is. Every time stamp is that of the newest
# packaging/changelog entry, so the same sources give the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/arch.sh
build="${PILOTE_BUILD_DIR:-$build_dir}"
if [ "$build" = "$build_dir" ]; then
    bash scripts/build.sh --arch "$arch"
else
    cmake --build "$build" -j"$(nproc)"
fi
build=$(realpath "$build")
out=$(realpath -m "${PILOTE_PACKAGE_DIR:-$build}")
mkdir -p "$out"

version=$(dpkg-parsechangelog -l packaging/changelog -S Version)
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
tree_arch=$(sed -n 's/^PILOTE_ARCH:INTERNAL=//p' "$build/CMakeCache.txt")
case "$tree_arch" in
    i386 | amd64) strip=strip objcopy=objcopy ;;
    *) strip=llvm-strip objcopy=llvm-objcopy ;;
esac
if [ "$version" != "$project_version" ]; then
    echo "package.sh: packaging/changelog is at $version but the project at $project_version" >&2
    exit 1
fi
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp)
export SOURCE_DATE_EPOCH

# A field of one binary package's paragraph in packaging/control.
control_field() {
    awk -v package="$1" -v name="$2" -F': *' \
        '/^Package:/ { in_package = ($2 == package) } in_package && $1 == name { print $2 }' packaging/control
}

# The build ID that the linker wrote into an ELF file, in hexadecimal.
build_id() { LC_ALL=C readelf -n "$1" | sed -n 's/^ *Build ID: *\([0-9a-f]*\)$/\1/p' | head -n 1; }

# The package of one root, time stamps and owners fixed.
build_deb() {
    local deb="$out/${1}_${version}_${DEB_HOST_ARCH}.deb"
    find "$2" -exec touch --no-dereference --date="@$SOURCE_DATE_EPOCH" {} +
    dpkg-deb --root-owner-group -Zxz --build "$2" "$deb" >/dev/null
    echo "$deb"
}

work=$(mktemp -d "$build/package.XXXXXX")
trap 'rm -rf "$work"' EXIT
# dpkg-shlibdeps and dpkg-gencontrol read the debian/ folder of where they run.
mkdir "$work/debian"
cp packaging/control packaging/changelog "$work/debian/"

for package in $(sed -n 's/^Package: *//p' packaging/control); do
    root="$work/root/$package"
    DESTDIR="$root" cmake --install "$build" --prefix /usr --component "$package" >/dev/null

    # Modes from the kind of file alone, whatever the umask was.
    find "$root" -type d -exec chmod 755 {} +
    find "$root" -type f -perm /111 -exec chmod 755 {} +
    find "$root" -type f ! -perm /111 -exec chmod 644 {} +

    # Stripped as dh_strip does: no debugging symbols, no .comment or .note;
    # the debugging information first kept, compressed, in the debug package's
    # tree, under the binary's build ID, and the binary given a link to it.
    # The machine's strip reads x86 binaries only; LLVM's reads all.
    binaries=() build_ids=()
    debug_root="$work/root/$package-dbgsym"
    while IFS= read -r -d '' f; do
        cmp -s -n 4 "$f" <(printf '\177ELF') || continue
        binaries+=("$f")
        id=$(build_id "$f")
        [ -n "$id" ] || { echo "package.sh: ${f#"$root"} has no build ID" >&2; exit 1; }
        build_ids+=("$id")
        debug="$debug_root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
        mkdir -p "$(dirname "$debug")"
        "$objcopy" --only-keep-debug --compress-debug-sections "$f" "$debug"
        case "$f" in
        *.so) "$strip" --remove-section=.comment --remove-section=.note --strip-unneeded "$f" ;;
        *) "$strip" --remove-section=.comment --remove-section=.note "$f" ;;
        esac
        "$objcopy" --add-gnu-debuglink="$debug" "$f"
    done < <(find "$root" -type f -print0 | sort -z)

    export DEB_HOST_ARCH
    DEB_HOST_ARCH=$(control_field "$package" Architecture)
    # A package of one named architecture (pilote-sim's amd64) is built where
    # the tree builds its programs; those of any or all architectures in
    # every tree, binaries or not (libpilote-dev, python3-pilote).
    case "$DEB_HOST_ARCH" in any | all) ;; *)
        if [ "${#binaries[@]}" -eq 0 ]; then
            echo "package.sh: $package left out: this tree builds none of its programs" >&2
            continue
        fi ;;
    esac

    mkdir "$root/DEBIAN"
    [ "$DEB_HOST_ARCH" != any ] || DEB_HOST_ARCH=$tree_arch
    substvars="debian/$package.substvars"
    touch "$work/$substvars"
    [ "${#binaries[@]}" -eq 0 ] || (cd "$work" && dpkg-shlibdeps -T"$substvars" "${binaries[@]}")
    # A shared library's symbols, each with the version that brought it:
    # any symbol the library gains or loses and the list does not say fails.
    symbols="$PWD/packaging/$package.symbols"
    if [ -f "$symbols" ]; then
        (cd "$work" && dpkg-gensymbols -p"$package" -P"$root" -v"$version" -c4 -q -I"$symbols" \
            -O"$root/DEBIAN/symbols")
        # The shlibs file older tools read: the library, its SONAME's number
        # (libpilote.so.1: libpilote 1), the package.
        read -r soname _ <"$symbols"
        echo "${soname%%.so.*} ${soname##*.so.} $package (>= $version)" >"$root/DEBIAN/shlibs"
        chmod 644 "$root/DEBIAN/symbols" "$root/DEBIAN/shlibs"
    fi
    (cd "$work" && dpkg-gencontrol -p"$package" -T"$substvars" -P"$root" -f"$work/files")
    (cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
    chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
    # Its maintainer scripts, packaging/<package>.postinst and so on.
    for script in preinst postinst prerm postrm; do
        [ ! -f "packaging/$package.$script" ] || install -m 755 "packaging/$package.$script" "$root/DEBIAN/$script"
    done
    # and its triggers (a shared library's: ldconfig).
    [ ! -f "packaging/$package.triggers" ] || install -m 644 "packaging/$package.triggers" "$root/DEBIAN/triggers"

    build_deb "$package" "$root"
    # A package of scripts alone (Architecture: all) has nothing to debug.
    [ "${#binaries[@]}" -gt 0 ] || continue

    # Its debug package, as dh_gencontrol describes one.
    {
        echo
        echo "Package: $package-dbgsym"
        echo "Architecture: $(control_field "$package" Architecture)"
        [ -z "$(control_field "$package" Multi-Arch)" ] || echo "Multi-Arch: $(control_field "$package" Multi-Arch)"
        echo "Section: debug"
        echo "Priority: optional"
        echo "Depends: $package (= \${binary:Version})"
        echo "Description: debug symbols for $package"
    } >>"$work/debian/control"
    mkdir -p "$debug_root/DEBIAN" "$debug_root/usr/share/doc"
    ln -s "$package" "$debug_root/usr/share/doc/$package-dbgsym"
    (cd "$work" && dpkg-gencontrol -p"$package-dbgsym" -P"$debug_root" -f"$work/files" \
        -DAuto-Built-Package=debug-symbols -DBuild-Ids="$(printf '%s\n' "${build_ids[@]}" | sort | xargs)")
    (cd "$debug_root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$debug_root/DEBIAN/md5sums"
    chmod 644 "$debug_root/DEBIAN/control" "$debug_root/DEBIAN/md5sums"
    find "$debug_root" -type d -exec chmod 755 {} +
    find "$debug_root" -type f -path '*/usr/*' -exec chmod 644 {} +
    build_deb "$package-dbgsym" "$debug_root"
done
