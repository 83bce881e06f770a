// flbanner beside a live BBS: headless DOSBox runs a DOS program that adds uploads to an area's
// list as the BBS does (open, seek to the end, write one line, close), while flbanner runs over
// the same drive folder again and again, its syncs slowed to a spinning disk's. The runs take
// turns: a rerun whose header is written over in place (six header lines over a list with a
// box), then two whole copies back (one header line over the box, then the eleven lines that
// leaves). At the end every upload is in the list exactly once, in order, under one box.
//
// The uploads come in batches, each waiting for the host's next run to begin (the host makes
// the next tick once the DOS program has taken the last), so that they are spread over many
// runs whatever the speed of either side; the test ends when the DOS program says it has
// written them all.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/bbs_folder.h"
#include "support/dos_box.h"
#include "support/hold_granted.h"
#include "support/run_program.h"
#include "support/traced_run.h"
#include "support/wait_until.h"

namespace flbanner {
namespace {

using testing::BbsFolder;

constexpr int kUploads = 300;
constexpr int kBatch = 10;
constexpr int kFileLines = 3;
// A sync of a spinning disk, in microseconds: strace holds every fdatasync and fsync of a run
// this long on its way out.
constexpr int kSyncDelay = 20000;
const char* const kBbsName = "Live BBS";
const char* const kSection = "Uploads of the night";
// The header lines of each run in turn; each turn ends with one box over the list.
const std::vector<std::string> kTurns = {"6", "1", "11"};

std::string uploadLine(int n) {
  char number[16];
  std::snprintf(number, sizeof number, "%05d", n);
  return std::string("UP") + number + ".ZIP  an upload of the live BBS, number " + number + "\r\n";
}

std::string tickName(int run) {
  char name[32];
  std::snprintf(name, sizeof name, "c/TICKS/%05d", run);
  return name;
}

// Why the test cannot run here, when it cannot.
std::optional<std::string> whyNotHere() {
  if (!testing::dosBoxInstalled()) return "dosbox is not installed (scripts/install-deps)";
  if (!testing::nasmInstalled()) return "nasm is not installed (scripts/install-deps)";
  if (const std::string why = testing::whyNoTrace(); !why.empty()) return why;
  return std::nullopt;
}

// What the list holds of each upload: the uploads missing, those there more than once, the
// boxes (top borders) over it, and the lines that are none of its own (mangled).
std::string accountOf(const std::string& list) {
  std::map<std::string, int> seen;
  int boxes = 0;
  int mangled = 0;
  const std::string own = testing::fileLines(kFileLines);
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find("\r\n", start);
    end = end == std::string::npos ? list.size() : end + 2;
    const std::string line = list.substr(start, end - start);
    if (line.rfind("\xC9", 0) == 0) ++boxes;
    const bool header = line == "\r\n" || line.rfind("\xC9", 0) == 0 ||
                        line.rfind("\xBA", 0) == 0 || line.rfind("\xC8", 0) == 0;
    if (!header && own.find(line) == std::string::npos && line.rfind("UP", 0) != 0) ++mangled;
    ++seen[line];
    start = end;
  }
  int lost = 0;
  int repeated = 0;
  for (int n = 1; n <= kUploads; ++n) {
    const int count = seen.count(uploadLine(n)) != 0 ? seen[uploadLine(n)] : 0;
    if (count == 0) ++lost;
    if (count > 1) ++repeated;
  }
  return std::to_string(lost) + " of " + std::to_string(kUploads) + " uploads lost, " +
         std::to_string(repeated) + " there more than once, " + std::to_string(boxes) + " boxes, " +
         std::to_string(mangled) + " mangled lines";
}

// The number of the first line in which two texts differ.
int firstDifferentLine(const std::string& got, const std::string& expected) {
  int line = 1;
  for (std::size_t i = 0; i < got.size() && i < expected.size() && got[i] == expected[i]; ++i) {
    if (got[i] == '\n') ++line;
  }
  return line;
}

TEST(LiveBbs, EveryUploadOfTheEmulatorIsInTheListOnceWhileFlbannerRunsAgainAndAgain) {
  if (const auto why = whyNotHere()) {
    if (testing::underCi()) FAIL() << *why;
    GTEST_SKIP() << *why;
  }
  BbsFolder folder;
  // Without a hold (the portable build, another user's lists) an upload the emulator writes
  // during a copy back itself may be lost, as documented: nothing to prove here.
  if (!testing::holdGranted(folder.path())) GTEST_SKIP() << "this host holds no writer off a list";
  const std::filesystem::path drive = folder.path() / "c";
  std::filesystem::create_directories(drive / "TICKS");
  folder.areas({testing::ordinaryArea(kSection, "AREA")});
  folder.write("c/AREA/SFFILES.BBS", "an old header\r\n" + testing::fileLines(kFileLines));
  ASSERT_TRUE(testing::assembleDosProgram(
      FLBANNER_TEST_DATA "/appender.asm", drive / "APPENDER.COM",
      {"LINES=" + std::to_string(kUploads), "BATCH=" + std::to_string(kBatch)}));

  const std::vector<std::string> slowSyncs = {
      "strace", "-f",
      "-qq",    "--seccomp-bpf",
      "-o",     "/dev/null",
      "-e",     "trace=fdatasync,fsync",
      "-e",     "inject=fdatasync,fsync:delay_exit=" + std::to_string(kSyncDelay)};
  const auto runWith = [&](const std::string& headerLines) {
    folder.settings({.headerLines = headerLines,
                     .lastArea = "1",
                     .firstArea = "1",
                     .bbsName = kBbsName,
                     .removeBackups = "y"});
    // LeakSanitizer cannot work in a traced process.
    std::vector<std::string> environment = folder.environment();
    environment.push_back("ASAN_OPTIONS=detect_leaks=0");
    return testing::runFlbanner(folder.path(), {"XQJ"}, environment, slowSyncs);
  };
  // The list as the BBS's first night leaves it: one box.
  const auto first = runWith("1");
  ASSERT_EQ(first.status, 0) << first.standardError;

  testing::RunningDosBox dosBox(folder.path(), drive, {"APPENDER C:\\AREA\\SFFILES.BBS"});
  ASSERT_TRUE(testing::waitUntil([&] { return folder.exists("c/STARTED.TXT") || dosBox.exited(); },
                                 std::chrono::seconds(60)))
      << "the emulator did not start the DOS program";
  ASSERT_TRUE(folder.exists("c/STARTED.TXT"))
      << "the DOS program did not start: " << testing::readFile(folder.path() / "dosbox.log");

  int runs = 0;
  std::string troubles;
  const auto runTheTurn = [&] {
    ++runs;
    const auto run = runWith(kTurns[(runs - 1) % kTurns.size()]);
    // A run that finds the list changed under it may give up on it, with a line; nothing else.
    if (run.status != 0) {
      troubles += "run " + std::to_string(runs) + ": status " + std::to_string(run.status) + ": " +
                  run.standardError + "\n";
    }
    EXPECT_TRUE(run.status == 0 || (run.status == 1 && !run.standardError.empty()))
        << "run " << runs << ": status " << run.status << ": " << run.standardError;
  };
  // A run for each batch, which the DOS program takes on as the run starts.
  for (int batch = 1; batch <= (kUploads + kBatch - 1) / kBatch; ++batch) {
    const std::string tick = tickName(batch);
    folder.write(tick, "");
    runTheTurn();
    ASSERT_TRUE(testing::waitUntil([&] { return !folder.exists(tick) || dosBox.exited(); }))
        << "the DOS program did not take batch " << batch;
  }
  // More runs while it writes the last batch, until it is done and the turn is over.
  ASSERT_TRUE(testing::waitUntil([&] {
    if (runs % kTurns.size() == 0 && (folder.exists("c/APPENDED.TXT") || dosBox.exited())) {
      return true;
    }
    runTheTurn();
    return false;
  })) << "the DOS program did not finish its uploads";
  ASSERT_TRUE(dosBox.wait()) << "the DOS program failed: "
                             << testing::readFile(folder.path() / "dosbox.log");
  ASSERT_TRUE(folder.exists("c/APPENDED.TXT"));
  // The count of files catches up with the last uploads.
  const auto last = runWith("6");
  ASSERT_EQ(last.status, 0) << last.standardError;

  std::string uploads;
  for (int n = 1; n <= kUploads; ++n) uploads += uploadLine(n);
  const std::string list = folder.read("c/AREA/SFFILES.BBS");
  const std::string expected = testing::headerBytes(kBbsName, kSection, 1, kFileLines + kUploads) +
                               testing::fileLines(kFileLines) + uploads;
  EXPECT_TRUE(list == expected) << accountOf(list) << " after " << runs
                                << " runs beside the emulator; the list differs from line "
                                << firstDifferentLine(list, expected) << "\n"
                                << troubles;
}

}  // namespace
}  // namespace flbanner
