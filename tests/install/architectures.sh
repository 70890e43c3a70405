# Sourced by the install checks: what readelf -h says of a binary of each
# Debian architecture the project builds for.
#   is_of_architecture FILE ARCHITECTURE
is_of_architecture() {
    local class machine header
    case "$2" in
        i386) class=ELF32 machine='Intel 80386' ;;
        amd64) class=ELF64 machine='Advanced Micro Devices X86-64' ;;
        arm64) class=ELF64 machine=AArch64 ;;
        armhf) class=ELF32 machine=ARM ;;
        *) return 1 ;;
    esac
    header=$(readelf -h "$1") || return 1
    grep -q "Class: *$class\$" <<<"$header" && grep -q "Machine: *$machine\$" <<<"$header"
}
