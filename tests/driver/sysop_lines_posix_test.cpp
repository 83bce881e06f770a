// What a run with no terminal says on standard error, where the screen it shows and the key it
// would wait for reach no one (cron mails the lines, the journal keeps them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/bbs_folder.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ordinaryArea;

// The lines of standard error, in order.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Two areas whose lists stand at C:\A1\ and C:\A2\.
void twoAreas(const BbsFolder& bbs) {
  bbs.settings({.lastArea = "2"});
  bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
  bbs.write("c/A1/SFFILES.BBS", "old\r\nfile\r\n");
  bbs.write("c/A2/SFFILES.BBS", "old\r\nfile\r\n");
}

TEST(SysopLines, AStopWithNoTerminalSaysWhatIsWrong) {
  struct Case {
    const char* what;
    std::function<void(const BbsFolder&)> prepare;
    int status;
    // The first line, with "{}" for the BBS folder.
    std::string firstLine;
    // A line that follows it, or "".
    std::string nextLine;
  };
  const std::vector<Case> cases = {
      {"no settings file", [](const BbsFolder&) {}, 1,
       "flbanner: flbanner.cfg in {} cannot be opened: file not found",
       "flbanner: no keyboard: the settings questionnaire"},
      {"a settings file that is a folder",
       [](const BbsFolder& bbs) { std::filesystem::create_directory(bbs.path() / "flbanner.cfg"); },
       1, "flbanner: flbanner.cfg in {} cannot be opened: access denied",
       "flbanner: no keyboard: the settings questionnaire"},
      {"no area file", [](const BbsFolder& bbs) { bbs.settings({}); }, 1,
       "flbanner: SFFAREA.DAT in {} cannot be opened: file not found; no list was touched", ""},
      {"a missing list",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         std::filesystem::remove(bbs.path() / "c/A2/SFFILES.BBS");
       },
       1,
       "flbanner: area 2: its list C:\\A2\\sffiles.bbs ({}/c/A2/SFFILES.BBS) cannot be opened: "
       "file not found",
       "flbanner: no keyboard: the key wait"},
      {"a list that is a folder",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         std::filesystem::remove(bbs.path() / "c/A2/SFFILES.BBS");
         std::filesystem::create_directory(bbs.path() / "c/A2/SFFILES.BBS");
       },
       1, "flbanner: area 2", "flbanner: no keyboard: the key wait"},
      {"settings saved with LF line ends",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         bbs.write("flbanner.cfg", "1\n2\n1\nBBS\ny\n");
       },
       106,
       "flbanner: flbanner.cfg ({}/flbanner.cfg) holds a malformed number; DOS text files need "
       "CR LF line ends",
       "flbanner: malformed number in flbanner.cfg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    c.prepare(bbs);
    const auto run = bbs.run();
    EXPECT_EQ(run.status, c.status);
    const std::vector<std::string> lines = linesOf(run.standardError);
    ASSERT_FALSE(lines.empty());
    std::string first = c.firstLine;
    if (const auto at = first.find("{}"); at != std::string::npos) {
      first.replace(at, 2, bbs.path().string());
    }
    EXPECT_THAT(lines[0], ::testing::StartsWith(first)) << run.standardError;
    if (!c.nextLine.empty()) {
      ASSERT_GE(lines.size(), 2u) << run.standardError;
      EXPECT_THAT(lines[1], ::testing::StartsWith(c.nextLine)) << run.standardError;
    }
    // Where the first area was done, its list holds its new header.
    if (bbs.exists("c/A1/SFFILES.BBS") && c.status == 1) {
      EXPECT_THAT(bbs.read("c/A1/SFFILES.BBS"), HasSubstr("File Area # 1 "));
    }
  }
}

// A list refused names the area, the list both ways and why.
TEST(SysopLines, ARefusedListIsNamedWithItsHostPath) {
  BbsFolder bbs;
  twoAreas(bbs);
  std::filesystem::remove(bbs.path() / "c/A2/SFFILES.BBS");
  std::filesystem::create_directory(bbs.path() / "c/A2/SFFILES.BBS");
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.standardError,
              HasSubstr("area 2 refused, its list C:\\A2\\sffiles.bbs (" + bbs.path().string() +
                        "/c/A2/SFFILES.BBS) left as it is: it is not a regular file"));
}

