// A list is never lost: kills at any moment and a full disk are finished by the next run, the
// syncs come in the order that survives a power cut, hostile entries at the work file's name
// are never followed or emptied, and only one run works in a folder at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "areas/copy_back.h"
#include "dos/content_hash.h"
#include "dos/io_failure.h"
#include "dos/run_file.h"
#include "support/bbs_folder.h"
#include "support/read_lease_posix.h"
#include "support/system_calls.h"
#include "support/traced_run.h"
#include "support/wait_until.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using ::testing::HasSubstr;
using testing::headerBytes;
using testing::ordinaryArea;
using testing::TracedCall;

std::string areaName(int area) { return "A" + std::to_string(area); }
std::string listOf(int area) { return "c/" + areaName(area) + "/SFFILES.BBS"; }
std::string workOf(int area) { return "c/" + areaName(area) + "/BSFFILES.BBS"; }

// SIGKILL after each step of the run on its files in turn, each killed run followed by a rerun:
// every list ends up with its header and every one of its file lines, and the rerun finishes a
// copy back exactly when the kill cut one off. Six header lines, old and new, so that a list
// holds the same text whether the killed run reached it or not; the old ones longer than the
// box, so that a list written over but not yet cut holds a tail of its old text.
TEST(Kills, EveryListKeepsAllItsFileLinesAfterTheNextRun) {
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kAreas = 2;
  constexpr int kLines = 3000;  // about 100 KB a list, copied to its work file in two writes
  const std::string lines = fileLines(kLines);
  std::string oldList;
  for (int line = 0; line < 6; ++line) oldList += std::string(200, '=') + "\r\n";
  oldList += lines;
  BbsFolder bbs;
  std::vector<AreaRecord> records;
  for (int a = 1; a <= kAreas; ++a)
    records.push_back(ordinaryArea("Area " + std::to_string(a), areaName(a)));
  bbs.areas(records);
  const auto resetLists = [&] {
    for (int a = 1; a <= kAreas; ++a) {
      bbs.write(listOf(a), oldList);
      std::filesystem::remove(bbs.path() / workOf(a));
    }
  };

  for (const char* removeBackups : {"y", "N"}) {
    SCOPED_TRACE(std::string("remove backups ") + removeBackups);
    bbs.settings(
        {.headerLines = "6", .lastArea = std::to_string(kAreas), .removeBackups = removeBackups});
    resetLists();
    const auto steps =
        testing::traceRun(bbs.path(), {"XQJ"}, bbs.environment(), testing::kFileSteps);
    ASSERT_FALSE(steps.empty());
    bool recorded = false;  // the run file holds a copy back's record as the kill comes
    int cutOff = 0;
    for (const TracedCall& step : steps) {
      SCOPED_TRACE(step.line);
      if (step.name == "pwrite64" && step.touches(kRunFileName)) {
        recorded = step.touches("FLBRUN03");  // a record, else the cleared slot
      }
      resetLists();
      ASSERT_EQ(testing::runSignalledAfter(bbs.path(), {"XQJ"}, bbs.environment(), step, SIGKILL),
                128 + SIGKILL);
      const auto rerun = bbs.run();
      ASSERT_EQ(rerun.status, 0) << rerun.standardError;
      // A record over a list the kill left untouched, or finished, settles without a word.
      const bool finishedOne =
          rerun.standardError.find("finished the interrupted copy back") != std::string::npos;
      EXPECT_TRUE(recorded || !finishedOne) << rerun.standardError;
      for (int a = 1; a <= kAreas; ++a) {
        ASSERT_EQ(bbs.read(listOf(a)),
                  headerBytes("BBS", "Area " + std::to_string(a), a, kLines) + lines)
            << "area " << a;
      }
      EXPECT_FALSE(bbs.exists(kRunFileName));
      if (finishedOne) ++cutOff;
    }
    EXPECT_GT(cutOff, 0) << "no kill landed in a copy back";
  }
}

