// The process as a Unix program: breaks while a wait blocks, signals the parent ignored, and
// the Linux options that touch nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/bbs_folder.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using ::testing::HasSubstr;
using testing::headerBytes;
using testing::ordinaryArea;
using ::testing::StartsWith;

bool waitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A list whose open blocks (a FIFO with no writer, as a hung mount would): a break ends the
// run, and the areas before it are done.
TEST(BlockedWaits, ABreakEndsARunBlockedInAnOpen) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    BbsFolder bbs;
    bbs.settings({.lastArea = "2"});
    bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
    bbs.write("c/A1/SFFILES.BBS", "old\r\nfile\r\n");
    std::filesystem::create_directories(bbs.path() / "c/A2");
    ASSERT_EQ(::mkfifo((bbs.path() / "c/A2/SFFILES.BBS").c_str(), 0644), 0);
    testing::RunningProgram program(bbs.path(), {"XQJ"}, bbs.environment());
    const std::string done = headerBytes("BBS", "One", 1, 1) + "file\r\n";
    ASSERT_TRUE(waitUntil([&] { return bbs.read("c/A1/SFFILES.BBS") == done; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the open of area 2
    program.signal(signal);
    EXPECT_EQ(program.wait(), 255);
  }
}

// nohup starts a program with SIGHUP ignored, a script's background job with SIGINT ignored:
// they stay ignored and the run finishes.
TEST(InheritedSignals, ASignalIgnoredAtStartStaysIgnored) {
  constexpr int kAreas = 400;
  for (int signal : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    BbsFolder bbs;
    bbs.settings({.lastArea = std::to_string(kAreas)});
    std::vector<AreaRecord> records;
    for (int a = 1; a <= kAreas; ++a) {
      records.push_back(ordinaryArea("S", "A" + std::to_string(a)));
      bbs.write("c/A" + std::to_string(a) + "/SFFILES.BBS", "old\r\nfile\r\n");
    }
    bbs.areas(records);
    testing::RunningProgram program(bbs.path(), {"XQJ"}, bbs.environment(), {signal});
    ASSERT_TRUE(waitUntil([&] { return bbs.read("c/A1/SFFILES.BBS") != "old\r\nfile\r\n"; }));
    ASSERT_EQ(bbs.read("c/A" + std::to_string(kAreas) + "/SFFILES.BBS"), "old\r\nfile\r\n")
        << "the run ended before the signal could reach it";
    program.signal(signal);
    EXPECT_EQ(program.wait(), 0);
    EXPECT_EQ(bbs.read("c/A" + std::to_string(kAreas) + "/SFFILES.BBS"),
              headerBytes("BBS", "S", kAreas, 1) + "file\r\n");
  }
}

TEST(LinuxOptions, HelpAndVersionNeedNoTerminalAndTouchNoFile) {
  struct Case {
    const char* argument;
    const char* output;
  };
  for (const Case& c :
       {Case{"--help", "usage: flbanner [XQJ]\n"}, Case{"-h", "usage: flbanner [XQJ]\n"},
        Case{"--version", "flbanner 1.0.0\n"}}) {
    SCOPED_TRACE(c.argument);
    testing::TempFolder empty;
    const auto run = testing::runFlbanner(empty.path(), {c.argument});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.standardOutput, StartsWith(c.output));
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(std::filesystem::is_empty(empty.path()));
  }
  testing::TempFolder empty;
  EXPECT_THAT(testing::runFlbanner(empty.path(), {"--help"}).standardOutput,
              HasSubstr("man flbanner"));
  // Any other first word keeps its DOS meaning: an interactive start, here with no keyboard.
  EXPECT_EQ(testing::runFlbanner(empty.path(), {"--helpme"}).status, 1);
}

}  // namespace
}  // namespace flbanner
