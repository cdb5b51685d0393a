# vardale-make-fax: the fax generator of the conversion job's benchmark (bench/job_bench.sh).
add_executable(vardale-make-fax ${CMAKE_CURRENT_LIST_DIR}/make_fax.cpp)
target_link_libraries(vardale-make-fax PRIVATE PkgConfig::LIBTIFF vardale_warnings)
