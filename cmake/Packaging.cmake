# Desktop integration (launcher entry and icons) and the Debian package.
#
# Build the package from a tree configured with CMAKE_INSTALL_PREFIX=/usr (scripts/package does):
# the cue folder is compiled into the program from the install prefix, and the package installs
# under that same prefix, so the cues always land where the program looks for them.

set(DOVARIN_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/../data)

install(FILES ${DOVARIN_DATA_DIR}/dovarin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(DOVARIN_ICON_THEME_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${DOVARIN_DATA_DIR}/icons/dovarin.svg DESTINATION ${DOVARIN_ICON_THEME_DIR}/scalable/apps)
# Renders of the SVG, made by data/render-icons.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${DOVARIN_DATA_DIR}/icons/dovarin-${size}.png
    DESTINATION ${DOVARIN_ICON_THEME_DIR}/${size}x${size}/apps RENAME dovarin.png)
endforeach()

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Dovarin: install prefix is ${CMAKE_INSTALL_PREFIX}; a Debian package wants /usr")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dovarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dovarin")
set(DOVARIN_PACKAGE_MAINTAINER "Dovarin developers <dovarin@localhost>"
  CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${DOVARIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "discussion en réseau local (LAN chat)")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Dovarin is a small chat tool for a local network, with a French user
interface. One window holds a local server, which shows every line its
peers send, and a client, which connects to another machine's server
by its computer name and sends messages to it. Sound cues mark
connections, disconnections, sending and receiving.")
# Install where the program was built to look: its cue folder comes from this prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Every library the program links (libqt6gui6 brings the xcb platform plugin) and the fonts that
# stand in for the Windows families the window asks for.
set(DOVARIN_DEB_DEPENDS
  "libc6 (>= 2.34)"
  "libstdc++6 (>= 12)"
  "libgcc-s1"
  "libqt6core6 (>= 6.4)"
  "libqt6gui6 (>= 6.4)"
  "libqt6widgets6 (>= 6.4)"
  "libsndfile1"
  "libpulse0"
  "libasound2"
  "fonts-liberation")
list(JOIN DOVARIN_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Second choices in the font substitution table.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-dejavu-extra")

include(CPack)
