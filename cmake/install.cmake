# What `cmake --install` puts where; scripts/package.sh builds the Debian
# packages from it, one package for each install component.
#
#   /usr/lib/<multiarch>/pilote/      pilote8.so, pilote16.so, and
#                                     pilote-diag-ARCH (ARCH: i386, amd64...)
#   /usr/bin/pilote-diag              the users' diagnostic command: runs
#                                     an architecture's pilote-diag-ARCH
#   /usr/share/locale/fr/LC_MESSAGES/pilote-diag.mo   its French texts
#   /usr/share/pilote/firmware/       the board's sketch and pilote_board.hex
#   /usr/share/doc/pilote/            the users' pages (README.md, README.fr.md,
#                                     docs/, firmware/README.md), copyright,
#                                     changelog.gz
#   /usr/share/man/man1, man7/        pilote-diag.1.gz, pilote.7.gz
#   /usr/lib/udev/rules.d/70-pilote.rules   the boards' udev rule (udev/udev.cmake)
#   /usr/share/metainfo/                   the same boards for AppStream
#
# and, in the amd64 package pilote-sim (cmake/board.cmake builds it):
#   /usr/bin/pilote-sim               the simulated board at a prompt
#   /usr/share/pilote-sim/            pilote_board.hex, the firmware it runs, and
#                                     the boot loaders' HEX files
#   /usr/share/locale/fr/LC_MESSAGES/pilote-sim.mo    its French texts
#   /usr/share/man/man1/pilote-sim.1.gz, /usr/share/doc/pilote-sim/
#
# The libraries are plug-ins loaded by path, not libraries to link against:
# they get a folder of their own under the multiarch library folder, as
# Debian does for plug-ins. The default prefix is /usr, so that an install
# from source puts everything where the package does and where pilote-diag
# looks by default; --prefix or CMAKE_INSTALL_PREFIX moves it all.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
# GNUInstallDirs gives the multiarch folder only for a native build: name it.
set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (multiarch)")
include(GNUInstallDirs)
# Everything installed without a COMPONENT of its own goes into the package
# pilote; a file for another package names that package as its COMPONENT.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME pilote)

set(PILOTE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/pilote)
set(PILOTE_INSTALL_FIRMWAREDIR ${CMAKE_INSTALL_DATADIR}/pilote/firmware)
set(PILOTE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/pilote)

install(TARGETS pilote8 pilote16 LIBRARY DESTINATION ${PILOTE_INSTALL_LIBDIR})

# Before pilote-diag, which reads the boards' table it makes.
include(${CMAKE_SOURCE_DIR}/udev/udev.cmake)

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/pilote-diag ${CMAKE_BINARY_DIR}/tools/pilote-diag)
add_subdirectory(${CMAKE_SOURCE_DIR}/python ${CMAKE_BINARY_DIR}/python)

# The sketch as it is flashed from the Arduino IDE or rebuilt with arduino-mk;
# a build-uno/ left there by a local `make` is not part of it.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/firmware/pilote_board
        DESTINATION ${PILOTE_INSTALL_FIRMWAREDIR}
        PATTERN "build-*" EXCLUDE
        PATTERN ".*" EXCLUDE)
# The HEX file that avrdude flashes, when cmake/board.cmake builds it.
if(TARGET firmware AND DEFINED BOARD_FIRMWARE_DIR)
  install(FILES ${BOARD_FIRMWARE_DIR}/pilote_board.hex DESTINATION ${PILOTE_INSTALL_FIRMWAREDIR})
endif()

# The users' pages, as a pager shows them (cmake/user_doc.sh: no marker
# comments, no building from source, no build tree's commands), the same
# bytes on every architecture, as Multi-Arch: same asks. HACKING.md and
# docs/packaging.md are the engineers'.
set(PILOTE_USER_DOCS
    README.md README.fr.md docs/program.md docs/board.md docs/troubleshooting.md docs/depannage.md
    docs/programming.md docs/recording.md firmware/README.md firmware/recording.md)
set(user_docs "")
foreach(page ${PILOTE_USER_DOCS})
  set(output ${CMAKE_BINARY_DIR}/doc/${page})
  get_filename_component(folder ${output} DIRECTORY)
  get_filename_component(destination ${page} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/user_doc.sh ${CMAKE_SOURCE_DIR}/${page} ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/${page} ${CMAKE_SOURCE_DIR}/cmake/user_doc.sh
    COMMENT "The installed ${page}"
    VERBATIM)
  list(APPEND user_docs ${output})
  install(FILES ${output} DESTINATION ${PILOTE_INSTALL_DOCDIR}/${destination})
