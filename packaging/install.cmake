# What `cmake --install` puts where: the programs, the help file, the icons and the desktop entries.
include(GNUInstallDirs)

install(TARGETS vardale-poll-once RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET vardale)
  set(_res ${PROJECT_SOURCE_DIR}/app/resources)

  option(VARDALE_INSTALL_AUTOSTART
    "Install the XDG autostart entry, so that vardale starts with every desktop session" OFF)

  install(TARGETS vardale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${_res}/Vardale.html DESTINATION ${CMAKE_INSTALL_DATADIR}/vardale)
  install(FILES ${_res}/vardale.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${_res}/Vardale32.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps RENAME vardale.png)
  install(FILES ${_res}/vardale-128.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME vardale.png)
  # Always available to copy into ~/.config/autostart; in the system's autostart
  # folder only on request.
  install(FILES ${_res}/vardale-autostart.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/vardale)
  if(VARDALE_INSTALL_AUTOSTART)
    install(FILES ${_res}/vardale-autostart.desktop
            DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart RENAME vardale.desktop)
  endif()
endif()
