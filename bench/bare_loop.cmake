# vardale-bare-loop: libtiff's own strip loop, the reference of bench/job_bench.sh.
add_executable(vardale-bare-loop ${CMAKE_CURRENT_LIST_DIR}/bare_loop.cpp)
target_link_libraries(vardale-bare-loop PRIVATE PkgConfig::LIBTIFF vardale_warnings)
