// The real binary's start-up and exits, run as cron would run it: no terminal, no input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bbs_folder.h"
#include "support/runtime_error_report.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::ordinaryArea;

TEST(Binary, AMalformedSettingsFileGivesTheReportAndItsCode) {
  BbsFolder bbs;
  bbs.write("flbanner.cfg", "5\r\nten\r\n1\r\nBBS\r\ny\r\n");
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 106);
  EXPECT_THAT(run.standardOutput,
              testing::IsRuntimeErrorReport(106));
  EXPECT_THAT(run.standardError, ::testing::HasSubstr("malformed number in flbanner.cfg"));
}

TEST(Binary, AnInteractiveStartWithoutATerminalEndsAtOnceTouchingNothing) {
  BbsFolder bbs;
  bbs.settings({});
  bbs.areas({ordinaryArea("One", "FILES")});
  bbs.write("c/FILES/SFFILES.BBS", "old\r\n");
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"xqj"}, {"other", "XQJ"}}) {
    const auto run = bbs.run(arguments);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardOutput, "");
    EXPECT_THAT(run.standardError, ::testing::HasSubstr("flbanner: no keyboard: "));
    EXPECT_EQ(bbs.read("c/FILES/SFFILES.BBS"), "old\r\n");
    EXPECT_EQ(bbs.read("flbanner.cfg"), "1\r\n1\r\n1\r\nBBS\r\ny\r\n");
  }
}

TEST(Binary, AMissingSettingsFileWithoutATerminalCreatesNothing) {
  BbsFolder bbs;
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(bbs.exists("FLBANNER.CFG"));
}

TEST(Binary, TheSampleBbsRunsUnattended) {
  BbsFolder bbs;
  ASSERT_EQ(testing::makeSampleBbs(bbs.path()), 0);
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_THAT(bbs.read("c/SF/DISPLAY/SFFILES.7"), ::testing::HasSubstr("File Area # 7 "));
  EXPECT_THAT(bbs.read("c/FILES/utils/SFFILES.BBS"), ::testing::HasSubstr("Number of Files : 3 "));
}

}  // namespace
}  // namespace flbanner
