// A list is never lost: kills at any moment and a full disk are finished by the next run, the
// syncs come in the order that survives a power cut, hostile entries at the work file's name
// are never followed or emptied, and only one run works in a folder at a time. What the next
// run makes of each kind of record left behind is in recovery_test.cpp, on every host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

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

// The run's environment with the batch sync in this form.
std::vector<std::string> withBatchSync(const BbsFolder& bbs, const std::string& form) {
  std::vector<std::string> environment = bbs.environment();
  std::erase_if(environment,
                [](const std::string& entry) { return entry.starts_with("FLBANNER_BATCH_SYNC="); });
  environment.push_back("FLBANNER_BATCH_SYNC=" + form);
  return environment;
}

// Whether the host flushes a whole file system where the batch sync is set to: the portable
// build makes plain POSIX calls only, and syncs each file.
#if defined(FLBANNER_PORTABLE_POSIX)
constexpr bool kFileSystemFlush = false;
#else
constexpr bool kFileSystemFlush = true;
#endif
std::string listOf(int area) { return "c/" + areaName(area) + "/SFFILES.BBS"; }
std::string workOf(int area) { return "c/" + areaName(area) + "/BSFFILES.BBS"; }

constexpr const char* kUpload = "UPLOAD.ZIP  4711 12-26-26 Sent while no run was working\r\n";

