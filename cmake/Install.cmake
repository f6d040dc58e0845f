# The installation tree and the Debian package.
#
# lib/rufwart/ is a complete installation directory, since the programs find everything beside
# themselves: Rufwart, Rufbuch, rufwart-group, the generated greetings (Ansagen/) and time recordings
# (ZeitInfo/), the help pages (help/) and the marker that makes each user keep the data in
# $XDG_DATA_HOME/Rufwart/. bin/ links to the programs; the desktop entries, the autostart entry, icons
# and the systemd user unit go where the desktop and systemd look for them.

set(RUF_PROGRAM_DIR lib/rufwart)

# The greetings and time recordings, made by scripts/make-prompts (espeak-ng, sox) at build time, so
# that install only copies and the package needs neither tool.
set(ruf_prompts ${CMAKE_BINARY_DIR}/prompts)
add_custom_command(
  OUTPUT ${ruf_prompts}/made
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ruf_prompts}
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/make-prompts ${ruf_prompts}
  COMMAND ${CMAKE_COMMAND} -E touch ${ruf_prompts}/made
  DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-prompts ${PROJECT_SOURCE_DIR}/data/prompts/Ansagen.tsv
          ${PROJECT_SOURCE_DIR}/data/prompts/ZeitInfo.tsv
  COMMENT "Generating the German greetings and time recordings"
  VERBATIM)
add_custom_target(prompts ALL DEPENDS ${ruf_prompts}/made)

# The programs' icons as PNG files in the icon theme's sizes, drawn by the programs' own code.
set(ruf_icons ${CMAKE_BINARY_DIR}/icons)
add_custom_command(
  OUTPUT ${ruf_icons}/made
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${ruf_icons}
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:ruf-icons> ${ruf_icons}
  COMMAND ${CMAKE_COMMAND} -E touch ${ruf_icons}/made
  DEPENDS ruf-icons
  COMMENT "Drawing the programs' icons"
  VERBATIM)
add_custom_target(icons ALL DEPENDS ${ruf_icons}/made)

install(TARGETS Rufwart Rufbuch rufwart-group Rufleitung RUNTIME DESTINATION ${RUF_PROGRAM_DIR})
install(DIRECTORY ${ruf_prompts}/Ansagen ${ruf_prompts}/ZeitInfo DESTINATION ${RUF_PROGRAM_DIR})
install(DIRECTORY data/help DESTINATION ${RUF_PROGRAM_DIR})
install(FILES data/install/shared-installation DESTINATION ${RUF_PROGRAM_DIR})
install(DIRECTORY ${ruf_icons}/ DESTINATION share/icons/hicolor PATTERN made EXCLUDE)

# What names the installed programs by their full path is written at install time, so that
# `cmake --install --prefix` and DESTDIR both give entries that point into the tree itself.
install(CODE "
  set(ruf_source \"${PROJECT_SOURCE_DIR}\")
  set(ruf_program_dir_rel \"${RUF_PROGRAM_DIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/InstallEntries.cmake\")")

# The Debian package: cmake --preset package && cmake --build --preset package && cpack --preset package
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rufwart)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Rufwart <rufwart@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Anrufbeantworter für ISDN (CAPI 2.0) und SIP mit Journal")
set(CPACK_PACKAGE_DESCRIPTION
    "Rufwart nimmt Anrufe auf einer ISDN-Leitung an (eine Karte oder ein Router mit CAPI über TCP),\n\
spielt Ansagen, nimmt Nachrichten auf und bietet eine Fernabfrage; Rufbuch listet und spielt die\n\
Nachrichten. Rufwart läuft mit Symbol im Infobereich oder ohne Anzeige als systemd-Benutzerdienst.\n\
Rufleitung bringt SIP-Konten als CAPI-Controller über TCP zu Rufwart.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
# Everything the programs link, found by dpkg-shlibdeps; and what they load or run at run time: the
# CAPI library (dlopen), Qt's display plugins and its translations (German buttons and standard
# dialogs), aplay for the ring sound and the greeting preview.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcapi20-3, qt6-qpa-plugins, qt6-translations-l10n, alsa-utils")
# Opening the help pages in the browser.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
# The autostart entry in /etc is a configuration file: an administrator's change survives an upgrade,
# and --purge removes it.
file(WRITE ${CMAKE_BINARY_DIR}/deb/conffiles "/etc/xdg/autostart/Zerizevizudirazo.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/deb/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
