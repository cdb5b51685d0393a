# The Windows build's own tests: run under Wine by scripts/build-windows.sh --test.
# The share-mode helper holds a file open without any sharing until told to let go.
add_executable(hold_file ${CMAKE_CURRENT_LIST_DIR}/windows/hold_file.cpp)
target_link_libraries(hold_file PRIVATE vardale_warnings)
target_link_options(hold_file PRIVATE -municode)
