// The real binary's start-up and exits, run as cron would run it: no terminal, no input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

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
  EXPECT_THAT(run.standardOutput, testing::IsRuntimeErrorReport(106));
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

// Text on standard output ends its lines as the host's programs do: CR LF on Windows.
#if defined(_WIN32)
constexpr const char* kLineEnd = "\r\n";
#else
constexpr const char* kLineEnd = "\n";
#endif

// The options a DOS batch file never passes: no terminal needed, no file touched.
TEST(Binary, HelpAndVersionNeedNoTerminalAndTouchNoFile) {
  struct Case {
    const char* argument;
    const char* output;
  };
  for (const Case& c : {Case{"--help", "usage: flbanner [XQJ]"},
                        Case{"-h", "usage: flbanner [XQJ]"}, Case{"--version", "flbanner 1.0.0"}}) {
    SCOPED_TRACE(c.argument);
    testing::TempFolder empty;
    const auto run = testing::runFlbanner(empty.path(), {c.argument});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.standardOutput, ::testing::StartsWith(c.output + std::string(kLineEnd)));
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
  }
  testing::TempFolder empty;
  std::string help = testing::runFlbanner(empty.path(), {"--help"}).standardOutput;
  EXPECT_THAT(help, ::testing::HasSubstr("man flbanner"));
  // Every exit status and the ways to status 1 it names, however the lines are wrapped.
  std::erase(help, '\r');
  std::replace(help.begin(), help.end(), '\n', ' ');
  const std::string statuses = help.substr(std::min(help.find("Exit status:"), help.size()));
  for (const char* status :
       {"0 every area done", "1 SFFAREA.DAT or a list missing", "no keyboard",
        "another run in the folder", "an earlier copy back that cannot be finished",
        "a list another program was let in to write during its copy back (kept for the next run)",
        "a list that kept changing while it was read, or was kept open by another program (left "
        "as it is)",
        "2-162 a run-time error", "255 Ctrl-C"}) {
    EXPECT_THAT(statuses, ::testing::HasSubstr(status));
  }
  // Any other first word keeps its DOS meaning: an interactive start, here with no keyboard.
  const auto other = testing::runFlbanner(empty.path(), {"--helpme"});
  EXPECT_EQ(other.status, 1);
  EXPECT_THAT(other.standardError, ::testing::HasSubstr("no keyboard"));
}

// The sample is laid out as the README's tree: drive C: in c/, the BBS folder C:\SF in c/SF.
// Its settings remove the old header's 6 lines, so the first run leaves no old line behind
// and a second run finds every list as the first left it.
TEST(Binary, TheSampleBbsRunsUnattended) {
  BbsFolder bbs;
  ASSERT_EQ(testing::makeSampleBbs(bbs.path()), 0);
  const std::filesystem::path bbsFolder = bbs.path() / "c" / "SF";
  ASSERT_TRUE(bbs.exists("c/SF/SFFAREA.DAT"));
  ASSERT_TRUE(bbs.exists("c/SF/flbanner.cfg"));
  EXPECT_FALSE(bbs.exists("SFFAREA.DAT"));
  const auto run = testing::runFlbanner(bbsFolder, {"XQJ"}, bbs.environment());
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(run.standardError, "");
  const std::string utilities = bbs.read("c/FILES/utils/SFFILES.BBS");
  EXPECT_THAT(bbs.read("c/SF/DISPLAY/SFFILES.7"), ::testing::HasSubstr("File Area # 7 "));
  EXPECT_THAT(utilities, ::testing::HasSubstr("Number of Files : 3 "));
  EXPECT_THAT(utilities, ::testing::Not(::testing::HasSubstr("File Area Listing")));
  const auto again = testing::runFlbanner(bbsFolder, {"XQJ"}, bbs.environment());
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.standardError, "");
  EXPECT_EQ(bbs.read("c/FILES/utils/SFFILES.BBS"), utilities);
}

}  // namespace
}  // namespace flbanner
