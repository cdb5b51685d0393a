# What `cmake --install` puts where: programs, help, icons, desktop entries, metainfo, user service, manual pages, licence.
include(GNUInstallDirs)

set(_pkg ${PROJECT_SOURCE_DIR}/packaging)
set(_res ${PROJECT_SOURCE_DIR}/app/tray/resources)
set(_out ${PROJECT_BINARY_DIR}/packaging)
# Not CMAKE_INSTALL_LIBDIR: the service manager looks in lib/, never in a multiarch folder.
set(VARDALE_USER_UNIT_DIR lib/systemd/user)
set(VARDALE_FULL_USER_UNIT_DIR ${CMAKE_INSTALL_PREFIX}/${VARDALE_USER_UNIT_DIR})
set(VARDALE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vardale)

install(TARGETS vardale-poll-once RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The licence in the machine-readable copyright format that Debian reads.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _licence)
string(REGEX REPLACE "^MIT License\n\n(Copyright \\(c\\) )?([^\n]*)\n\n" "" _terms "${_licence}")
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" _holder "${_licence}")
set(_holder "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n+$" "" _terms "${_terms}")
string(REPLACE "\n\n" "\n.\n" _terms "${_terms}")
string(REPLACE "\n" "\n " _terms "${_terms}")
string(CONCAT _copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: vardale\n"
  "Upstream-Contact: ${VARDALE_MAINTAINER}\n"
  "Source: ${VARDALE_HOMEPAGE}\n\n"
  "Files: *\n"
  "Copyright: ${_holder}\n"
  "License: Expat\n\n"
  "License: Expat\n"
  " ${_terms}\n")
# Written only when it changes, so that a new configure run leaves it alone.
file(CONFIGURE OUTPUT ${_out}/copyright CONTENT "${_copyright}" @ONLY)
install(FILES ${_out}/copyright DESTINATION ${VARDALE_DOC_DIR})

find_program(VARDALE_GZIP gzip)
find_program(VARDALE_SCDOC scdoc)

# Debian wants documentation compressed with gzip -9n (no name, no time stamp).
function(_vardale_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND ${VARDALE_GZIP} -9nc ${source} > ${target}
    DEPENDS ${source} VERBATIM)
endfunction()

set(_docs)
if(VARDALE_GZIP)
  _vardale_gzip(${_pkg}/changelog ${_out}/changelog.gz)
  list(APPEND _docs ${_out}/changelog.gz)
  install(FILES ${_out}/changelog.gz DESTINATION ${VARDALE_DOC_DIR})
endif()

# The manual pages: scdoc sources, with the installed paths filled in, turned into roff.
if(VARDALE_SCDOC AND VARDALE_GZIP)
  foreach(page vardale.1 vardale-poll-once.1)
    configure_file(${_pkg}/man/${page}.scd.in ${_out}/man/${page}.scd @ONLY)
    add_custom_command(OUTPUT ${_out}/man/${page}
      COMMAND ${VARDALE_SCDOC} < ${_out}/man/${page}.scd > ${_out}/man/${page}
      DEPENDS ${_out}/man/${page}.scd VERBATIM)
    _vardale_gzip(${_out}/man/${page} ${_out}/man/${page}.gz)
    list(APPEND _docs ${_out}/man/${page} ${_out}/man/${page}.gz)
    install(FILES ${_out}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
else()
  message(STATUS "scdoc or gzip not found: the manual pages are not built (scripts/install-deps.sh installs them)")
endif()
add_custom_target(vardale_docs ALL DEPENDS ${_docs})

if(TARGET vardale)
  option(VARDALE_INSTALL_AUTOSTART
    "Install the XDG autostart entry, so that vardale starts with every desktop session" OFF)

  install(TARGETS vardale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_res}/Vardale.html DESTINATION ${CMAKE_INSTALL_DATADIR}/vardale)
  # The desktop entries and the metadata with the product's identity filled in.
  configure_file(${_res}/vardale.desktop.in ${_out}/${VARDALE_APP_ID}.desktop @ONLY)
  configure_file(${_res}/vardale-autostart.desktop.in ${_out}/vardale-autostart.desktop @ONLY)
  configure_file(${_pkg}/metainfo.xml.in ${_out}/${VARDALE_APP_ID}.metainfo.xml @ONLY)
  install(FILES ${_out}/${VARDALE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_out}/${VARDALE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  install(FILES ${_res}/icons/${VARDALE_APP_ID}.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${_res}/icons/${VARDALE_APP_ID}-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${VARDALE_APP_ID}.png)
  endforeach()

  configure_file(${_pkg}/vardale.service.in ${_out}/vardale.service @ONLY)
  install(FILES ${_out}/vardale.service DESTINATION ${VARDALE_USER_UNIT_DIR})

  # Always available to copy into ~/.config/autostart; in the system's autostart
  # folder only on request, since from there it starts for every user.
  install(FILES ${_out}/vardale-autostart.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/vardale)
  if(VARDALE_INSTALL_AUTOSTART)
    install(FILES ${_out}/vardale-autostart.desktop
            DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart RENAME ${VARDALE_APP_ID}.desktop)
  endif()
endif()
