// The process as a Unix program: breaks while a wait blocks, signals the parent ignored, and
// an answer of the Linux options that cannot be written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/bbs_folder.h"
#include "support/read_lease_posix.h"
#include "support/system_calls.h"
#include "support/traced_run.h"
#include "support/wait_until.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using ::testing::HasSubstr;
using testing::headerBytes;
using testing::isOpening;
using testing::ordinaryArea;
using testing::waitUntil;

// A list whose open waits (another process holds a lease on it, as a hung mount would hold the
// open too): a break ends the run, and the areas before it are done.
TEST(BlockedWaits, ABreakEndsARunBlockedInAnOpen) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    BbsFolder bbs;
    bbs.settings({.lastArea = "2"});
    bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
    bbs.write("c/A1/SFFILES.BBS", "old\r\nfile\r\n");
    bbs.write("c/A2/SFFILES.BBS", "old\r\nfile\r\n");
    testing::ReadLease lease(bbs.path() / "c/A2/SFFILES.BBS");
    if (!lease.held()) GTEST_SKIP() << "this kernel grants no lease here";
    testing::RunningProgram program(bbs.path(), {"XQJ"}, bbs.environment());
    ASSERT_TRUE(waitUntil([&] { return isOpening(program.pid(), "c/A2/SFFILES.BBS"); }));
    program.signal(signal);
    ASSERT_EQ(program.wait(), 255);
    EXPECT_EQ(bbs.read("c/A1/SFFILES.BBS"), headerBytes("BBS", "One", 1, 1) + "file\r\n");
    EXPECT_EQ(bbs.read("c/A2/SFFILES.BBS"), "old\r\nfile\r\n");
  }
}

// A FIFO, a socket or a device at a list's name is refused as a missing list, without waiting
// in its open (a FIFO's would wait for a writer for ever) and before anything is made beside it.
TEST(BlockedWaits, AFifoAtAListsNameIsRefusedWithoutWaiting) {
  BbsFolder bbs;
  bbs.settings({.lastArea = "2"});
  bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
  bbs.write("c/A1/SFFILES.BBS", "old\r\nfile\r\n");
  std::filesystem::create_directories(bbs.path() / "c/A2");
  ASSERT_EQ(::mkfifo((bbs.path() / "c/A2/SFFILES.BBS").c_str(), 0644), 0);
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.standardError, HasSubstr("area 2 refused"));
  EXPECT_THAT(run.standardError, HasSubstr("not a regular file"));
  EXPECT_EQ(bbs.read("c/A1/SFFILES.BBS"), headerBytes("BBS", "One", 1, 1) + "file\r\n");
  EXPECT_FALSE(bbs.exists("c/A2/BSFFILES.BBS"));
  struct stat entry {};
  ASSERT_EQ(::lstat((bbs.path() / "c/A2/SFFILES.BBS").c_str(), &entry), 0);
  EXPECT_TRUE(S_ISFIFO(entry.st_mode));
}

// nohup starts a program with SIGHUP ignored, a script's background job with SIGINT ignored:
// they stay ignored, also when one comes in the middle of the run, and the run finishes.
TEST(InheritedSignals, ASignalIgnoredAtStartStaysIgnored) {
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kAreas = 3;
  for (int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    BbsFolder bbs;
    bbs.settings({.lastArea = std::to_string(kAreas)});
    std::vector<AreaRecord> records;
    for (int a = 1; a <= kAreas; ++a) records.push_back(ordinaryArea("S", "A" + std::to_string(a)));
    bbs.areas(records);
    const auto resetLists = [&] {
      for (int a = 1; a <= kAreas; ++a)
        bbs.write("c/A" + std::to_string(a) + "/SFFILES.BBS", "old\r\nfile\r\n");
    };
    resetLists();
    const auto steps =
        testing::traceRun(bbs.path(), {"XQJ"}, bbs.environment(), testing::kFileSteps);
    ASSERT_FALSE(steps.empty());
    resetLists();
    const testing::TracedCall& middle = steps[steps.size() / 2];
    ASSERT_EQ(testing::runSignalledAfter(bbs.path(), {"XQJ"}, bbs.environment(), middle, signal,
                                         {signal}),
              0)
        << middle.line;
    for (int a = 1; a <= kAreas; ++a) {
      EXPECT_EQ(bbs.read("c/A" + std::to_string(a) + "/SFFILES.BBS"),
                headerBytes("BBS", "S", a, 1) + "file\r\n");
    }
  }
}

// An answer that cannot be written is a failed write: the disk write error, 101.
TEST(LinuxOptions, AnAnswerThatCannotBeWrittenFails) {
  const std::vector<std::string> toAFullDevice = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
  for (const char* argument : {"--help", "--version"}) {
    SCOPED_TRACE(argument);
    testing::TempFolder empty;
    const auto run = testing::runFlbanner(empty.path(), {argument}, {}, toAFullDevice);
    EXPECT_EQ(run.status, 101);
    EXPECT_THAT(run.standardError, HasSubstr("cannot write the answer to standard output"));
  }
}

}  // namespace
}  // namespace flbanner