// A small tmpfs as drive C:, so that the disk fills for real during the copy back.
class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bbs_.path() / "c");
    if (::mount("tmpfs", drive().c_str(), "tmpfs", 0, "size=20k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "); the full-disk test needs root";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount(drive().c_str());
  }
  std::string drive() const { return (bbs_.path() / "c").string(); }
  void makeRoom() const {
    ASSERT_EQ(::mount("tmpfs", drive().c_str(), "tmpfs", MS_REMOUNT, "size=1m"), 0)
        << std::strerror(errno);
  }

  // The old list fills two pages and the new text three: both fit side by side in five pages,
  // but the list cannot grow to three pages while the work file holds its three.
  void fillTheDisk() {
    oldList_ = "old\r\n";
    while (oldList_.size() < 8000) oldList_ += "FILE.ZIP  a file of the full disk\r\n";
    bbs_.settings({.bbsName = std::string(60, 'B')});
    bbs_.areas({ordinaryArea(std::string(40, 'S'), "FILES")});
    bbs_.write("c/FILES/SFFILES.BBS", oldList_);
    newText_ = headerBytes(std::string(60, 'B'), std::string(40, 'S'), 1,
                           std::count(oldList_.begin(), oldList_.end(), '\n') - 1) +
               oldList_.substr(5);
    ASSERT_GT(newText_.size(), 8192u);
    const auto run = bbs_.run();
    ASSERT_EQ(run.status, 101);
    EXPECT_THAT(run.standardOutput, ::testing::StartsWith("Runtime error 101 at "));
    EXPECT_THAT(run.standardError, HasSubstr("cannot write C:\\FILES\\sffiles.bbs"));
    EXPECT_EQ(bbs_.read("c/FILES/BSFFILES.BBS"), newText_);
    const std::string list = bbs_.read("c/FILES/SFFILES.BBS");
    EXPECT_LT(list.size(), newText_.size());
    EXPECT_EQ(list, newText_.substr(0, list.size()));
    // The next run is told to take six header lines, as after any earlier run.
    bbs_.settings({.headerLines = "6", .bbsName = std::string(60, 'B')});
  }

  BbsFolder bbs_;
  bool mounted_ = false;
  std::string oldList_;
  std::string newText_;
};

TEST_F(FullDiskTest, TheNextRunWithRoomFinishesTheCopyBack) {
  fillTheDisk();
  makeRoom();
  const auto rerun = bbs_.run();
  EXPECT_EQ(rerun.status, 0) << rerun.standardError;
  EXPECT_THAT(rerun.standardError,
              HasSubstr("finished the interrupted copy back of C:\\FILES\\sffiles.bbs"));
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), newText_);
  EXPECT_FALSE(bbs_.exists("c/FILES/BSFFILES.BBS"));
  EXPECT_FALSE(bbs_.exists(kRunFileName));
}

TEST_F(FullDiskTest, AStillFullDiskKeepsTheRecordForTheRunAfter) {
  fillTheDisk();
  const auto again = bbs_.run();
  EXPECT_EQ(again.status, 101);
  EXPECT_TRUE(bbs_.exists(kRunFileName));
  EXPECT_EQ(bbs_.read("c/FILES/BSFFILES.BBS"), newText_);
  makeRoom();
  EXPECT_EQ(bbs_.run().status, 0);
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), newText_);
}

// The list is small enough for its record to hold its whole new text: the work file is not
// needed to finish the copy back.
TEST_F(FullDiskTest, AWorkFileRemovedSinceIsNotNeededWhenTheRecordHoldsTheText) {
  fillTheDisk();
  makeRoom();
  std::filesystem::remove(bbs_.path() / "c/FILES/BSFFILES.BBS");
  const auto rerun = bbs_.run();
  EXPECT_EQ(rerun.status, 0);
  EXPECT_THAT(rerun.standardError, HasSubstr("finished the interrupted copy back"));
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), newText_);
  EXPECT_FALSE(bbs_.exists(kRunFileName));
}

