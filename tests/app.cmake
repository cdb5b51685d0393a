# Tests of the settings record and store, the conversion job and poll, and the one-poll driver.
set(_app_tests ${CMAKE_CURRENT_LIST_DIR}/app)

vardale_add_test(app_job_tests
  SOURCES ${_app_tests}/SettingsRecord_test.cpp ${_app_tests}/ConversionJob_test.cpp
          ${_app_tests}/SamePages_test.cpp
          ${_app_tests}/ConversionLog_test.cpp
  LIBS vardale_job)

vardale_add_test(app_log_tests
  SOURCES ${_app_tests}/ProgramLog_test.cpp
  LIBS vardale_log)

vardale_add_test(app_driver_tests
  SOURCES ${_app_tests}/PollOnce_test.cpp ${_app_tests}/DriverCrash_test.cpp
          ${_app_tests}/TwoPollers_test.cpp
  LIBS vardale_job)
add_dependencies(app_driver_tests vardale-poll-once)

# One poll over 10,000 sources: slow by nature (two flushes to disk per source), so
# an executable of its own that the quick runs can leave out with -LE load.
vardale_add_test(app_load_test
  SOURCES ${_app_tests}/DriverLoad_test.cpp
  LIBS vardale_job)
add_dependencies(app_load_test vardale-poll-once)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${CMAKE_CURRENT_BINARY_DIR}/app_load_labels.cmake")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/app_load_labels.cmake"
  "set_tests_properties(DriverLoad.TenThousandSourcesInOnePollWithFlatMemory PROPERTIES LABELS load TIMEOUT 600)\n")

if(TARGET vardale_settings)
  vardale_add_test(app_settings_tests
    SOURCES ${_app_tests}/SettingsStore_test.cpp
    LIBS vardale_settings)
  # The default location is decided at QSettings' first use, so it has a process of its own.
  vardale_add_test(app_settings_location_test
    SOURCES ${_app_tests}/SettingsLocation_test.cpp
    LIBS vardale_settings)
endif()

# The job's pages: output files byte for byte over the corpus and generated faxes, thousands of pages.
vardale_add_test(app_job_pages_test
  SOURCES ${_app_tests}/JobPages_test.cpp
  LIBS vardale_job)
