# Qt test main shared by every Qt test executable, and the tests of the tray program.
if(TARGET Qt6::Widgets)
  add_library(vardale_qt_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/support/qt_test_main.cpp)
  target_include_directories(vardale_qt_test_main PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vardale_qt_test_main
    PUBLIC vardale_imaging Qt6::Widgets GTest::gtest PkgConfig::LIBTIFF
    PRIVATE vardale_warnings)
endif()

if(TARGET vardale_qt_test_main AND TARGET Qt6::Test)
  set(_gui_tests ${CMAKE_CURRENT_LIST_DIR}/gui)
  # The tray program's parts in one process: timer, guard, main window, settings dialog.
  vardale_add_test(gui_tests
    SOURCES ${_gui_tests}/PollTimer_test.cpp ${_gui_tests}/SingleInstance_test.cpp
            ${_gui_tests}/Main_test.cpp ${_gui_tests}/Settings_test.cpp ${_gui_tests}/Help_test.cpp
    LIBS vardale_gui Qt6::Test
    MAIN qt)
  # The real program as a process of its own.
  vardale_add_test(gui_process_tests
    SOURCES ${_gui_tests}/VardaleProcess_test.cpp
    LIBS Qt6::Test
    MAIN qt)
  add_dependencies(gui_process_tests vardale)
  target_include_directories(gui_process_tests PRIVATE ${PROJECT_BINARY_DIR}/generated)
endif()