// The order of the system calls that makes a power cut at any moment safe, read from a trace:
// the work file's text, then the record, reach the disk before the first byte of the list is
// written over, and the list's new text before the record is cleared and the work file goes.
TEST(PowerCutOrder, TheWorkFileAndTheRecordAreOnTheDiskBeforeTheListIsWrittenOver) {
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  BbsFolder bbs;
  bbs.settings({.lastArea = "2"});
  bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
  // A small list, whose record holds its whole new text, and one too big for that.
  bbs.write(listOf(1), "old\r\n" + fileLines(100));
  bbs.write(listOf(2), "old\r\n" + fileLines(3000));
  const auto calls =
      testing::traceRun(bbs.path(), {"XQJ"}, bbs.environment(),
                        "write,copy_file_range,fdatasync,fsync,ftruncate,pwrite64,unlink,unlinkat");
  ASSERT_FALSE(calls.empty());
  const std::string bbsFolder = bbs.path().string() + ">";
  std::vector<std::string> events;
  for (const TracedCall& call : calls) {
    std::string event = call.name;
    if (event == "unlinkat") event = "unlink";  // by path, or at the folder the name was found in
    if (event == "copy_file_range" ||
        (event == "pwrite64" && !call.touches("BSFFILES.BBS") && call.touches("SFFILES.BBS"))) {
      event = "copy to list";  // in the kernel, or through a buffer where it cannot
    } else if (call.touches(kRunFileName)) {
      event += " run";
      if (event == "pwrite64 run") event += call.touches("FLBRUN03") ? " record" : " clear";
    } else if (call.touches("BSFFILES.BBS")) {
      event += " work";
    } else if (call.touches("SFFILES.BBS")) {
      event += " list";
    } else if (event == "fsync" && call.touches("/c/A2>")) {
      event += " work folder";
    } else if (event == "fsync" && call.touches(bbsFolder)) {
      event += " bbs folder";
    } else {
      continue;  // not one of the files
    }
    if (event == "pwrite64 work") continue;  // the area line, written again in place
    if (!events.empty() && events.back() == event) continue;  // a run of writes is one step
    events.push_back(event);
  }
  const std::vector<std::string> expected = {
      // The small list: its record holds the text, so the work file need not be on the disk;
      // the run file's name is, before the first record is relied on.
      "write work", "pwrite64 run record", "fdatasync run", "fsync bbs folder", "copy to list",
      "ftruncate list", "fdatasync list", "pwrite64 run clear", "unlink work",
      // The big one: the work file's text and its name first.
      "write work", "fdatasync work", "fsync work folder", "pwrite64 run record", "fdatasync run",
      "copy to list", "ftruncate list", "fdatasync list", "pwrite64 run clear", "unlink work",
      "fdatasync run",  // the empty slot, before the run file goes
      "unlink run"};
  EXPECT_EQ(events, expected);
}

