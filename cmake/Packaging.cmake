# Desktop integration (launcher entry, icons, AppStream metadata), the manual page, the licence
# and changelog files, and the Debian package.
#
# Build the package from a tree configured with CMAKE_INSTALL_PREFIX=/usr (scripts/package does):
# the cue folder is compiled into the program from the install prefix, and the package installs
# under that same prefix, so the cues always land where the program looks for them.

set(DOVARIN_DATA_DIR ${CMAKE_CURRENT_LIST_DIR}/../data)
# The desktop entry, the metainfo and the manual page carry the application's id (DOVARIN_APP_ID,
# set beside project()) and the version, filled in here as the program gets them (core/AppInfo.h).
set(DOVARIN_DATA_BUILD_DIR ${CMAKE_BINARY_DIR}/data)
configure_file(${DOVARIN_DATA_DIR}/dovarin.desktop.in ${DOVARIN_DATA_BUILD_DIR}/${DOVARIN_APP_ID}.desktop @ONLY)
configure_file(${DOVARIN_DATA_DIR}/dovarin.metainfo.xml.in ${DOVARIN_DATA_BUILD_DIR}/${DOVARIN_APP_ID}.metainfo.xml
  @ONLY)
configure_file(${DOVARIN_DATA_DIR}/dovarin.1.in ${DOVARIN_DATA_BUILD_DIR}/dovarin.1 @ONLY)
set(DOVARIN_PACKAGE_MAINTAINER "Dovarin developers <dovarin@dovarin.invalid>"
  CACHE STRING "Maintainer field of the Debian package, and signature of its changelog")

install(FILES ${DOVARIN_DATA_BUILD_DIR}/${DOVARIN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${DOVARIN_DATA_BUILD_DIR}/${DOVARIN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
set(DOVARIN_ICON_THEME_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${DOVARIN_DATA_DIR}/icons/dovarin.svg
  DESTINATION ${DOVARIN_ICON_THEME_DIR}/scalable/apps RENAME ${DOVARIN_APP_ID}.svg)
# Renders of the SVG, made by data/render-icons.
foreach(size 16 22 24 32 48 64 128 256)
  install(FILES ${DOVARIN_DATA_DIR}/icons/dovarin-${size}.png
    DESTINATION ${DOVARIN_ICON_THEME_DIR}/${size}x${size}/apps RENAME ${DOVARIN_APP_ID}.png)
endforeach()

# The manual page and the Debian changelog (made from CHANGELOG.md), compressed as Debian wants
# them: at the highest level, without a time stamp. Built with the program, so that installing
# after `--target dovarin` finds them.
set(DOVARIN_DOC_BUILD_DIR ${CMAKE_BINARY_DIR}/doc)
add_custom_command(OUTPUT ${DOVARIN_DOC_BUILD_DIR}/dovarin.1.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOVARIN_DOC_BUILD_DIR}
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${DOVARIN_DATA_BUILD_DIR}/dovarin.1 ${DOVARIN_DOC_BUILD_DIR}/dovarin.1.gz
  DEPENDS ${DOVARIN_DATA_BUILD_DIR}/dovarin.1
  COMMENT "Compressing the manual page" VERBATIM)
add_custom_command(OUTPUT ${DOVARIN_DOC_BUILD_DIR}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${DOVARIN_DOC_BUILD_DIR}
  COMMAND sh -c "\"$0\" \"$1\" dovarin \"$2\" | gzip -9n > \"$3\""
    ${CMAKE_CURRENT_LIST_DIR}/debian-changelog ${CMAKE_CURRENT_LIST_DIR}/../CHANGELOG.md
    ${DOVARIN_PACKAGE_MAINTAINER} ${DOVARIN_DOC_BUILD_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian-changelog ${CMAKE_CURRENT_LIST_DIR}/../CHANGELOG.md
  COMMENT "Writing the Debian changelog from CHANGELOG.md" VERBATIM)
add_custom_target(dovarin_docs ALL
  DEPENDS ${DOVARIN_DOC_BUILD_DIR}/dovarin.1.gz ${DOVARIN_DOC_BUILD_DIR}/changelog.gz)
add_dependencies(dovarin dovarin_docs)
install(FILES ${DOVARIN_DOC_BUILD_DIR}/dovarin.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian's place for them is /usr/share/doc/<package>/ (GNUInstallDirs' DOCDIR takes the project
# name, capitalised).
set(DOVARIN_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/dovarin)
install(FILES ${DOVARIN_DOC_BUILD_DIR}/changelog.gz DESTINATION ${DOVARIN_DOC_DIR})
install(FILES ${DOVARIN_DATA_DIR}/copyright DESTINATION ${DOVARIN_DOC_DIR})

# A stripped install (CPack's, or `cmake --install --strip`) also drops the compiler's .comment and
# .note sections, as Debian's own strip step does.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment --remove-section=.note
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/dovarin\" COMMAND_ERROR_IS_FATAL ANY)
endif()")

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(STATUS "Dovarin: install prefix is ${CMAKE_INSTALL_PREFIX}; a Debian package wants /usr")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dovarin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Dovarin")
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
# The libraries come from what the program links, as dpkg-shlibdeps finds them on the release
# that builds the package, since their names and versions differ between releases (Debian 12's
# libqt6core6 is libqt6core6t64 on Debian 13); libqt6gui6 brings the xcb platform plugin. What
# it does not link is named by hand: the fonts that stand in for the Windows families the window
# asks for, and the one that draws "␍" and "␀" in the inbox (fonts-freefont-ttf). Liberation Sans
# Narrow is in fonts-liberation 1.x (Debian 12), in a package of its own beside fonts-liberation
# 2.x (Debian 13).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(DOVARIN_DEB_DEPENDS
  "fonts-liberation"
  "fonts-liberation-sans-narrow | fonts-liberation (<< 1:2)"
  "fonts-freefont-ttf")
list(JOIN DOVARIN_DEB_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Second choices in the font substitution table; the Wayland platform plugin, with which GNOME
# and KDE Plasma sessions show the window natively instead of through XWayland; Qt's own
# translations, so the standard edit menus speak the user's language; and multicast DNS in the
# resolver, so a bare computer name resolves on a LAN whose DNS does not know it, and Avahi, which
# announces this server and finds the others.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "fonts-dejavu-core, fonts-dejavu-extra, qt6-wayland, qt6-translations-l10n, libnss-mdns, avahi-daemon")

include(CPack)
