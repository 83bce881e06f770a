# A real lease broken by the kernel at the end of a short lease-break time, which the test sets
# for the whole machine (/proc/sys/fs/lease-break-time, as root): no other test may run beside
# it, since the leases of every other test (and their waits) would break as soon.
add_executable(flbanner_lease_break_tests
  support/temp_folder.cpp
  support/run_program_posix.cpp
  support/bbs_folder.cpp
  support/faulted_run.cpp
  support/faulted_run_posix.cpp
  driver/lease_break_posix_test.cpp
)
target_link_libraries(flbanner_lease_break_tests PRIVATE flbanner_test_support GTest::gtest GTest::gtest_main GTest::gmock)
target_include_directories(flbanner_lease_break_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(flbanner_lease_break_tests PRIVATE FLBANNER_BINARY="$<TARGET_FILE:flbanner>"
                           FLBANNER_SAMPLE_MAKER="$<TARGET_FILE:make_sample_bbs>")
gtest_discover_tests(flbanner_lease_break_tests DISCOVERY_TIMEOUT 60
                     PROPERTIES LABELS lease_break RUN_SERIAL TRUE TIMEOUT 120)