// What may stand at the work file's name: never followed, never emptied.
TEST(HostileWorkFiles, NothingButTheEntryIsEverTouched) {
  struct Case {
    const char* what;
    std::function<void(const BbsFolder&)> plant;
    int status;
  };
  const std::string list = "old\r\n" + fileLines(5);
  const std::string outside = "a file outside the BBS\r\n";
  const auto symlinkTo = [](std::string target) {
    return [target](const BbsFolder& bbs) {
      ASSERT_EQ(::symlink(target.c_str(), (bbs.path() / workOf(1)).c_str()), 0);
    };
  };
  const auto hardLinkTo = [](std::string target) {
    return [target](const BbsFolder& bbs) {
      ASSERT_EQ(::link((bbs.path() / target).c_str(), (bbs.path() / workOf(1)).c_str()), 0);
    };
  };
  const Case cases[] = {
      {"symbolic link to the list", symlinkTo("SFFILES.BBS"), 0},
      {"symbolic link outside", symlinkTo("../../outside.txt"), 0},
      {"symbolic link to /dev/null", symlinkTo("/dev/null"), 0},
      {"dangling symbolic link", symlinkTo("../nowhere/X"), 0},
      {"hard link to the list", hardLinkTo(listOf(1)), 0},
      {"hard link outside", hardLinkTo("outside.txt"), 0},
      {"FIFO", [](const BbsFolder& bbs) { ::mkfifo((bbs.path() / workOf(1)).c_str(), 0644); }, 0},
      // DOS's create answers a folder at the name as a missing file.
      {"folder",
       [](const BbsFolder& bbs) { std::filesystem::create_directory(bbs.path() / workOf(1)); }, 2},
      {"the list a link to the work file",
       [&](const BbsFolder& bbs) {
         std::filesystem::rename(bbs.path() / listOf(1), bbs.path() / workOf(1));
         ::symlink("BSFFILES.BBS", (bbs.path() / listOf(1)).c_str());
       },
       1},
  };
  for (const Case& c : cases) {
    for (const char* remove : {"y", "N"}) {
      SCOPED_TRACE(std::string(c.what) + ", remove " + remove);
      BbsFolder bbs;
      bbs.settings({.removeBackups = remove});
      bbs.areas({ordinaryArea("S", areaName(1))});
      bbs.write(listOf(1), list);
      bbs.write("outside.txt", outside);
      c.plant(bbs);
      const auto run = bbs.run();
      EXPECT_EQ(run.status, c.status) << run.standardError;
      EXPECT_EQ(bbs.read("outside.txt"), outside);
      const std::string expected =
          c.status == 0 ? headerBytes("BBS", "S", 1, 5) + fileLines(5) : list;
      EXPECT_EQ(bbs.read(listOf(1)), expected);
      if (c.status == 0 && std::string(remove) == "N") {
        struct stat work;
        ASSERT_EQ(::lstat((bbs.path() / workOf(1)).c_str(), &work), 0);
        ASSERT_TRUE(S_ISREG(work.st_mode) && work.st_nlink == 1);
        EXPECT_EQ(bbs.read(workOf(1)), expected);
      }
      if (c.status == 1) {
        EXPECT_THAT(run.standardError, HasSubstr("refused"));
      }
    }
  }
}

// A second run in the same folder ends at once; a killed run leaves no stale lock.
TEST(OneRunAtATime, ASecondRunEndsAtOnceAndAKilledOneLeavesNoLock) {
  BbsFolder bbs;
  bbs.settings({.lastArea = "2"});
  bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
  bbs.write(listOf(2), "old\r\nfile\r\n");
  bbs.write(listOf(1), "old\r\nfile\r\n");
  testing::ReadLease lease(bbs.path() / listOf(1));  // the first run waits here
  if (!lease.held()) GTEST_SKIP() << "this kernel grants no lease here";
  testing::RunningProgram first(bbs.path(), {"XQJ"}, bbs.environment());
  // Blocked in the open of the first list, the run holds its lock.
  ASSERT_TRUE(testing::waitUntil([&] { return testing::isOpening(first.pid(), listOf(1)); }));
  const std::string settings = bbs.read("flbanner.cfg");
  const auto second = bbs.run();
  EXPECT_EQ(second.status, 1);
  EXPECT_THAT(second.standardError, HasSubstr("another run is working in this folder"));
  EXPECT_EQ(bbs.read(listOf(2)), "old\r\nfile\r\n");
  EXPECT_EQ(bbs.read("flbanner.cfg"), settings);
  EXPECT_TRUE(bbs.exists(kRunFileName));  // still the first run's

  first.signal(SIGKILL);
  first.wait();
  lease.release();
  const auto third = bbs.run();
  EXPECT_EQ(third.status, 0) << third.standardError;
  EXPECT_EQ(bbs.read(listOf(2)), headerBytes("BBS", "Two", 2, 1) + "file\r\n");
}

}  // namespace
}  // namespace flbanner