// With fewer header lines removed than the box holds, a list that starts with the box grows
// every run: said once a run, from the run that finds a box on.
TEST(SysopLines, ABoxLeftBehindIsSaidOnceARun) {
  for (const char* headerLines : {"1", "4", "5", "6"}) {
    SCOPED_TRACE(headerLines);
    BbsFolder bbs;
    bbs.settings({.headerLines = headerLines, .lastArea = "2"});
    bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
    const std::string oldHeader = "old 1\r\nold 2\r\nold 3\r\nold 4\r\nold 5\r\nold 6\r\n";
    bbs.write("c/A1/SFFILES.BBS", oldHeader + "FILE.ZIP\r\n");
    bbs.write("c/A2/SFFILES.BBS", oldHeader + "FILE.ZIP\r\n");
    const auto first = bbs.run();
    ASSERT_EQ(first.status, 0) << first.standardError;
    EXPECT_THAT(first.standardError, Not(HasSubstr("header box")));
    const auto second = bbs.run();
    ASSERT_EQ(second.status, 0);
    if (std::string(headerLines) == "6") {
      EXPECT_EQ(second.standardError, "");
      continue;
    }
    const std::vector<std::string> lines = linesOf(second.standardError);
    ASSERT_EQ(lines.size(), 1u) << second.standardError;
    EXPECT_THAT(lines[0], ::testing::StartsWith("flbanner: area 1: the list began with a header "
                                                "box of 6 lines and the settings remove " +
                                                std::string(headerLines) + " header line"));
    EXPECT_THAT(lines[0], HasSubstr("set the header lines to 6 in flbanner.cfg"));
  }
}

TEST(SysopLines, TheSummaryComesOnlyWhenAskedFor) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "6", .lastArea = "3"});
  bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2"), ordinaryArea("Three", "A3")});
  const std::string oldHeader = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n";
  bbs.write("c/A1/SFFILES.BBS", oldHeader + "FILE.ZIP\r\n");
  bbs.write("c/A2/SFFILES.BBS", oldHeader + "FILE.ZIP\r\n");
  bbs.write("c/A3/SFFILES.BBS", oldHeader + "FILE.ZIP\r\n");
  ASSERT_EQ(bbs.run().standardError, "");
  // Area 1 with an old header again, area 2 with a new upload (its count alone changes),
  // area 3 as the last run left it.
  bbs.write("c/A1/SFFILES.BBS", oldHeader + "FILE.ZIP\r\n");
  bbs.write("c/A2/SFFILES.BBS", bbs.read("c/A2/SFFILES.BBS") + "NEW.ZIP\r\n");
  std::vector<std::string> environment = bbs.environment();
  environment.push_back("FLBANNER_SUMMARY=1");
  const auto run = testing::runFlbanner(bbs.path(), {"XQJ"}, environment);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standardError,
            "flbanner: 3 areas done: 1 list rewritten, 1 rewritten in their header alone, 1 left "
            "as they were, 0 missing or refused\n");
  // Off, or set to 0: nothing.
  environment.back() = "FLBANNER_SUMMARY=0";
  EXPECT_EQ(testing::runFlbanner(bbs.path(), {"XQJ"}, environment).standardError, "");
  // A run stopped at a missing list says so too.
  std::filesystem::remove(bbs.path() / "c/A3/SFFILES.BBS");
  environment.back() = "FLBANNER_SUMMARY=1";
  const auto stopped = testing::runFlbanner(bbs.path(), {"XQJ"}, environment);
  EXPECT_EQ(stopped.status, 1);
  EXPECT_THAT(stopped.standardError,
              HasSubstr("cannot be opened: file not found\nflbanner: 2 areas done: 0 lists "
                        "rewritten, 0 rewritten in their header alone, 2 left as they were, 1 "
                        "missing or refused\n"));
}

}  // namespace
}  // namespace flbanner
