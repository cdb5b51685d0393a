# Tests of what is installed and packaged: the icon set, the installed tree's files, and the Debian package.
if(TARGET vardale_gui AND TARGET vardale_qt_test_main)
  vardale_add_test(program_icon_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/packaging/ProgramIcon_test.cpp
    LIBS vardale_gui
    MAIN qt)
endif()

# The installed tree, checked with the distribution's tools: installed once, checked part by part.
set(_installed ${CMAKE_BINARY_DIR}/packaging-test/installed)
add_test(NAME packaging.install
  COMMAND sh -c "rm -rf \"$0\" && DESTDIR=\"$0\" \"$1\" --install \"$2\" > /dev/null"
          ${_installed} ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR})
set_tests_properties(packaging.install PROPERTIES FIXTURES_SETUP packaging_installed)
foreach(check desktop-entries metainfo manual-pages user-service icons)
  add_test(NAME packaging.installed.${check}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/packaging/check-installed.sh ${check} ${_installed} ${CMAKE_INSTALL_PREFIX})
  set_tests_properties(packaging.installed.${check} PROPERTIES
    FIXTURES_REQUIRED packaging_installed SKIP_RETURN_CODE 77)
endforeach()

# The Debian package: a Release build of the two programs of its own, so slow; -LE package leaves it out.
add_test(NAME packaging.deb
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/packaging/check-package.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/packaging-test/deb)
set_tests_properties(packaging.deb PROPERTIES
  LABELS package TIMEOUT 3600 SKIP_RETURN_CODE 77
  ENVIRONMENT "VARDALE_CORPUS=${VARDALE_CORPUS_DIR}")
