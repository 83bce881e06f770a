// flbanner.exe as a Windows program: the unattended job with Windows drive variables, a run
// killed and run again, one run at a time, and a NUL byte in an area path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "dos/run_file.h"
#include "support/bbs_folder.h"
#include "support/numbered_areas.h"
#include "support/wait_until.h"

namespace flbanner {
namespace {

using ::testing::HasSubstr;
using testing::BbsFolder;
using testing::fileLines;
using testing::headerBytes;
using testing::listOf;
using testing::ordinaryArea;
using testing::workOf;

// As many lines as the header box the settings remove.
const std::string kOldHeader = "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n";

// Drive C: as a sysop sets it on Windows: backslashes, and a backslash at the end.
std::vector<std::string> windowsDriveC(const BbsFolder& bbs) {
  std::string root = (bbs.path() / "c").string();
  for (char& c : root) {
    if (c == '/') c = '\\';
  }
  return {"FLBANNER_DRIVE_C=" + root + "\\"};
}

BbsFolder& withAreas(BbsFolder& bbs, int areas, const std::string& list) {
  bbs.settings({.headerLines = "6", .lastArea = std::to_string(areas)});
  std::vector<AreaRecord> records;
  for (int a = 1; a <= areas; ++a) records.push_back(ordinaryArea("S", "A" + std::to_string(a)));
  bbs.areas(records);
  for (int a = 1; a <= areas; ++a) bbs.write(listOf(a), list);
  return bbs;
}

// A bare drive letter names that drive's root, as DOSBox's "mount c C:\" does, not the drive's
// current folder: the settings and the area file are found in the BBS folder on it.
TEST(WindowsJob, ABareDriveLetterNamesThatDrivesRoot) {
  BbsFolder bbs;
  const std::string drive = bbs.path().root_name().string();
  ASSERT_EQ(drive.size(), 2u) << bbs.path();
  std::string folder = bbs.path().relative_path().string();
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  bbs.settings({.headerLines = "6"});
  AreaRecord record = ordinaryArea("S", "A1");
  record.areaPath = drive + "\\" + folder + "\\c\\A1\\";
  bbs.areas({record});
  bbs.write(listOf(1), kOldHeader + fileLines(2));
  const auto run = testing::runFlbanner(
      bbs.path(), {"XQJ"}, {"FLBANNER_DRIVE_" + std::string(1, drive[0]) + "=" + drive});
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(bbs.read(listOf(1)), headerBytes("BBS", "S", 1, 2) + fileLines(2));
}

TEST(WindowsJob, TheUnattendedRunRewritesEveryListWithWindowsDriveNames) {
  BbsFolder bbs;
  withAreas(bbs, 3, kOldHeader + fileLines(4));
  const auto run = testing::runFlbanner(bbs.path(), {"XQJ"}, windowsDriveC(bbs));
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  for (int a = 1; a <= 3; ++a) {
    EXPECT_EQ(bbs.read(listOf(a)), headerBytes("BBS", "S", a, 4) + fileLines(4));
    EXPECT_FALSE(bbs.exists(workOf(a)));
  }
  EXPECT_FALSE(bbs.exists("FLBANNER.RUN"));
}

// Killed (TerminateProcess, as Task Manager ends it) in the middle area's rewrite: every
// list is as it was or wholly new, and the next run finishes every one.
TEST(WindowsJob, AKilledRunLosesNoListAndTheNextRunFinishes) {
  constexpr int kAreas = 40;
  const std::string old = kOldHeader + fileLines(5000);
  const std::string fresh = fileLines(5000);  // after the new header
  BbsFolder bbs;
  withAreas(bbs, kAreas, old);
  // Work files kept: once the middle area's is made it stays, so the wait cannot miss it.
  bbs.settings({.headerLines = "6", .lastArea = std::to_string(kAreas), .removeBackups = "N"});
  {
    testing::RunningProgram program(bbs.path(), {"XQJ"}, bbs.environment());
    ASSERT_TRUE(testing::waitUntil([&] { return bbs.exists(workOf(kAreas / 2)); }));
    program.signal(9);
    program.wait();
  }
  for (int a = 1; a <= kAreas; ++a) {
    const std::string now = bbs.read(listOf(a));
    EXPECT_TRUE(now == old || now == headerBytes("BBS", "S", a, 5000) + fresh) << a;
  }
  const auto rerun = bbs.run();
  ASSERT_EQ(rerun.status, 0) << rerun.standardError;
  for (int a = 1; a <= kAreas; ++a) {
    // Compared whole, but not printed: a list is 40 KB.
    EXPECT_TRUE(bbs.read(listOf(a)) == headerBytes("BBS", "S", a, 5000) + fresh) << a;
  }
}

// The run file's lock held by another process (here this test, through the program's own
// claim): a run ends at once with status 1 and touches no list.
TEST(WindowsOneRunAtATime, ASecondRunEndsAtOnceAndAKilledOneLeavesNoLock) {
  BbsFolder bbs;
  withAreas(bbs, 1, kOldHeader + "file\r\n");
  {
    RunFile held;
    std::string why;
    ASSERT_EQ(held.claim(why), RunClaim::claimed) << why;
    const auto second = bbs.run();
    EXPECT_EQ(second.status, 1);
    EXPECT_THAT(second.standardError, HasSubstr("another"));
    EXPECT_EQ(bbs.read(listOf(1)), kOldHeader + "file\r\n");
  }
  // A process that dies holding the lock, without a word: the lock dies with it.
  EXPECT_EXIT(
      {
        RunFile held;
        std::string why;
        if (held.claim(why) == RunClaim::claimed) ::TerminateProcess(::GetCurrentProcess(), 7);
        std::_Exit(1);
      },
      ::testing::ExitedWithCode(7), "");
  const auto after = bbs.run();
  EXPECT_EQ(after.status, 0) << after.standardError;
  EXPECT_EQ(bbs.read(listOf(1)), headerBytes("BBS", "S", 1, 1) + "file\r\n");
}

// The read-only attribute is DOS's: rewriting such a list is access denied (5), and it stays
// as it is. Wine enforces the attribute only for a user who is not root.
TEST(WindowsReadOnly, AReadOnlyListIsAccessDeniedAndKept) {
  BbsFolder bbs;
  const std::wstring probe = (bbs.path() / "probe").wstring();
  bbs.write("probe", "");
  ::SetFileAttributesW(probe.c_str(), FILE_ATTRIBUTE_READONLY);
  const HANDLE written = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (written != INVALID_HANDLE_VALUE) {
    ::CloseHandle(written);
    GTEST_SKIP() << "this user may write a read-only file (root under wine)";
  }
  withAreas(bbs, 1, kOldHeader + "file\r\n");
  ::SetFileAttributesW((bbs.path() / listOf(1)).wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 5) << run.standardError;
  EXPECT_EQ(bbs.read(listOf(1)), kOldHeader + "file\r\n");
  for (const char* file : {"probe", "c/A1/SFFILES.BBS"}) {
    ::SetFileAttributesW((bbs.path() / file).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

}  // namespace
}  // namespace flbanner