// SIGKILL after each step of the run on its files in turn, each killed run followed by a rerun:
// every list ends up with its header and every one of its file lines, and the rerun finishes a
// copy back exactly when the kill cut one off. Six header lines, old and new, so that a list
// holds the same text whether the killed run reached it or not; the old ones longer than the
// box, so that a list written over but not yet cut holds a tail of its old text. A kill that
// leaves a record is tried again with an upload the BBS adds before the rerun.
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
    int uploadKept = 0;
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
      if (!recorded) continue;
      // The same kill, and the BBS appends an upload at the end it finds before the rerun: it
      // follows every file line, each once, whatever the kill left.
      resetLists();
      ASSERT_EQ(testing::runSignalledAfter(bbs.path(), {"XQJ"}, bbs.environment(), step, SIGKILL),
                128 + SIGKILL);
      for (int a = 1; a <= kAreas; ++a) bbs.write(listOf(a), bbs.read(listOf(a)) + kUpload);
      const auto afterAnUpload = bbs.run();
      ASSERT_EQ(afterAnUpload.status, 0) << afterAnUpload.standardError;
      for (int a = 1; a <= kAreas; ++a) {
        ASSERT_EQ(bbs.read(listOf(a)),
                  headerBytes("BBS", "Area " + std::to_string(a), a, kLines + 1) + lines + kUpload)
            << "area " << a << " after an upload";
      }
      uploadKept += afterAnUpload.standardError.find("keeping what another program appended") !=
                    std::string::npos;
    }
    EXPECT_GT(cutOff, 0) << "no kill landed in a copy back";
    EXPECT_GT(uploadKept, 0) << "no kill left a copy back cut off before an upload";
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
// A small list and a big one go in one batch: one record, one sync of both lists, in each form
// of the batch sync.
TEST(PowerCutOrder, TheWorkFileAndTheRecordAreOnTheDiskBeforeTheListIsWrittenOver) {
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  for (const char* form : {"each", "ranges", "filesystem"}) {
    SCOPED_TRACE(form);
    BbsFolder bbs;
    bbs.settings({.lastArea = "2"});
    bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
    // A small list, whose record holds its whole new text, and one too big for that.
    bbs.write(listOf(1), "old\r\n" + fileLines(100));
    bbs.write(listOf(2), "old\r\n" + fileLines(3000));
    const auto calls = testing::traceRun(
        bbs.path(), {"XQJ"}, withBatchSync(bbs, form),
        "write,copy_file_range,fdatasync,fsync,syncfs,ftruncate,pwrite64,unlink,unlinkat");
    ASSERT_FALSE(calls.empty());
    const std::string bbsFolder = bbs.path().string() + ">";
    std::vector<std::string> events;
    for (const TracedCall& call : calls) {
      std::string event = call.name;
      if (event == "unlinkat") event = "unlink";  // by path, or at the folder the name was found in
      if (event == "copy_file_range" ||
          (event == "pwrite64" && !call.touches("BSFFILES.BBS") && call.touches("SFFILES.BBS"))) {
        event = "copy to list";  // in the kernel, or through a buffer where it cannot
      } else if (event == "syncfs") {
        // the file system that holds the lists, once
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
      if (!events.empty() && events.back() == event) continue;  // a run of like steps is one
      events.push_back(event);
    }
    const bool oneFlush = kFileSystemFlush && std::string(form) == "filesystem";
    const std::vector<std::string> expected = {
        // The big one's text goes to its work file; the small one's waits in memory (its record
        // holds it whole, so no work file is needed at all).
        "write work",
        // The batch: the big list's work file and its name (a batch sync of one file), then
        // the record of both, the run file's name with it the first time.
        "fdatasync work", "fsync work folder", "pwrite64 run record", "fdatasync run",
        "fsync bbs folder",
        // Both lists written over, then one sync of both.
        "copy to list", "ftruncate list", "copy to list", "ftruncate list",
        oneFlush ? "syncfs" : "fdatasync list",
        // The record cleared, the work file gone; the empty slot on the disk before the run
        // file goes.
        "pwrite64 run clear", "unlink work", "fdatasync run", "unlink run"};
    EXPECT_EQ(events, expected);
  }
}

// The batch's bounds and its flush, read from a trace. 70 small lists go in three batches of
// at most 32 (three records); two big lists whose batch sync flushes the whole file system need
// no sync of their work files' folders (a sync of each needs one a folder).
TEST(Batches, ThirtyTwoListsABatchAndAFileSystemFlushSyncsTheWorkFilesNames) {
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  const auto traced = [](const BbsFolder& bbs, const char* form) {
    return testing::traceRun(bbs.path(), {"XQJ"}, withBatchSync(bbs, form), "pwrite64,fsync,syncfs");
  };
  {
    constexpr int kAreas = 70;
    BbsFolder bbs;
    bbs.settings({.lastArea = std::to_string(kAreas)});
    std::vector<AreaRecord> records;
    for (int a = 1; a <= kAreas; ++a) records.push_back(ordinaryArea("S", areaName(a)));
    bbs.areas(records);
    for (int a = 1; a <= kAreas; ++a) bbs.write(listOf(a), "old\r\nfile\r\n");
    int batchRecords = 0;
    for (const TracedCall& call : traced(bbs, "ranges")) {
      if (call.name == "pwrite64" && call.touches(kRunFileName) && call.touches("FLBRUN03")) {
        ++batchRecords;
      }
    }
    EXPECT_EQ(batchRecords, 3);
    for (int a = 1; a <= kAreas; ++a) {
      ASSERT_EQ(bbs.read(listOf(a)), headerBytes("BBS", "S", a, 1) + "file\r\n") << a;
    }
  }
  for (const char* form : {"filesystem", "ranges"}) {
    SCOPED_TRACE(form);
    BbsFolder bbs;
    bbs.settings({.lastArea = "2"});
    bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
    bbs.write(listOf(1), "old\r\n" + fileLines(3000));
    bbs.write(listOf(2), "old\r\n" + fileLines(3000));
    int folderSyncs = 0;
    int flushes = 0;
    for (const TracedCall& call : traced(bbs, form)) {
      if (call.name == "fsync" && (call.touches("/c/A1>") || call.touches("/c/A2>"))) {
        ++folderSyncs;
      }
      if (call.name == "syncfs") ++flushes;
    }
    const bool oneFlush = kFileSystemFlush && std::string(form) == "filesystem";
    EXPECT_EQ(folderSyncs, oneFlush ? 0 : 2);
    EXPECT_EQ(flushes, oneFlush ? 2 : 0);  // the work files', then the lists'
    EXPECT_EQ(bbs.read(listOf(2)), headerBytes("BBS", "Two", 2, 3000) + fileLines(3000));
  }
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
  EXPECT_THAT(second.standardError, HasSubstr("another run is working in " + bbs.path().string()));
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
