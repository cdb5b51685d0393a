# vardale_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [MAIN gtest|qt] [LABELS label] [TIMEOUT seconds])
# One test executable, discovered by ctest one case at a time. LABELS and TIMEOUT
# go to every case of the executable (a slow case gets an executable of its own).
function(vardale_add_test name)
  cmake_parse_arguments(ARG "" "MAIN;LABELS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_MAIN STREQUAL "qt")
    target_link_libraries(${name} PRIVATE vardale_qt_test_main)
  else()
    target_link_libraries(${name} PRIVATE vardale_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vardale_test_support GTest::gtest vardale_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # One variable only: gtest_discover_tests splits a list of them apart. Tests find
  # the programs they start in the bin folder beside their own folder.
  set(properties ENVIRONMENT "VARDALE_CORPUS=${VARDALE_CORPUS_DIR}")
  if(ARG_LABELS)
    list(APPEND properties LABELS ${ARG_LABELS})
  endif()
  if(ARG_TIMEOUT)
    list(APPEND properties TIMEOUT ${ARG_TIMEOUT})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()
