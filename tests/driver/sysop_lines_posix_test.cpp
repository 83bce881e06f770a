// What a run with no terminal says on standard error, where the screen it shows and the key it
// would wait for reach no one (cron mails the lines, the journal keeps them).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/run_notes.h"
#include "support/bbs_folder.h"
#include "support/other_user_posix.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::ordinaryArea;

// The lines of standard error, in order.
// The program's lines, without those a coverage build's counters add when a run as another user
// may not write them ("profiling:…").
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    if (!line.starts_with("profiling:")) lines.push_back(line);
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

// Small lists wait to be written together, but a run that stops at an area has written every
// list before it, as the DOS program had, whatever stops it: a missing list, a list that cannot
// be written over (found as the waiting lists are checked), the end of the area file. The list
// it stops at is left as it was.
TEST(SysopLines, TheListsBeforeAStopAreWrittenAndTheOneItStopsAtIsNot) {
  struct Case {
    const char* what;
    std::function<void(const BbsFolder&)> stopAtThree;
    int status;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"a missing list",
       [](const BbsFolder& bbs) { std::filesystem::remove(bbs.path() / "c/A3/SFFILES.BBS"); }, 1,
       "area 3: its list"},
      {"a read-only list",
       [](const BbsFolder& bbs) {
         std::filesystem::permissions(bbs.path() / "c/A3/SFFILES.BBS",
                                      std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       },
       5, "the run stops at area 3: areas 1 to 2 were done, area 3 was not"},
      {"the end of the area file",
       [](const BbsFolder& bbs) {
         bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
       },
       100, "areas 1 to 2 were done, area 3 was not"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    bbs.settings({.lastArea = "3"});
    bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2"), ordinaryArea("Three", "A3")});
    for (const char* list : {"c/A1/SFFILES.BBS", "c/A2/SFFILES.BBS", "c/A3/SFFILES.BBS"}) {
      bbs.write(list, "old\r\nfile\r\n");
    }
    c.stopAtThree(bbs);
    const auto run = bbs.run();
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.standardError, HasSubstr(c.line));
    EXPECT_EQ(bbs.read("c/A1/SFFILES.BBS"), testing::headerBytes("BBS", "One", 1, 1) + "file\r\n");
    EXPECT_EQ(bbs.read("c/A2/SFFILES.BBS"), testing::headerBytes("BBS", "Two", 2, 1) + "file\r\n");
    if (bbs.exists("c/A3/SFFILES.BBS")) {
      EXPECT_EQ(bbs.read("c/A3/SFFILES.BBS"), "old\r\nfile\r\n");
    }
    EXPECT_FALSE(bbs.exists("FLBANNER.RUN"));
  }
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
       "flbanner: the run stops at area 2 with no terminal for the problem screen: area 1 was "
       "done, area 2 was not (run flbanner again once the list is there)"},
      {"a list that is a folder",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         std::filesystem::remove(bbs.path() / "c/A2/SFFILES.BBS");
         std::filesystem::create_directory(bbs.path() / "c/A2/SFFILES.BBS");
       },
       1, "flbanner: area 2", "flbanner: the run stops at area 2 with no terminal"},
      {"settings saved with LF line ends",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         bbs.write("flbanner.cfg", "1\n2\n1\nBBS\ny\n");
       },
       106,
       "flbanner: flbanner.cfg ({}/flbanner.cfg) holds a malformed number; DOS text files need "
       "CR LF line ends",
       "flbanner: malformed number in flbanner.cfg"},
      {"a settings file cut short before the BBS's name",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         bbs.write("flbanner.cfg", "6\r\n1\r\n");
       },
       1,
       "flbanner: flbanner.cfg ({}/flbanner.cfg) ends after line 2 of 5: it gives no first area "
       "and no BBS name; nothing was done",
       ""},
      {"an empty settings file",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         bbs.write("flbanner.cfg", "");
       },
       1,
       "flbanner: flbanner.cfg ({}/flbanner.cfg) is empty: it gives no header lines, no last "
       "area, no first area and no BBS name; nothing was done",
       ""},
      {"header lines below 1",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         bbs.settings({.headerLines = "-3", .lastArea = "2"});
       },
       0,
       "flbanner: flbanner.cfg sets the header lines to -3: below 1, one line is removed from "
       "each list all the same",
       ""},
      {"a first area below 1",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         bbs.settings({.lastArea = "0", .firstArea = "-1"});
       },
       0,
       "flbanner: flbanner.cfg sets the first area to -1: the records are read from area 1 on, "
       "but each header names an area 2 below its own (set the first area to 1 or more)",
       ""},
      {"a last area past the end of the area file",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         bbs.settings({.lastArea = "4"});
       },
       100, "flbanner: short record in SFFAREA.DAT",
       "flbanner: SFFAREA.DAT holds 2 area records and the range of flbanner.cfg goes on to area "
       "4: areas 1 to 2 were done, areas 3 to 4 were not (set the last area to 2 or less)"},
      {"a read-only list",
       [](const BbsFolder& bbs) {
         twoAreas(bbs);
         std::filesystem::permissions(bbs.path() / "c/A2/SFFILES.BBS",
                                      std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       },
       5,
       "flbanner: cannot write over read-only C:\\A2\\sffiles.bbs ({}/c/A2/SFFILES.BBS): access "
       "denied",
       "flbanner: the run stops at area 2: area 1 was done, area 2 was not (the user flbanner "
       "runs as must be able to write the list and its folder)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    c.prepare(bbs);
    const auto run = bbs.run();
    EXPECT_EQ(run.status, c.status);
    const std::vector<std::string> lines = linesOf(run.standardError);
    ASSERT_FALSE(lines.empty());
    const auto inBbs = [&bbs](std::string line) {
      if (const auto at = line.find("{}"); at != std::string::npos) {
        line.replace(at, 2, bbs.path().string());
      }
      return line;
    };
    EXPECT_THAT(lines[0], ::testing::StartsWith(inBbs(c.firstLine))) << run.standardError;
    if (!c.nextLine.empty()) {
      ASSERT_GE(lines.size(), 2u) << run.standardError;
      EXPECT_THAT(lines[1], ::testing::StartsWith(inBbs(c.nextLine))) << run.standardError;
    } else {
      EXPECT_EQ(lines.size(), 1u) << run.standardError;
    }
    // Where the first area was done, its list holds its new header; where nothing was done,
    // its old text.
    if (bbs.exists("c/A1/SFFILES.BBS") && c.status == 1) {
      if (c.firstLine.find("nothing was done") != std::string::npos) {
        EXPECT_EQ(bbs.read("c/A1/SFFILES.BBS"), "old\r\nfile\r\n");
      } else {
        EXPECT_THAT(bbs.read("c/A1/SFFILES.BBS"), HasSubstr("File Area # 1 "));
      }
    }
  }
}

