# The common part of the ARM toolchain files: clang with --target, Debian's
# multiarch libraries of that architecture (libc6-dev:ARCH, libstdc++-12-dev:ARCH
# and the others scripts/install-deps.sh --arch ARCH installs) found under /,
# and lld. Debian 12's GCC cross compilers conflict with gcc-multilib, which
# the i386 build needs; clang, lld and the multiarch packages do not.
# Programs run under QEMU's user-mode emulation with / as the root of their
# libraries: binfmt_misc is not always there to do it on its own.
#
# Set before including: CMAKE_SYSTEM_PROCESSOR, PILOTE_ARCH, PILOTE_TARGET
# (clang's triple, also the multiarch folder), PILOTE_TARGET_FLAGS, PILOTE_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${PILOTE_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${PILOTE_TARGET})
set(CMAKE_ASM_COMPILER_TARGET ${PILOTE_TARGET})
set(CMAKE_C_FLAGS_INIT "${PILOTE_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PILOTE_TARGET_FLAGS}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld")
endforeach()
set(CMAKE_LIBRARY_ARCHITECTURE ${PILOTE_TARGET})
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${PILOTE_TARGET}/pkgconfig:/usr/share/pkgconfig")
find_program(PILOTE_QEMU_PATH ${PILOTE_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PILOTE_QEMU_PATH} -L /)
