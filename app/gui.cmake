# The tray program: its Qt library (windows, timer, guard, help) and the vardale executable.
if(TARGET Qt6::Widgets AND TARGET Qt6::Network)
  add_library(vardale_gui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Controls.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ErrorDisplay.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Help.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/MakerParts.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PollTimer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Settings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StopSignals.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Controls.h
    ${CMAKE_CURRENT_LIST_DIR}/ErrorDisplay.h
    ${CMAKE_CURRENT_LIST_DIR}/Help.h
    ${CMAKE_CURRENT_LIST_DIR}/Main.h
    ${CMAKE_CURRENT_LIST_DIR}/MakerParts.h
    ${CMAKE_CURRENT_LIST_DIR}/PollTimer.h
    ${CMAKE_CURRENT_LIST_DIR}/Settings.h
    ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h
    ${CMAKE_CURRENT_LIST_DIR}/StopSignals.h
    # The pictures and the help file. A static link drops their registration
    # unless something refers to it: LoadProgramResources() does.
    ${CMAKE_CURRENT_LIST_DIR}/resources.qrc
  )
  set_target_properties(vardale_gui PROPERTIES AUTOMOC ON AUTORCC ON)
  target_include_directories(vardale_gui PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vardale_gui
    PUBLIC vardale_settings vardale_job Qt6::Widgets Qt6::Network
    PRIVATE vardale_warnings)

  add_executable(vardale ${CMAKE_CURRENT_LIST_DIR}/vardale.cpp)
  target_link_libraries(vardale PRIVATE vardale_gui vardale_log vardale_imaging_qt vardale_imaging vardale_tiff vardale_warnings)

  # The help file beside the program in the build tree, where the installed layout
  # puts it too (<prefix>/bin/vardale, <prefix>/share/vardale/Vardale.html).
  configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/Vardale.html
                 ${CMAKE_BINARY_DIR}/share/vardale/Vardale.html COPYONLY)
endif()
