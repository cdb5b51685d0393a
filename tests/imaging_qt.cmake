# Tests of the Qt adapter of the page image, run offscreen.
if(TARGET vardale_imaging_qt AND TARGET vardale_qt_test_main)
  file(GLOB _imaging_qt_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/imaging_qt/*_test.cpp)
  vardale_add_test(imaging_qt_tests SOURCES ${_imaging_qt_tests} LIBS vardale_imaging_qt MAIN qt)
endif()
