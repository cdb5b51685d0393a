# Qt test main shared by every Qt test executable, and the tests of the tray program.
if(VARDALE_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
else()
  find_package(Qt6 QUIET COMPONENTS Widgets)
endif()

if(TARGET Qt6::Widgets)
  add_library(vardale_qt_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/support/qt_test_main.cpp)
  target_include_directories(vardale_qt_test_main PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vardale_qt_test_main
    PUBLIC vardale_imaging Qt6::Widgets GTest::gtest PkgConfig::LIBTIFF
    PRIVATE vardale_warnings)
endif()
