// A copy back that outlasts the kernel's lease-break time, for real: another process opens the
// list to write while the run copies it back, the kernel breaks the run's lease at the end of
// the break time and lets the writer in, and the writer appends its upload before the copy back
// goes on over it. The run must not end with status 0 over the upload it wrote over: it ends with
// status 1 and a line naming the list, keeping the record of the copy back and the work file,
// and the next run judges the list by them.
//
// The break time is the machine's own setting (/proc/sys/fs/lease-break-time, root alone may
// write it), set short for this test and put back on every way out of it; ctest runs it with no
// other test beside it (RUN_SERIAL), since every other lease on the machine breaks as soon.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "areas/copy_back_record.h"
#include "dos/run_file.h"
#include "support/bbs_folder.h"
#include "support/faulted_run.h"
#include "support/hold_granted.h"
#include "support/numbered_areas.h"
#include "support/wait_until.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using testing::headerOf;
using testing::listOf;
using testing::workOf;

constexpr const char* kBreakTime = "/proc/sys/fs/lease-break-time";
constexpr int kHeaderLines = 6;
constexpr int kLines = 4000;
const std::string kUpload = "LATE.ZIP  77 the upload let in by the kernel\r\n";

// The old value, kept where a signal handler can write it back.
char gOldBreakTime[32] = {};
std::size_t gOldBreakTimeLength = 0;

void putBackBreakTime() {
  if (gOldBreakTimeLength == 0) return;
  const int file = ::open(kBreakTime, O_WRONLY | O_CLOEXEC);
  if (file < 0) return;
  static_cast<void>(::write(file, gOldBreakTime, gOldBreakTimeLength));
  ::close(file);
}

// A test that dies by a signal still puts the machine's setting back; the signal then ends it.
extern "C" void putBackAndDie(int signal) {
  putBackBreakTime();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The lease-break time set to `seconds` while this lives, and the old value put back when it
// ends, or the test process dies of a signal.
class ShortLeaseBreakTime {
 public:
  explicit ShortLeaseBreakTime(int seconds) {
    std::ifstream old(kBreakTime);
    std::string value;
    if (!std::getline(old, value) || value.empty() || value.size() + 1 > sizeof gOldBreakTime) {
      return;
    }
    value += '\n';
    std::memcpy(gOldBreakTime, value.data(), value.size());
    gOldBreakTimeLength = value.size();
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGINT, SIGTERM, SIGHUP, SIGALRM}) {
      ::signal(signal, putBackAndDie);
    }
    const std::string wanted = std::to_string(seconds) + "\n";
    const int file = ::open(kBreakTime, O_WRONLY | O_CLOEXEC);
    set_ = file >= 0 &&
           ::write(file, wanted.data(), wanted.size()) == static_cast<ssize_t>(wanted.size());
    if (file >= 0) ::close(file);
  }
  ~ShortLeaseBreakTime() {
    putBackBreakTime();
    gOldBreakTimeLength = 0;
  }
  ShortLeaseBreakTime(const ShortLeaseBreakTime&) = delete;
  ShortLeaseBreakTime& operator=(const ShortLeaseBreakTime&) = delete;

  bool set() const { return set_; }

 private:
  bool set_ = false;
};

std::string oldList() {
  std::string header;
  for (int i = 0; i < kHeaderLines; ++i) header += std::string(100, 'h') + "\r\n";
  return header + fileLines(kLines);
}
std::string newList() { return headerOf(1, kLines) + fileLines(kLines); }

TEST(LeaseBreak, ACopyBackOutlastingTheBreakTimeStopsTheRunKeepingTheRecord) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may set the kernel's lease-break time";
  BbsFolder bbs;
  if (!testing::holdGranted(bbs.path())) GTEST_SKIP() << "this kernel grants no lease here";
  bbs.settings(
      {.headerLines = std::to_string(kHeaderLines), .lastArea = "1", .removeBackups = "y"});
  bbs.areas({testing::ordinaryArea("Area 1", "A1")});
  bbs.write(listOf(1), oldList());
  // Longer than the new text: the copy back's cut goes over the upload at the old end.
  ASSERT_GT(oldList().size(), newList().size());
  ASSERT_GT(newList().size(), kJournalledTextLimit);

  const ShortLeaseBreakTime shortBreak(1);
  if (!shortBreak.set()) GTEST_SKIP() << kBreakTime << " cannot be written here";
  const std::filesystem::path list = bbs.path() / listOf(1);
  const std::filesystem::path appended = bbs.path() / "appended";
  testing::FaultPlan plan;
  plan.standardErrorTo = bbs.path() / "standard-error";
  // At the copy back, a writer opens the list: its open waits for the run's lease, and the
  // kernel lets it in at the end of the break time. The copy back goes on once it has appended.
  plan.beforeCall = [&](int, platform::CallKind kind) {
    if (kind != platform::CallKind::copy || std::filesystem::exists(appended)) return;
    const pid_t writer = ::fork();
    if (writer == 0) {
      // The run's files are not the writer's: a copy of the list's handle would keep it open.
      ::close_range(3, ~0u, 0);
      const int file = ::open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const bool wrote = file >= 0 && ::write(file, kUpload.data(), kUpload.size()) ==
                                          static_cast<ssize_t>(kUpload.size());
      if (!wrote || ::close(file) != 0) std::_Exit(1);
      std::ofstream(appended) << "x";
      std::_Exit(0);
    }
    if (!testing::waitUntil([&] { return std::filesystem::exists(appended); })) std::abort();
    ::waitpid(writer, nullptr, 0);
  };
  const testing::FaultedRun run = testing::runThroughTwin(bbs.path(), plan);
  const std::string standardError = bbs.read("standard-error");
  ASSERT_TRUE(std::filesystem::exists(appended)) << "the writer was never let in";
  EXPECT_EQ(run.status, 1) << standardError;
  EXPECT_THAT(standardError,
              ::testing::HasSubstr("the list C:\\A1\\sffiles.bbs (" + list.string() +
                                   ") was written by another program while it was being "
                                   "copied back"));
  EXPECT_TRUE(testing::recordPending(bbs, "C:\\A1\\sffiles.bbs"));
  EXPECT_TRUE(bbs.exists(workOf(1)));

  // The next run judges the list by the record: holding the whole new text, it is settled.
  const auto rerun = bbs.run();
  EXPECT_EQ(rerun.status, 0) << rerun.standardError;
  EXPECT_TRUE(bbs.read(listOf(1)) == newList());
  EXPECT_FALSE(bbs.exists(kRunFileName));
  EXPECT_FALSE(bbs.exists(workOf(1)));
}

}  // namespace
}  // namespace flbanner
