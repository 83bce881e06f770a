/*
 * Checks the text and location of a runtime error report and the life of the pending failure code:
 * recordFailure sets it, takeIoFailure hands it back and clears it, and checkIo ends the process
 * with it or, with none pending, simply returns.
 */
#include "dos/io_failure.h"

#include <gtest/gtest.h>

namespace flbanner {
namespace {

TEST(RuntimeErrorReport, HasTheDosForm) {
  EXPECT_EQ(formatRuntimeErrorReport(2, {0x1A2B, 0x0040}), "Runtime error 002 at 1A2B:0040.\r\n");
  EXPECT_EQ(formatRuntimeErrorReport(106, {0, 0xFFFF}), "Runtime error 106 at 0000:FFFF.\r\n");
}

TEST(RuntimeErrorReport, EachCheckSiteHasItsOwnStableLocation) {
  // The offset is the source line of the call, so the two calls must stay on separate lines to
  // differ.
  const auto first = CheckSite::here();
  const auto second = CheckSite::here();
  EXPECT_EQ(reportLocationOf(first).segment, reportLocationOf(second).segment);
  EXPECT_NE(reportLocationOf(first).offset, reportLocationOf(second).offset);
  EXPECT_EQ(reportLocationOf(first).offset, first.line);
}

TEST(RuntimeErrorReport, CheckIoEndsWithTheCodeAndExplainsOnStandardError) {
  EXPECT_EXIT(
      {
        recordFailure(3,
                      {"cannot create", "C:\\FILES\\BSFFILES.BBS", "/srv/bbs/FILES/BSFFILES.BBS"});
        checkIo();
      },
      ::testing::ExitedWithCode(3),
      "flbanner: cannot create C:.FILES.BSFFILES.BBS \\(/srv/bbs/FILES/BSFFILES.BBS\\): path not "
      "found");
}

TEST(RuntimeErrorReport, NothingPendingMeansNothingHappens) {
  // Clears any code still pending, which would make checkIo end the test program.
  takeIoFailure();
  checkIo();
  recordFailure(5);
  EXPECT_EQ(takeIoFailure(), 5);
  EXPECT_EQ(takeIoFailure(), 0);
}

}  // namespace
}  // namespace flbanner
