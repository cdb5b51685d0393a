# vardale_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [MAIN gtest|qt])
# One test executable, discovered by ctest one case at a time.
function(vardale_add_test name)
  cmake_parse_arguments(ARG "" "MAIN" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_MAIN STREQUAL "qt")
    target_link_libraries(${name} PRIVATE vardale_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE vardale_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vardale_test_support GTest::gtest vardale_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator (Wine) every start costs, so the executable runs as one test.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "VARDALE_CORPUS=${VARDALE_CORPUS_DIR}")
    return()
  endif()
  # One variable only: gtest_discover_tests splits a list of them apart. Tests find
  # the programs they start in the bin folder beside their own folder.
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VARDALE_CORPUS=${VARDALE_CORPUS_DIR}")
endfunction()
