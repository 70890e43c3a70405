# From udev/boards.tsv, the one table of the boards' USB IDs:
#   ${PILOTE_UDEV_RULE}      the udev rule the pilote package installs
#   ${PILOTE_UDEV_DIR}/known_boards.h   the same boards, for pilote-diag
#   ${PILOTE_UDEV_DIR}/${PILOTE_METAINFO}  their AppStream modaliases, by
#                            which software centres (and lintian) tie the
#                            rule's hardware to the package
#
# The rule tags the boards' serial devices "uaccess", so that logind gives
# the user at the machine's seat an ACL on them, and asks ModemManager to
# leave them alone. Its number sorts it before logind's seat rules (71 and
# 73), which act on that tag.
set(PILOTE_UDEV_DIR ${CMAKE_BINARY_DIR}/udev)
set(PILOTE_UDEV_RULE ${PILOTE_UDEV_DIR}/70-pilote.rules)
# AppStream wants a reverse-DNS ID and the file named after it: the
# maintainer's domain, reversed.
set(PILOTE_METAINFO_ID example.c_seed_006d474d.pilote)
set(PILOTE_METAINFO ${PILOTE_METAINFO_ID}.metainfo.xml)
set(table ${CMAKE_SOURCE_DIR}/udev/boards.tsv)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})

file(STRINGS ${table} lines REGEX "^[^#]")
set(matches "")
set(entries "")
set(modaliases "")
foreach(line ${lines})
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "udev/boards.tsv: not four tab-separated fields: ${line}")
  endif()
  list(GET fields 0 vendor)
  list(GET fields 1 product)
  list(GET fields 2 driver)
  list(GET fields 3 what)
  if(NOT vendor MATCHES "^[0-9a-f][0-9a-f][0-9a-f][0-9a-f]$"
     OR NOT product MATCHES "^([0-9a-f][0-9a-f][0-9a-f][0-9a-f]|\\*)$")
    message(FATAL_ERROR "udev/boards.tsv: IDs are four lower-case hexadecimal digits (or * for the product): ${line}")
  endif()
  set(match "SUBSYSTEMS==\"usb\", ATTRS{idVendor}==\"${vendor}\"")
  if(NOT product STREQUAL "*")
    string(APPEND match ", ATTRS{idProduct}==\"${product}\"")
  endif()
  string(APPEND matches "# ${what}\n${match}, GOTO=\"pilote_board\"\n")
  # The modalias of a USB device: usb:v<VENDOR>p<PRODUCT>d..., upper-case hex.
  string(TOUPPER "${vendor}" vendor_upper)
  string(TOUPPER "${product}" product_upper)
  set(modalias "usb:v${vendor_upper}p${product_upper}d*")
  string(APPEND modaliases "    <modalias>${modalias}</modalias>\n")
  string(APPEND entries "    {\"${vendor}\", \"${product}\", \"${driver}\"},  // ${what}\n")
endforeach()

file(CONFIGURE OUTPUT ${PILOTE_UDEV_RULE} @ONLY CONTENT [=[
# The pilote package's rule for the Arduino boards and USB-serial chips that
# its libraries serve (made from the table udev/boards.tsv of its sources).
#
# On their serial devices:
#   TAG+="uaccess"              logind gives the user of the session that is
#                               active at the machine's seat read-write
#                               access (an ACL), without the dialout group;
#   ID_MM_DEVICE_IGNORE="1"     ModemManager does not probe them with AT
#                               commands.
# The devices keep their group dialout: its members open them as before.

ACTION=="remove", GOTO="pilote_end"
SUBSYSTEM!="tty", GOTO="pilote_end"

@matches@GOTO="pilote_end"

LABEL="pilote_board"
TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1"

LABEL="pilote_end"
]=])

file(CONFIGURE OUTPUT ${PILOTE_UDEV_DIR}/known_boards.h @ONLY CONTENT [=[
// The boards of the pilote udev rule, made from udev/boards.tsv.
#pragma once

struct known_board {
    const char* vendor;   // idVendor, as sysfs shows it
    const char* product;  // idProduct, or "*" for every product of the vendor
    const char* driver;   // the kernel module that gives it a serial device
};

inline constexpr known_board KNOWN_BOARDS[] = {
@entries@};
]=])

file(CONFIGURE OUTPUT ${PILOTE_UDEV_DIR}/${PILOTE_METAINFO} @ONLY CONTENT [=[
<?xml version="1.0" encoding="UTF-8"?>
<!-- Made from udev/boards.tsv: the USB devices of the pilote udev rule. -->
<component type="driver">
  <id>@PILOTE_METAINFO_ID@</id>
  <metadata_license>MIT</metadata_license>
  <project_license>MIT</project_license>
  <name>pilote</name>
  <summary>Arduino driver libraries for lab measurement programs</summary>
  <description>
    <p>
      The libraries pilote8.so and pilote16.so are loaded by a 32-bit lab measurement program to read the inputs and
      drive the outputs of an Arduino board on a USB serial line. The package lets the user at the machine open the
      board without the dialout group, and keeps ModemManager off it.
    </p>
  </description>
  <developer id="example.c_seed_006d474d">
    <name>The pilote developers</name>
  </developer>
  <url type="homepage">https://c-seed-006d474d.example/pilote</url>
  <provides>
@modaliases@  </provides>
</component>
]=])

# Where udev reads the rules that packages install, and where AppStream
# reads metainfo.
install(FILES ${PILOTE_UDEV_RULE} DESTINATION lib/udev/rules.d)
install(FILES ${PILOTE_UDEV_DIR}/${PILOTE_METAINFO} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
