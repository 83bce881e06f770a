# The Windows build's tests: the suite shared with every host and the tests of flbanner.exe
# itself, run under CMAKE_CROSSCOMPILING_EMULATOR (wine) when cross-built. GoogleTest is built
# from its sources (Debian's googletest package), as a cross build finds no library of it.
set(FLBANNER_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
add_subdirectory(${FLBANNER_GOOGLETEST_SOURCE} googletest EXCLUDE_FROM_ALL SYSTEM)

add_executable(flbanner_tests
  support/temp_folder.cpp
  support/run_program_windows.cpp
  support/screen_picture.cpp
  support/bbs_folder.cpp
  dos/content_hash_test.cpp
  dos/run_file_test.cpp
  dos/text_test.cpp
  dos/text_file_test.cpp
  dos/short_names_test.cpp
  dos/dos_devices_test.cpp
  dos/record_file_test.cpp
  dos/io_failure_test.cpp
  settings/settings_test.cpp
  console/screen_test.cpp
  console/screens_test.cpp
  console/console_test.cpp
  console/renderer_test.cpp
  console/key_decoder_test.cpp
  areas/header_box_test.cpp
  areas/box_left_behind_test.cpp
  areas/sector_print_test.cpp
  areas/copy_back_record_test.cpp
  areas/list_rewrite_test.cpp
  areas/recovery_test.cpp
  areas/unchanged_lists_test.cpp
  areas/trust_test.cpp
  driver/program_test.cpp
  driver/binary_test.cpp
  driver/process_windows_test.cpp
  platform/host_errors_windows_test.cpp
  platform/hold_others_off_windows_test.cpp
)
target_link_libraries(flbanner_tests PRIVATE flbanner_core GTest::gtest GTest::gtest_main GTest::gmock)
target_include_directories(flbanner_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
# The tests find flbanner.exe and the sample maker beside themselves.
set_target_properties(flbanner_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(flbanner_tests flbanner make_sample_bbs)
gtest_discover_tests(flbanner_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)

# What the tests alone are built with: the faulty twin of the host.
add_library(flbanner_test_support STATIC support/faulty_host.cpp)
target_include_directories(flbanner_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(flbanner_test_support PUBLIC flbanner_core)
target_link_libraries(flbanner_tests PRIVATE flbanner_test_support)

# Every call of a run made to fail or to crash the machine in turn, each run a child process of
# the test program itself (started with the plan on its command line; it has its own main).
add_executable(flbanner_fault_tests
  support/temp_folder.cpp
  support/run_program_windows.cpp
  support/bbs_folder.cpp
  support/faulted_run.cpp
  support/faulted_run_windows.cpp
  driver/host_faults_test.cpp
  areas/old_text_print_test.cpp
  driver/list_held_windows_test.cpp
)
target_link_libraries(flbanner_fault_tests PRIVATE flbanner_test_support GTest::gtest GTest::gmock)
set_target_properties(flbanner_fault_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
add_dependencies(flbanner_fault_tests flbanner make_sample_bbs)
gtest_discover_tests(flbanner_fault_tests DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
                     PROPERTIES LABELS faults TIMEOUT 1200)
