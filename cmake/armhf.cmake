# Toolchain file: 32-bit ARM Linux, hard-float (older Raspberry Pi images).
# Debian's armhf baseline: ARMv7-A, Thumb-2, VFPv3 with 16 double registers.
# 64-bit file offsets, as Debian 13 builds armhf: a 32-bit readdir() fails
# (EOVERFLOW) on ext4's 64-bit directory cookies when a 64-bit kernel answers
# the call as its own, which QEMU's user mode does.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(PILOTE_ARCH armhf)
set(PILOTE_TARGET arm-linux-gnueabihf)
set(PILOTE_TARGET_FLAGS "-march=armv7-a -mthumb -mfpu=vfpv3-d16 -mfloat-abi=hard -D_FILE_OFFSET_BITS=64")
set(PILOTE_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