// What stands at the run file's name and is not the run's own is named with its folder: a
// nightly job's line must say which BBS it means.
TEST(SysopLines, ARunFileThatIsNotTheRunsOwnIsNamedWithItsFolder) {
  BbsFolder bbs;
  twoAreas(bbs);
  std::filesystem::create_directory(bbs.path() / "FLBANNER.RUN");
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.standardError,
              ::testing::StartsWith("flbanner: FLBANNER.RUN in " + bbs.path().string() +
                                    " is not flbanner's own: it is a folder of "));
  EXPECT_EQ(bbs.read("c/A1/SFFILES.BBS"), "old\r\nfile\r\n");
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

// A settings file the user running flbanner may not read is a matter of its permissions, not of
// answering the questions.
TEST(SysopLines, AnUnreadableSettingsFileNamesThePermission) {
  BbsFolder bbs;
  twoAreas(bbs);
  std::filesystem::permissions(bbs.path() / "flbanner.cfg", std::filesystem::perms::none);
  const auto run = testing::runFlbanner(bbs.path(), {"XQJ"}, bbs.environment(),
                                        testing::handToOtherUserIfRoot(bbs.path()));
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(linesOf(run.standardError),
              ::testing::ElementsAre(
                  "flbanner: flbanner.cfg in " + bbs.path().string() +
                      " cannot be opened: access denied (the user flbanner runs as needs "
                      "permission to read it, and it must be a file: see its owner and mode)",
                  ::testing::StartsWith("flbanner: no keyboard: the settings questionnaire")));
}

