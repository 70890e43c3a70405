# The board's firmware: arduino-mk builds firmware/pilote_board into
# <build>/firmware (pilote_board.elf, and pilote_board.hex, which the
# package installs). Every architecture's tree builds it, with the same
# avr-gcc, so that every package ships the same bytes (Multi-Arch: same).
# After this file, BOARD_FIRMWARE_DIR and BOARD_FIRMWARE_ELF hold the paths.

get_filename_component(BOARD_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(BOARD_FIRMWARE_SOURCE ${BOARD_ROOT}/firmware/pilote_board)
set(BOARD_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
set(BOARD_FIRMWARE_ELF ${BOARD_FIRMWARE_DIR}/pilote_board.elf)
# arduino-mk compiles every source in the sketch's folder.
file(GLOB BOARD_FIRMWARE_SOURCES CONFIGURE_DEPENDS ${BOARD_FIRMWARE_SOURCE}/*.ino
     ${BOARD_FIRMWARE_SOURCE}/*.cpp ${BOARD_FIRMWARE_SOURCE}/*.h ${BOARD_FIRMWARE_SOURCE}/Makefile)
# The x86 trees build the boot loaders and another sketch straight into it
# too (cmake/board.cmake), side by side with arduino-mk's run, which would
# otherwise be the one to make it.
file(MAKE_DIRECTORY ${BOARD_FIRMWARE_DIR})
find_program(BOARD_MAKE NAMES make gmake REQUIRED)

# MAKEFLAGS is dropped so that an outer make's job server does not leak into
# arduino-mk's own run.
add_custom_command(
  OUTPUT ${BOARD_FIRMWARE_ELF} ${BOARD_FIRMWARE_DIR}/pilote_board.hex
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS
          ${BOARD_MAKE} --no-print-directory -s -C ${BOARD_FIRMWARE_SOURCE}
          OBJDIR=${BOARD_FIRMWARE_DIR} all
  DEPENDS ${BOARD_FIRMWARE_SOURCES}
  COMMENT "Building the board firmware (pilote_board.elf, pilote_board.hex)"
  VERBATIM)
add_custom_target(firmware ALL DEPENDS ${BOARD_FIRMWARE_ELF})
