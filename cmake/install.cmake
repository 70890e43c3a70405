# What `cmake --install` puts where, and the Debian package built from it
# (`cpack -G DEB` in the build tree, or scripts/package.sh).
#
#   /usr/lib/i386-linux-gnu/pilote/   pilote8.so, pilote16.so
#   /usr/bin/pilote-diag              the users' diagnostic command
#   /usr/share/locale/fr/LC_MESSAGES/pilote-diag.mo   its French texts
#   /usr/share/pilote/firmware/       the board's sketch and pilote_board.hex
#   /usr/share/doc/pilote/            README.md, firmware/README.md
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

set(PILOTE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/pilote)
set(PILOTE_INSTALL_FIRMWAREDIR ${CMAKE_INSTALL_DATADIR}/pilote/firmware)
set(PILOTE_INSTALL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/pilote)

install(TARGETS pilote8 pilote16 LIBRARY DESTINATION ${PILOTE_INSTALL_LIBDIR})

add_subdirectory(${CMAKE_SOURCE_DIR}/tools/pilote-diag ${CMAKE_BINARY_DIR}/tools/pilote-diag)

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

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${PILOTE_INSTALL_DOCDIR})
if(EXISTS ${CMAKE_SOURCE_DIR}/firmware/pilote_board/README.md)
  install(FILES ${CMAKE_SOURCE_DIR}/firmware/pilote_board/README.md
          DESTINATION ${PILOTE_INSTALL_DOCDIR}/firmware)
endif()

# --- Debian package ---------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pilote)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pilote")
set(CPACK_PACKAGE_CONTACT "pilote maintainers <maintainers@users.noreply.c-seed-006d474d.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps computes Depends from the i386 libraries the binaries link
# (GTK+ 2, GLib, libstdc++, libc); apt then pulls in their i386 builds.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avrdude")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "arduino")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Arduino driver libraries for lab measurement programs
 pilote8.so and pilote16.so are loaded by a 32-bit lab measurement program
 to read the analog and binary inputs and drive the PWM and binary outputs
 of an Arduino board on a USB serial line (115200 bit/s, 8N1). pilote8
 returns ISO-8859-15 texts, pilote16 UTF-16 texts.
 .
 The package also holds the board's firmware (sketch and HEX file for an
 Arduino Uno) and pilote-diag, a command that loads a library, lists the
 serial devices and prints every channel's reading.")
include(CPack)
