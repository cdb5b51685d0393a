# The TIFF reader's fuzz target: a libFuzzer build (clang, VARDALE_FUZZ=ON) and a replay
# build that every test run uses to replay the kept inputs.
set(_fuzz_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(tiff_reader_replay ${_fuzz_dir}/tiff_reader_fuzz.cpp ${_fuzz_dir}/replay_main.cpp)
target_link_libraries(tiff_reader_replay PRIVATE vardale_tiff vardale_warnings)

if(VARDALE_BUILD_TESTS)
  add_test(NAME fuzz.tiff_reader.replay
           COMMAND tiff_reader_replay ${_fuzz_dir}/regressions/tiff_reader)
  set_tests_properties(fuzz.tiff_reader.replay PROPERTIES TIMEOUT 600)
endif()

if(VARDALE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VARDALE_FUZZ needs clang (CXX=clang++)")
  endif()
  add_executable(tiff_reader_fuzz ${_fuzz_dir}/tiff_reader_fuzz.cpp)
  target_compile_options(tiff_reader_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(tiff_reader_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(tiff_reader_fuzz PRIVATE vardale_tiff)
endif()