namespace flbanner {
namespace {

// Puts `record` in the run file of `folder`, as a run does before it writes over a list.
void leaveRunRecord(const std::filesystem::path& folder, const std::string& record) {
  const pid_t child = ::fork();
  if (child == 0) {
    RunFile runFile;
    std::string why;
    if (::chdir(folder.c_str()) != 0 || runFile.claim(why) != RunClaim::claimed) std::_Exit(1);
    runFile.write(record);
    std::_Exit(takeIoFailure());  // the lock dies with the process; the record stays
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::uint64_t inodeOf(const std::filesystem::path& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

// A copy back of area 1 cut off half way: the list half written, the work file whole, and the
// record of it, with the whole text in the record (journalled) or the work file's tail hashed.
struct CutOffCopyBack {
  std::string newText;
  CopyBackRecord record;
};

// Two areas, a run over area 2 alone, work files kept: what is left of area 1 is the record's.
void twoAreasRunOverTheSecond(BbsFolder& bbs) {
  bbs.settings({.headerLines = "6", .lastArea = "2", .firstArea = "2", .removeBackups = "N"});
  bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
  bbs.write(listOf(2), "old\r\n");
}

CutOffCopyBack cutOffCopyBack(BbsFolder& bbs, bool journalled) {
  CutOffCopyBack out;
  const std::string header = headerBytes("BBS", "One", 1, 20);
  out.newText = header + fileLines(20);
  bbs.write(workOf(1), out.newText);
  bbs.write(listOf(1), out.newText.substr(0, out.newText.size() / 2) + "old tail\r\n");
  out.record = {"C:\\A1\\sffiles.bbs",
                "C:\\A1\\bsffiles.bbs",
                inodeOf(bbs.path() / listOf(1)),
                journalled ? out.newText : header,
                journalled ? 0 : out.newText.size() - header.size(),
                journalled ? 0 : ContentHash::of(out.newText.substr(header.size())),
                false,
                std::nullopt,
                std::nullopt,
                std::nullopt,
                0};
  return out;
}

// What the next run makes of a record left by a copy back cut off in area 1, in a run over
// area 2 alone: each record gives its own outcome, and only the record is trusted.
TEST(Recovery, EachKindOfRecordGivesItsOwnOutcome) {
  struct Case {
    const char* what;
    bool journalled;
    std::function<void(BbsFolder&, CopyBackRecord&, std::string& slot)> change;
    int status;
    const char* notice;
    bool listFinished;
    bool workKept;
    bool recordKept;
  };
  const auto nothing = [](BbsFolder&, CopyBackRecord&, std::string&) {};
  const auto keepAside = [](BbsFolder& bbs, const std::string& name) {
    // The old file kept aside, so that the one written in its place is another file.
    const std::string text = bbs.read(name);
    std::filesystem::rename(bbs.path() / name, bbs.path() / "c/A1/OLD.BBS");
    bbs.write(name, text);
  };
  const char* const kFinished = "finished the interrupted copy back of C:\\A1\\sffiles.bbs";
  const char* const kChanged = "its work file has changed since; the list was left as it is";
  const char* const kNotTheList = "the list is no longer the file that was being rewritten";
  // A list whose header alone was being written over (the count of last night's list), cut
  // off halfway through the header: the record holds the header and the list's size.
  const auto headerOnly = [](BbsFolder& bbs, CopyBackRecord& record, std::string& slot,
                             long long sizeChange) {
    const std::string header = headerBytes("BBS", "One", 1, 20);
    const std::string lastNight = headerBytes("BBS", "One", 1, 19);
    const std::size_t half = header.size() / 2;
    std::string list = header.substr(0, half) + lastNight.substr(half) + fileLines(20);
    record.head = header;
    record.tailSize = record.tailHash = 0;
    record.sizeKept = list.size();
    if (sizeChange < 0) list.resize(list.size() - 10);
    if (sizeChange > 0) list += fileLines(1);
    bbs.write(listOf(1), list);
    std::filesystem::remove(bbs.path() / workOf(1));
    slot = encodeCopyBackRecord(record);
  };
  const Case cases[] = {
      {"a record of a header written over in place", false,
       [&](BbsFolder& bbs, CopyBackRecord& record, std::string& slot) {
         headerOnly(bbs, record, slot, 0);
       },
       0, kFinished, true, false, false},
      {"a header written over in place, the list shorter since", false,
       [&](BbsFolder& bbs, CopyBackRecord& record, std::string& slot) {
         headerOnly(bbs, record, slot, -1);
       },
       0, "the list has changed since; the list was left as it is", false, false, false},
      {"a header written over in place, the list longer since", false,
       [&](BbsFolder& bbs, CopyBackRecord& record, std::string& slot) {
         headerOnly(bbs, record, slot, 1);
       },
       0, "the list has changed since; the list was left as it is", false, false, false},
      {"a whole record", false, nothing, 0, kFinished, true, true, false},
      {"a journalled record", true, nothing, 0, kFinished, true, true, false},
      {"a record that removes the work file", false,
       [](BbsFolder&, CopyBackRecord& record, std::string&) { record.removeWork = true; }, 0,
       kFinished, true, false, false},
      {"a journalled record without its work file", true,
       [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
         std::filesystem::remove(bbs.path() / workOf(1));
       },
       0, kFinished, true, false, false},
      {"a work file copied to another file: the same text", false,
       [&](BbsFolder& bbs, CopyBackRecord&, std::string&) { keepAside(bbs, workOf(1)); }, 0,
       kFinished, true, true, false},
      {"a work file of another size", false,
       [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
         std::filesystem::resize_file(bbs.path() / workOf(1), 100);
       },
       0, kChanged, false, true, false},
      {"a work file of the same size with another text", false,
       [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
         std::string text = bbs.read(workOf(1));
         text[text.size() - 5] = 'X';
         bbs.write(workOf(1), text);
       },
       0, kChanged, false, true, false},
      {"a work file gone", false,
       [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
         std::filesystem::remove(bbs.path() / workOf(1));
       },
       0, "its work file is gone; the list was left as it is", false, false, false},
      {"a list replaced since", false,
       [&](BbsFolder& bbs, CopyBackRecord&, std::string&) { keepAside(bbs, listOf(1)); }, 1,
       kNotTheList, false, true, true},
      {"a list gone", true,
       [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
         std::filesystem::remove(bbs.path() / listOf(1));
       },
       1, kNotTheList, false, true, true},
      {"a record this version cannot read", false,
       [](BbsFolder&, CopyBackRecord&, std::string& slot) { slot = "3:new;kind of record;"; }, 1,
       "its record is one this version cannot read", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    twoAreasRunOverTheSecond(bbs);
    CutOffCopyBack cutOff = cutOffCopyBack(bbs, c.journalled);
    const std::string listBefore = bbs.exists(listOf(1)) ? bbs.read(listOf(1)) : "";
    std::string slot;
    c.change(bbs, cutOff.record, slot);
    leaveRunRecord(bbs.path(), slot.empty() ? encodeCopyBackRecord(cutOff.record) : slot);

    const auto rerun = bbs.run();
    EXPECT_EQ(rerun.status, c.status) << rerun.standardError;
    EXPECT_THAT(rerun.standardError, HasSubstr(c.notice));
    if (bbs.exists(listOf(1))) {
      EXPECT_EQ(bbs.read(listOf(1)) == cutOff.newText, c.listFinished);
    }
    EXPECT_EQ(bbs.exists(workOf(1)), c.workKept);
    EXPECT_EQ(bbs.exists(kRunFileName), c.recordKept);
    // A run stopped to keep a record touches no list.
    if (c.recordKept) {
      EXPECT_EQ(bbs.read(listOf(2)), "old\r\n");
    }
  }
}

// The record names its files by their DOS names, found again through the drive table of the
// run that reads it: the copy back is finished whatever host path leads to the drive now.
TEST(Recovery, ARecordFollowsTheDriveNamedAnotherWayAndTheTreeMoved) {
  struct Case {
    const char* what;
    // Gives the BBS folder to run in and the drive variable, after changing what it must.
    std::function<std::pair<std::filesystem::path, std::string>(const BbsFolder&)> rename;
  };
  const Case cases[] = {
      {"the drive named by a relative path",
       [](const BbsFolder& bbs) { return std::make_pair(bbs.path(), std::string("c")); }},
      {"the drive named through a symbolic link",
       [](const BbsFolder& bbs) {
         std::filesystem::create_directory_symlink(bbs.path() / "c", bbs.path() / "drive");
         return std::make_pair(bbs.path(), (bbs.path() / "drive").string());
       }},
      {"the whole tree moved",
       [](const BbsFolder& bbs) {
         std::filesystem::path moved = bbs.path().string() + "-moved";
         std::filesystem::rename(bbs.path(), moved);
         return std::make_pair(moved, (moved / "c").string());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    twoAreasRunOverTheSecond(bbs);
    const CutOffCopyBack cutOff = cutOffCopyBack(bbs, false);
    leaveRunRecord(bbs.path(), encodeCopyBackRecord(cutOff.record));
    const auto [folder, drive] = c.rename(bbs);
    const auto rerun = testing::runFlbanner(folder, {"XQJ"}, {"FLBANNER_DRIVE_C=" + drive});
    EXPECT_EQ(rerun.status, 0) << rerun.standardError;
    EXPECT_THAT(rerun.standardError, HasSubstr("finished the interrupted copy back"));
    EXPECT_TRUE(testing::readFile(folder / listOf(1)) == cutOff.newText);
    if (folder != bbs.path()) std::filesystem::rename(folder, bbs.path());
  }
}

// A record left behind when its clear did not reach the disk (a power cut on a disk without a
// journal), after the area was done: the work file at its name is another text of the same size
// (or the next area's work file, whose inode it shares). The hash tells them apart, and the list,
// whole, is left as it is.
TEST(Recovery, AStaleRecordNeverCopiesAnotherTextIn) {
  for (const bool sharedInode : {false, true}) {
    SCOPED_TRACE(sharedInode ? "the next area's work file" : "another text of the same size");
    BbsFolder bbs;
    twoAreasRunOverTheSecond(bbs);
    const CutOffCopyBack cutOff = cutOffCopyBack(bbs, false);
    bbs.write(listOf(1), cutOff.newText);  // the copy back had finished
    std::string other = cutOff.newText;
    other.replace(other.size() - 30, 10, "XXXXXXXXXX");
    if (sharedInode) {
      bbs.write(workOf(2), other);
      std::filesystem::remove(bbs.path() / workOf(1));
      std::filesystem::create_hard_link(bbs.path() / workOf(2), bbs.path() / workOf(1));
    } else {
      bbs.write(workOf(1), other);
    }
    leaveRunRecord(bbs.path(), encodeCopyBackRecord(cutOff.record));
    const auto rerun = bbs.run();
    EXPECT_EQ(rerun.status, 0) << rerun.standardError;
    EXPECT_THAT(rerun.standardError, HasSubstr("its work file has changed since"));
    EXPECT_TRUE(bbs.read(listOf(1)) == cutOff.newText);
  }
}

// A slot with no whole copy of its record (neither hash matches) is a record cut off in its own
// write, before anything it names was touched: it is dropped without a word.
TEST(Recovery, ATornSlotIsDroppedWithoutAWord) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "6", .removeBackups = "N"});
  bbs.areas({ordinaryArea("One", "A1")});
  bbs.write(listOf(1), "old\r\n");
  CopyBackRecord record;
  record.listName = "C:\\A1\\sffiles.bbs";
  record.workName = "C:\\A1\\bsffiles.bbs";
  record.head = "text";
  leaveRunRecord(bbs.path(), encodeCopyBackRecord(record));
  std::string slot = bbs.read(kRunFileName);
  slot[20] = static_cast<char>(slot[20] ^ 0x40);
  slot[slot.size() / 2 + 20] = static_cast<char>(slot[slot.size() / 2 + 20] ^ 0x40);
  bbs.write(kRunFileName, slot);
  const auto rerun = bbs.run();
  EXPECT_EQ(rerun.status, 0);
  EXPECT_EQ(rerun.standardError, "");
  EXPECT_EQ(bbs.read(listOf(1)), headerBytes("BBS", "One", 1, -5));
  EXPECT_FALSE(bbs.exists(kRunFileName));
}

}  // namespace
}  // namespace flbanner
