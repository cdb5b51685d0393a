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

# debian/ agrees with the project: the version, the licence, a reason for every lintian override.
add_test(NAME packaging.debian
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/packaging/check-debian.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})

# The Debian packages: scripts/package.sh builds the source package and, from it, the binaries
# with dpkg-buildpackage (their own build of everything, so slow; -LE package leaves them out).
# The build is the fixture the other checks read; the second build for the byte comparison
# comes last, since it competes for the processors.
set(_deb ${CMAKE_BINARY_DIR}/packaging-test/deb)
set(_check_package ${CMAKE_CURRENT_LIST_DIR}/packaging/check-package.sh)
add_test(NAME packaging.deb COMMAND ${_check_package} build ${PROJECT_SOURCE_DIR} ${_deb})
set_tests_properties(packaging.deb PROPERTIES
  FIXTURES_SETUP debian_packages TIMEOUT 3600
  ENVIRONMENT "VARDALE_CORPUS=${VARDALE_CORPUS_DIR}")
foreach(check lintian autopkgtest reproducible)
  add_test(NAME packaging.deb.${check} COMMAND ${_check_package} ${check} ${PROJECT_SOURCE_DIR} ${_deb})
  set_tests_properties(packaging.deb.${check} PROPERTIES
    FIXTURES_REQUIRED debian_packages TIMEOUT 3600 SKIP_RETURN_CODE 77)
endforeach()
set_tests_properties(packaging.deb.reproducible PROPERTIES DEPENDS "packaging.deb.lintian;packaging.deb.autopkgtest")
set_tests_properties(packaging.deb packaging.deb.lintian packaging.deb.autopkgtest packaging.deb.reproducible
  PROPERTIES LABELS package)
