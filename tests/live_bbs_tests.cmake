# flbanner beside a live BBS in DOSBox: the emulator adds uploads to a list while flbanner runs
# over it again and again (ctest -L live_bbs).
add_executable(flbanner_live_bbs_tests
  support/temp_folder.cpp
  support/run_program_posix.cpp
  support/bbs_folder.cpp
  support/traced_run_posix.cpp
  support/dos_box_posix.cpp
  emulator/live_bbs_dosbox_posix_test.cpp
)
target_link_libraries(flbanner_live_bbs_tests PRIVATE flbanner_core GTest::gtest GTest::gtest_main)
target_include_directories(flbanner_live_bbs_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
flbanner_runs_the_programs(flbanner_live_bbs_tests)
target_compile_definitions(flbanner_live_bbs_tests PRIVATE
  FLBANNER_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/emulator/data")
gtest_discover_tests(flbanner_live_bbs_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS live_bbs TIMEOUT 300)