// A small tmpfs as drive C:, so that the disk fills for real: the line after the failure says
// whether a list is left cut off, and what to do.
TEST(SysopLines, AFullDiskSaysWhetherAListIsCutOff) {
  struct Case {
    const char* what;
    const char* size;  // of the tmpfs
    std::string advice;
  };
  const std::vector<Case> cases = {
      {"no room for the work file", "8k",
       "flbanner: the run stops at area 1: no area was done, area 1 was not; no list is left "
       "cut off: free space and run flbanner again"},
      {"no room for the list to grow", "20k",
       "flbanner: the run stops at area 1: no area was done, area 1 was not; the list of area 1 "
       "may be left cut off: free space and run flbanner again, and the interrupted copy back "
       "will be finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    const std::string drive = (bbs.path() / "c").string();
    std::filesystem::create_directories(drive);
    if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, (std::string("size=") + c.size).c_str()) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "); the full-disk test needs root";
    }
    // The old list fills two pages and the new text three: both fit side by side in five
    // pages, but not in two.
    std::string oldList = "old\r\n";
    while (oldList.size() < 8000) oldList += "FILE.ZIP  a file of the full disk\r\n";
    bbs.settings({.bbsName = std::string(60, 'B')});
    bbs.areas({ordinaryArea(std::string(40, 'S'), "FILES")});
    bbs.write("c/FILES/SFFILES.BBS", oldList);
    const auto run = bbs.run();
    ::umount(drive.c_str());
    EXPECT_EQ(run.status, 101);
    const std::vector<std::string> lines = linesOf(run.standardError);
    ASSERT_EQ(lines.size(), 2u) << run.standardError;
    EXPECT_THAT(lines[0], HasSubstr("disk write error (disk full?)"));
    EXPECT_EQ(lines[1], c.advice);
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
            "as they were, 0 missing or refused, 0 kept open or written by another program\n");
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
                        "missing or refused, 0 kept open or written by another program\n"));
}

// The sample maker answers --help with its usage and writes no sample into a folder named so; a
// word that looks like an option is no folder either.
TEST(SysopLines, TheSampleMakerAnswersHelp) {
  testing::TempFolder folder;
  const std::string maker = FLBANNER_SAMPLE_MAKER;
  const std::string in = "cd '" + folder.path().string() + "' && '" + maker + "' ";
  EXPECT_EQ(std::system((in + "--help >usage.txt").c_str()), 0);
  EXPECT_THAT(folder.read("usage.txt"), ::testing::StartsWith("usage: make_sample_bbs FOLDER\n"));
  EXPECT_NE(std::system((in + "--hlep 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(folder.exists("--help"));
  EXPECT_FALSE(folder.exists("--hlep"));
}

// A list another program kept busy is counted apart from the missing and refused ones.
TEST(SysopLines, TheSummaryCountsEachOutcomeApart) {
  struct Case {
    RewriteResult result;
    int RunTally::*counted;
    bool done;
  };
  const Case cases[] = {
      {RewriteResult::rewritten, &RunTally::rewritten, true},
      {RewriteResult::headerRewritten, &RunTally::headerRewritten, true},
      {RewriteResult::unchanged, &RunTally::unchanged, true},
      {RewriteResult::listUnavailable, &RunTally::refused, false},
      {RewriteResult::listKeptChanging, &RunTally::keptBusy, false},
  };
  for (const Case& c : cases) {
    RunTally tally;
    tally.count(c.result);
    EXPECT_EQ(tally.*c.counted, 1) << static_cast<int>(c.result);
    EXPECT_EQ(tally.areasDone, c.done ? 1 : 0) << static_cast<int>(c.result);
    EXPECT_EQ(
        tally.rewritten + tally.headerRewritten + tally.unchanged + tally.refused + tally.keptBusy,
        1)
        << static_cast<int>(c.result);
  }
}

}  // namespace
}  // namespace flbanner
