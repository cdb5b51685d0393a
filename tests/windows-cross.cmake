# The Windows build, cross-compiled with MinGW-w64 and tested under Wine, as one test of the
# Linux suite (label windows): scripts/build-windows.sh --test, into build/windows beside
# this build, its third-party libraries built there once and kept. ctest -LE windows leaves it out.
option(VARDALE_WINDOWS_TESTS "Run the cross-built Windows tests under Wine as part of the suite" ON)
if(VARDALE_WINDOWS_TESTS)
  add_test(NAME windows.cross-build-under-wine
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-windows.sh --test
            --build-dir ${CMAKE_BINARY_DIR}/windows
            --linux-driver $<TARGET_FILE:vardale-poll-once>)
  set_tests_properties(windows.cross-build-under-wine PROPERTIES
    LABELS windows TIMEOUT 3600 RUN_SERIAL ON
    ENVIRONMENT "VARDALE_CORPUS=${VARDALE_CORPUS_DIR}")
endif()
