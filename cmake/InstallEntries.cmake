# Run by `cmake --install`: writes the desktop entries and the systemd user unit with the installed
# program directory, as the install step sees the prefix (also with --prefix and DESTDIR).
set(RUF_PROGRAM_DIR "${CMAKE_INSTALL_PREFIX}/${ruf_program_dir_rel}")
set(ruf_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
foreach(entry
    "rufbuch.desktop.in|share/applications/rufbuch.desktop"
    "rufwart.desktop.in|share/applications/rufwart.desktop"
    "rufwart.service.in|lib/systemd/user/rufwart.service"
    "rufleitung.service.in|lib/systemd/user/rufleitung.service")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 template)
  list(GET entry 1 target)
  message(STATUS "Installing: ${ruf_root}/${target}")
  configure_file("${ruf_source}/data/install/${template}" "${ruf_root}/${target}" @ONLY)
endforeach()
# The server's start with every user's desktop session, as an installation provides it for all users
# (each user's own entry of the same name replaces it). /etc for the system's /usr.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ruf_autostart "$ENV{DESTDIR}/etc/xdg/autostart")
else()
  set(ruf_autostart "${ruf_root}/etc/xdg/autostart")
endif()
message(STATUS "Installing: ${ruf_autostart}/Zerizevizudirazo.desktop")
configure_file("${ruf_source}/data/install/Zerizevizudirazo.desktop.in" "${ruf_autostart}/Zerizevizudirazo.desktop"
               @ONLY)
# The programs on the PATH, as links into the installation directory (which they find through them).
file(MAKE_DIRECTORY "${ruf_root}/bin")
foreach(program Rufwart Rufbuch rufwart-group Rufleitung)
  message(STATUS "Installing: ${ruf_root}/bin/${program}")
  file(CREATE_LINK "../${ruf_program_dir_rel}/${program}" "${ruf_root}/bin/${program}" SYMBOLIC)
endforeach()
