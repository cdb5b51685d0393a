# The conversion job and poll (no Qt), the settings store (Qt Core), and the one-poll driver.
add_library(vardale_job STATIC
  ${CMAKE_CURRENT_LIST_DIR}/SettingsRecord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversionJob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Poller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SamePages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ConversionLog.cpp
)
# The version header, generated from the project's version so that it is written once.
configure_file(${CMAKE_CURRENT_LIST_DIR}/Version.h.in ${PROJECT_BINARY_DIR}/generated/app/Version.h @ONLY)
target_include_directories(vardale_job PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
target_link_libraries(vardale_job PUBLIC vardale_tiff vardale_platform PRIVATE vardale_pdf vardale_warnings)

# The programs' log (spdlog); the conversion core only knows ConversionLog's LogWriter.
find_package(spdlog REQUIRED)
add_library(vardale_log STATIC ${CMAKE_CURRENT_LIST_DIR}/ProgramLog.cpp)
target_link_libraries(vardale_log PUBLIC vardale_job PRIVATE spdlog::spdlog vardale_warnings)

add_executable(vardale-poll-once ${CMAKE_CURRENT_LIST_DIR}/poll_once.cpp)
target_link_libraries(vardale-poll-once PRIVATE vardale_job vardale_log vardale_imaging vardale_tiff vardale_warnings)

if(TARGET Qt6::Core)
  add_library(vardale_settings STATIC ${CMAKE_CURRENT_LIST_DIR}/SettingsStore.cpp)
  target_include_directories(vardale_settings PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(vardale_settings PUBLIC vardale_job Qt6::Core PRIVATE vardale_warnings)
endif()
