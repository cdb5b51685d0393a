# vardale-reencode: the codec benchmark's tool (bench/codec_bench.sh).
add_executable(vardale-reencode ${CMAKE_CURRENT_LIST_DIR}/reencode.cpp)
target_link_libraries(vardale-reencode PRIVATE vardale_tiff vardale_warnings)