endforeach()
file(GLOB pictures ${CMAKE_SOURCE_DIR}/docs/images/*.png)
install(FILES ${pictures} DESTINATION ${PILOTE_INSTALL_DOCDIR}/docs/images)
add_custom_target(pilote_user_docs ALL DEPENDS ${user_docs})

# --- pilote-sim ----------------------------------------------------------------
# Built by sim/'s own native project. It runs the HEX file, the image that
# avrdude flashes, rather than the ELF: an AVR ELF in an amd64 package is
# "a binary of another architecture" to Debian's tools. It finds both beside
# its bin/, in share/.
if(TARGET board_sim AND DEFINED BOARD_SIM_DIR)
  install(PROGRAMS ${BOARD_SIM_DIR}/pilote-sim DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pilote-sim)
  install(FILES ${BOARD_FIRMWARE_DIR}/pilote_board.hex ${BOARD_OPTIBOOT_HEX} ${BOARD_ATMEGABOOT_HEX}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/pilote-sim COMPONENT pilote-sim)
  install(DIRECTORY ${BOARD_SIM_DIR}/locale/ DESTINATION ${CMAKE_INSTALL_LOCALEDIR} COMPONENT pilote-sim)
endif()

# --- Manual pages -------------------------------------------------------------
# The pages listed in man/pages.cmake, gzipped without name or time stamp
# (the same bytes at every build), installed where man looks, each in the
# package given there. A page with a PAGE.in draws some of its sections from
# the users' pages (man/from_docs.py), so that the docs state each fact once.
include(${CMAKE_SOURCE_DIR}/man/pages.cmake)
set(PILOTE_MAN_BUILD_DIR ${CMAKE_BINARY_DIR}/man)
find_program(PILOTE_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

function(pilote_man_from_docs template output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${template})
  file(STRINGS ${template} includes REGEX "^\\.\\\\\" from ")
  set(sources "")
  foreach(line ${includes})
    string(REGEX REPLACE "^\\.\\\\\" from ([^#]*)#.*$" "\\1" page "${line}")
    list(APPEND sources ${CMAKE_SOURCE_DIR}/${page})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PILOTE_MAN_BUILD_DIR}
    COMMAND ${PILOTE_PYTHON} ${CMAKE_SOURCE_DIR}/man/from_docs.py ${template} ${CMAKE_SOURCE_DIR}
            "${PILOTE_USER_DOCS}" ${output}
    DEPENDS ${template} ${CMAKE_SOURCE_DIR}/man/from_docs.py ${sources}
    COMMENT "Drawing ${output} from the docs"
    VERBATIM)
endfunction()

function(pilote_gzip source output)
  get_filename_component(folder ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  add_custom_command(
    OUTPUT ${output}
    COMMAND gzip -9 --no-name --stdout ${source} > ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${output}")
endfunction()

set(man_outputs "")
list(LENGTH PILOTE_MAN_PAGES man_fields)
math(EXPR man_last "${man_fields} - 1")
foreach(i RANGE 0 ${man_last} 2)
  math(EXPR j "${i} + 1")
  list(GET PILOTE_MAN_PAGES ${i} page)
  list(GET PILOTE_MAN_PAGES ${j} package)
  string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page})
  set(source ${CMAKE_SOURCE_DIR}/man/${page})
  if(EXISTS ${source}.in)
    set(source ${PILOTE_MAN_BUILD_DIR}/${page})
    pilote_man_from_docs(${CMAKE_SOURCE_DIR}/man/${page}.in ${source})
  endif()
  pilote_gzip(${source} ${PILOTE_MAN_BUILD_DIR}/${page}.gz)
  list(APPEND man_outputs ${PILOTE_MAN_BUILD_DIR}/${page}.gz)
  install(FILES ${PILOTE_MAN_BUILD_DIR}/${page}.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${package})
endforeach()

# --- What every Debian package carries in /usr/share/doc/<package>/ -----------
# The licence in Debian's machine-readable copyright format, its text taken
# from LICENSE, and the Debian changelog, gzipped as for a native package.
# The packages are the Package paragraphs of packaging/control.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/control)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/control PILOTE_PACKAGES REGEX "^Package:")
list(TRANSFORM PILOTE_PACKAGES REPLACE "^Package: *" "")
set(PILOTE_PACKAGING_BUILD_DIR ${CMAKE_BINARY_DIR}/packaging)

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
# The permission notice, below the copyright line, as an indented field:
# an empty line becomes " .".
string(REGEX REPLACE "^.*Copyright[^\n]*\n\n" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(PILOTE_LICENSE_TEXT " ${licence}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${PILOTE_PACKAGING_BUILD_DIR}/copyright @ONLY)
pilote_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${PILOTE_PACKAGING_BUILD_DIR}/changelog.gz)

foreach(package ${PILOTE_PACKAGES})
  install(FILES ${PILOTE_PACKAGING_BUILD_DIR}/copyright ${PILOTE_PACKAGING_BUILD_DIR}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${package})
endforeach()

add_custom_target(pilote_docs ALL DEPENDS ${man_outputs} ${PILOTE_PACKAGING_BUILD_DIR}/changelog.gz)
