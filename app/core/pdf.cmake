# The PDF document of the conversion core: image pages and file structure through qpdf's C++ library.
pkg_check_modules(LIBQPDF REQUIRED IMPORTED_TARGET libqpdf)
add_library(vardale_pdf STATIC ${CMAKE_CURRENT_LIST_DIR}/PdfDocument.cpp)
target_include_directories(vardale_pdf PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(vardale_pdf PUBLIC vardale_tiff vardale_imaging vardale_platform
                      PRIVATE PkgConfig::LIBQPDF vardale_warnings)
# qpdf's own smart pointers are std::shared_ptr throughout: no transition shims.
target_compile_definitions(vardale_pdf PRIVATE POINTERHOLDER_TRANSITION=4)
