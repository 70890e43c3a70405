# The reference firmware, the simulated board it runs on, and the tests that
# talk to it over the simulator's pseudo-terminal.
#
#   firmware   cmake/firmware.cmake's, with the boot loaders beside it
#   board_sim  sim/ as a native program (simavr is amd64 only), its own CMake
#              project so that the i386 toolchain never reaches it
#   tests      board_tests, board_recording, board_latency and board_bridge,
#              labelled "board", on the sim_board helper library
#
# After this file, BOARD_SIM and BOARD_FIRMWARE_ELF hold the two paths.

get_filename_component(BOARD_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# --- boot loaders -----------------------------------------------------------
# The simulated board's boot loaders, found beside the firmware. Debian's
# optiboot_atmega328.hex was built by a newer compiler than the one the
# source was sized for: 532 bytes, so that it spills out of the 512-byte boot
# section past the end of the flash (0x8000 to 0x8014), and no chip could
# hold it. The same source and options as Arduino's Makefile (115200 bit/s,
# three LED flashes), with two of the compiler's optimisations off that only
# made it bigger, give 502 bytes. Debian's ATmegaBOOT for the 328 fits its
# 2 KB section and is taken as it is.
set(BOARD_BOOTLOADERS /usr/share/arduino/hardware/arduino/avr/bootloaders)
set(BOARD_OPTIBOOT ${BOARD_BOOTLOADERS}/optiboot)
set(BOARD_OPTIBOOT_HEX ${BOARD_FIRMWARE_DIR}/optiboot_atmega328.hex)
set(BOARD_ATMEGABOOT_HEX ${BOARD_FIRMWARE_DIR}/ATmegaBOOT_168_atmega328.hex)
find_program(BOARD_AVR_GCC avr-gcc REQUIRED)
find_program(BOARD_AVR_OBJCOPY avr-objcopy REQUIRED)
add_custom_command(
  OUTPUT ${BOARD_OPTIBOOT_HEX}
  COMMAND ${BOARD_AVR_GCC} -g -Wall -Os -fno-split-wide-types -mrelax -fno-inline-small-functions
          -fno-tree-scev-cprop -fno-jump-tables -mstrict-X -fno-move-loop-invariants
          -mmcu=atmega328p -DF_CPU=16000000L -DBAUD_RATE=115200 -DLED_START_FLASHES=3
          -I${BOARD_OPTIBOOT} -Wl,--section-start=.text=0x7e00 -Wl,--section-start=.version=0x7ffe
          -Wl,--relax -nostartfiles -nostdlib -o ${BOARD_FIRMWARE_DIR}/optiboot_atmega328.elf
          ${BOARD_OPTIBOOT}/optiboot.c
  COMMAND ${BOARD_AVR_OBJCOPY} -j .text -j .data -j .version --set-section-flags .version=alloc,load
          -O ihex ${BOARD_FIRMWARE_DIR}/optiboot_atmega328.elf ${BOARD_OPTIBOOT_HEX}
  DEPENDS ${BOARD_OPTIBOOT}/optiboot.c
  COMMENT "Building optiboot for the simulated board's boot section (optiboot_atmega328.hex)"
  VERBATIM)
add_custom_command(
  OUTPUT ${BOARD_ATMEGABOOT_HEX}
  COMMAND ${CMAKE_COMMAND} -E copy ${BOARD_BOOTLOADERS}/atmega/ATmegaBOOT_168_atmega328.hex ${BOARD_ATMEGABOOT_HEX}
  DEPENDS ${BOARD_BOOTLOADERS}/atmega/ATmegaBOOT_168_atmega328.hex
  VERBATIM)

# Someone else's sketch, for the tests that flash a board that came with one.
set(BOARD_OTHER_SKETCH_HEX ${BOARD_FIRMWARE_DIR}/other_sketch.hex)
add_custom_command(
  OUTPUT ${BOARD_OTHER_SKETCH_HEX}
  COMMAND ${BOARD_AVR_GCC} -Os -Wall -mmcu=atmega328p -DF_CPU=16000000UL
          -o ${BOARD_FIRMWARE_DIR}/other_sketch.elf ${BOARD_ROOT}/tests/board/other_sketch.c
  COMMAND ${BOARD_AVR_OBJCOPY} -O ihex -R .eeprom ${BOARD_FIRMWARE_DIR}/other_sketch.elf ${BOARD_OTHER_SKETCH_HEX}
  DEPENDS ${BOARD_ROOT}/tests/board/other_sketch.c
  VERBATIM)
# A probe of the simulated chip's timer 1, converter and UART (test_chip.cpp).
set(BOARD_CHIP_PROBE ${BOARD_FIRMWARE_DIR}/chip_probe.elf)
add_custom_command(
  OUTPUT ${BOARD_CHIP_PROBE}
  COMMAND ${BOARD_AVR_GCC} -Os -Wall -mmcu=atmega328p -DF_CPU=16000000UL
          -o ${BOARD_CHIP_PROBE} ${BOARD_ROOT}/tests/board/chip_probe.c
  DEPENDS ${BOARD_ROOT}/tests/board/chip_probe.c
  VERBATIM)
add_custom_target(board_images ALL DEPENDS ${BOARD_OPTIBOOT_HEX} ${BOARD_ATMEGABOOT_HEX} ${BOARD_OTHER_SKETCH_HEX}
                  ${BOARD_CHIP_PROBE})
add_dependencies(firmware board_images)

# The firmware's stack-probe build (firmware/pilote_board/stack_probe.cpp),
# for bench/firmware_recording; made only when asked for.
set(BOARD_FIRMWARE_PROBE_DIR ${CMAKE_BINARY_DIR}/firmware-probe)
set(BOARD_FIRMWARE_PROBE_ELF ${BOARD_FIRMWARE_PROBE_DIR}/pilote_board.elf)
add_custom_command(
  OUTPUT ${BOARD_FIRMWARE_PROBE_ELF}
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS CPPFLAGS=-DPILOTE_STACK_PROBE
          ${BOARD_MAKE} --no-print-directory -s -C ${BOARD_FIRMWARE_SOURCE}
          OBJDIR=${BOARD_FIRMWARE_PROBE_DIR} all
  DEPENDS ${BOARD_FIRMWARE_SOURCES}
  COMMENT "Building the firmware's stack probe (firmware-probe/pilote_board.elf)"
  VERBATIM)
add_custom_target(firmware_probe DEPENDS ${BOARD_FIRMWARE_PROBE_ELF})

# --- simulated board --------------------------------------------------------
include(ExternalProject)
set(BOARD_SIM_DIR ${CMAKE_BINARY_DIR}/sim)
set(BOARD_SIM ${BOARD_SIM_DIR}/board_sim)
ExternalProject_Add(board_sim
  SOURCE_DIR ${BOARD_ROOT}/sim
  BINARY_DIR ${BOARD_SIM_DIR}
  PREFIX ${CMAKE_BINARY_DIR}/sim-prefix
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${BOARD_SIM} ${BOARD_SIM_DIR}/pilote-sim
  BUILD_ALWAYS ON)

# --- tests ------------------------------------------------------------------
find_package(GTest REQUIRED)
include(GoogleTest)

set(BOARD_TEST_DIR ${BOARD_ROOT}/tests/board)

# sim_board starts the simulator and opens its terminal; any test may link it
# (#include "sim_board.h"). BOARD_SIM and BOARD_FIRMWARE in the environment
# override the paths built in.
add_library(sim_board STATIC ${BOARD_TEST_DIR}/sim_board.cpp)
target_include_directories(sim_board PUBLIC ${BOARD_TEST_DIR})
target_compile_definitions(sim_board PRIVATE
  BOARD_SIM_BUILT="${BOARD_SIM}" BOARD_FIRMWARE_BUILT="${BOARD_FIRMWARE_ELF}")
target_compile_options(sim_board PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
add_dependencies(sim_board board_sim firmware)

function(board_test_program name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE sim_board GTest::gtest_main)
  target_compile_options(${name} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion
                         ${PILOTE_TEST_DEBUG})
endfunction()

board_test_program(board_tests ${BOARD_TEST_DIR}/test_firmware.cpp ${BOARD_TEST_DIR}/test_sim.cpp
                   ${BOARD_TEST_DIR}/test_boot.cpp)
gtest_discover_tests(board_tests TEST_PREFIX "board."
                     PROPERTIES LABELS board TIMEOUT 120 DISCOVERY_TIMEOUT 30)

# The firmware's recordings, read by the host's own parser.
board_test_program(board_recording ${BOARD_TEST_DIR}/test_recording.cpp ${BOARD_TEST_DIR}/test_sampling.cpp)
target_link_libraries(board_recording PRIVATE pilote_recording)
gtest_discover_tests(board_recording TEST_PREFIX "board."
                     PROPERTIES LABELS board TIMEOUT 120 DISCOVERY_TIMEOUT 30)

# The chip as the simulator models it: timer 1's modes and input capture, the
# converter's auto-trigger, the UART's frame time and the signals played on
# the inputs, measured by a probe program on the simulated chip.
board_test_program(board_chip ${BOARD_TEST_DIR}/test_chip.cpp)
target_compile_definitions(board_chip PRIVATE CHIP_PROBE="${BOARD_CHIP_PROBE}")
gtest_discover_tests(board_chip TEST_PREFIX "board."
                     PROPERTIES LABELS board TIMEOUT 120 DISCOVERY_TIMEOUT 30)

# The cable pulled and plugged in again, at the simulator's terminal.
# Labels "board" and "sim": a list of labels does not survive the discovery
# step's command line, so they are set once the tests are known.
board_test_program(board_plug ${BOARD_TEST_DIR}/test_plug.cpp)
gtest_discover_tests(board_plug TEST_PREFIX "board." TEST_LIST board_plug_TESTS
                     PROPERTIES TIMEOUT 120 DISCOVERY_TIMEOUT 30)
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/board_plug_labels.cmake
     "foreach(test \${board_plug_TESTS})\n"
     "  set_tests_properties(\${test} PROPERTIES LABELS \"board;sim\")\n"
     "endforeach()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/board_plug_labels.cmake)

# Timing figures mean little on a machine busy with other tests.
board_test_program(board_latency ${BOARD_TEST_DIR}/test_latency.cpp)
gtest_discover_tests(board_latency TEST_PREFIX "board."
                     PROPERTIES LABELS board TIMEOUT 120 RUN_SERIAL TRUE DISCOVERY_TIMEOUT 30)

# The USB-serial bridge models: their buffer built in (it has no simavr in
# it), and answer delays measured on the wall clock.
board_test_program(board_bridge ${BOARD_TEST_DIR}/test_bridge.cpp ${BOARD_ROOT}/sim/usb_bridge.cpp)
target_include_directories(board_bridge PRIVATE ${BOARD_ROOT}/sim)
gtest_discover_tests(board_bridge TEST_PREFIX "board."
                     PROPERTIES LABELS board TIMEOUT 120 RUN_SERIAL TRUE DISCOVERY_TIMEOUT 30)
