# Toolchain file: 64-bit ARM Linux (a Raspberry Pi's arm64 system).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PILOTE_ARCH arm64)
set(PILOTE_TARGET aarch64-linux-gnu)
set(PILOTE_TARGET_FLAGS "")
set(PILOTE_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/clang-cross.cmake)
