// At the point of no return a list is written over only when it is still the file, with the
// text, that was read: a change that another program makes just before it, of a kind that the
// time alone cannot show, still sends the run back to the start of the area, which then takes
// the change in. Another program's turn comes just before the run's hold on the list (the
// faulty twin gives it), at the first try of the area only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "areas/copy_back_record.h"
#include "dos/run_file.h"
#include "platform/host.h"
#include "support/bbs_folder.h"
#include "support/faulted_run.h"
#include "support/faulty_host.h"
#include "support/numbered_areas.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using testing::headerOf;
using testing::listOf;

constexpr int kHeaderLines = 6;
const std::string kUpload = "UPLOAD.ZIP  4711 another program's upload\r\n";

enum class Unseen {
  // One byte of a line changed in place, and the list's times set back as they were (utimes):
  // only the change time, which no program can set, shows it.
  sameSizeAndTimes,
  // An upload appended within one tick of the host's clock: the times stay, the size does not.
  appendWithinOneTick,
  // The same inode number, with the same size and times, on another device.
  sameInodeOnAnotherDevice,
};

struct UnseenCase {
  const char* name;
  Unseen change;
  int lines;  // 4: the new text goes in the record; 4000: it comes from the work file
};

std::string oldList(int lines) {
  std::string header;
  for (int i = 0; i < kHeaderLines; ++i) header += "an old header line\r\n";
  return header + fileLines(lines);
}

// The lines after the header as the other program leaves them.
std::string linesAfterTheChange(const UnseenCase& c) {
  std::string lines = fileLines(c.lines);
  if (c.change == Unseen::sameSizeAndTimes) lines[lines.size() - 3] ^= 0x20;
  if (c.change == Unseen::appendWithinOneTick) lines += kUpload;
  return lines;
}

int countOf(const UnseenCase& c) {
  return c.change == Unseen::appendWithinOneTick ? c.lines + 1 : c.lines;
}

// The other program's change, by the machine's own calls (never through the twin).
void otherProgramChanges(const std::filesystem::path& list, const UnseenCase& c) {
  if (c.change == Unseen::sameInodeOnAnotherDevice) {
    // In the run's process the host in place is the twin: from now on it numbers the disks anew.
    dynamic_cast<platform::FaultyHost&>(platform::host()).deviceOffset += 1;
    return;
  }
  struct stat before {};
  const int file = ::open(list.c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0 || ::fstat(file, &before) != 0) std::abort();
  bool done = false;
  if (c.change == Unseen::sameSizeAndTimes) {
    const std::string lines = linesAfterTheChange(c);
    const off_t at = before.st_size - 3;
    done = ::pwrite(file, &lines[lines.size() - 3], 1, at) == 1;
    const timespec times[2] = {before.st_atim, before.st_mtim};
    done = done && ::futimens(file, times) == 0;
  } else {
    done = ::pwrite(file, kUpload.data(), kUpload.size(), before.st_size) ==
           static_cast<ssize_t>(kUpload.size());
  }
  if (::close(file) != 0 || !done) std::abort();  // the writer's own failure would prove nothing
}

class ChangeUnseenByTheTime : public ::testing::TestWithParam<UnseenCase> {};

TEST_P(ChangeUnseenByTheTime, SendsTheRunBackToTheStartOfTheArea) {
  const UnseenCase& c = GetParam();
  BbsFolder bbs;
  bbs.areas(testing::numberedAreas(1));
  testing::resetNumberedAreas(bbs, 1, kHeaderLines, "Y", [&c](int) { return oldList(c.lines); });
  ASSERT_EQ(c.lines < 100, oldList(c.lines).size() <= kJournalledTextLimit);

  const std::filesystem::path list = bbs.path() / listOf(1);
  const std::filesystem::path holds = bbs.path() / "holds";
  testing::FaultPlan plan;
  plan.clockStandsStill = c.change == Unseen::appendWithinOneTick;
  plan.beforeCall = [&list, &holds, &c, seen = 0](int, platform::CallKind kind) mutable {
    if (kind != platform::CallKind::hold) return;
    if (++seen == 1) otherProgramChanges(list, c);
    std::ofstream(holds) << seen;
  };
  const testing::FaultedRun run = testing::runThroughTwin(bbs.path(), plan);

  EXPECT_EQ(run.status, 0);
  // A hold at each try's point of no return, and the second try's check at the copy back's
  // end that the hold was kept: one try alone makes two.
  EXPECT_EQ(bbs.read("holds"), "3") << "the area was not tried again";
  EXPECT_TRUE(bbs.read(listOf(1)) == headerOf(1, countOf(c)) + linesAfterTheChange(c))
      << "the list does not hold the other program's change under a new header";
  EXPECT_FALSE(bbs.exists(testing::workOf(1)));
  EXPECT_FALSE(bbs.exists(kRunFileName));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeUnseenByTheTime,
    ::testing::Values(
        UnseenCase{"SameSizeAndTimesInARecordedList", Unseen::sameSizeAndTimes, 4},
        UnseenCase{"SameSizeAndTimesInABigList", Unseen::sameSizeAndTimes, 4000},
        UnseenCase{"AppendWithinOneTickToARecordedList", Unseen::appendWithinOneTick, 4},
        UnseenCase{"AppendWithinOneTickToABigList", Unseen::appendWithinOneTick, 4000},
        UnseenCase{"SameInodeOnAnotherDeviceForARecordedList", Unseen::sameInodeOnAnotherDevice, 4},
        UnseenCase{"SameInodeOnAnotherDeviceForABigList", Unseen::sameInodeOnAnotherDevice, 4000}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace flbanner
