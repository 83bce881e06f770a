// Another program writes a list while a run works on it, as the BBS appends an upload at 3:15:
// between any two host calls of a run (the faulty twin gives it its turn), or of a run that
// finishes a copy back a killed run left, it appends, rewrites the list in the same inode, or
// puts a new list in its place by a rename. What is promised: every line the other program
// wrote is in the list at the end, below six header lines whose count may lag (the list as the
// other program left it, or a new header over it); an append, whatever the run or a cut-off
// copy back had left, ends after every file line of the list, each once; the run never ends
// with status 0 over a loss; a rerun puts the count right. A write lease makes the
// other program's open wait while the run copies back (the writer here then waits too, and
// writes once the list is closed).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>

#include "areas/copy_back_record.h"
#include "dos/run_file.h"
#include "support/bbs_folder.h"
#include "support/faulted_run.h"
#include "support/faulty_host.h"
#include "support/hold_granted.h"
#include "support/numbered_areas.h"
#include "support/system_calls.h"
#include "support/temp_folder.h"
#include "support/traced_run.h"
#include "support/wait_until.h"

namespace flbanner {
namespace {

using platform::FaultyHost;
using testing::BbsFolder;
using testing::fileLines;
using testing::headerOf;
using testing::holdGranted;
using testing::listOf;
using testing::ordinaryArea;
using testing::workOf;

constexpr int kAreas = 4;
constexpr int kHeaderLines = 6;

// Area 1's list is journalled whole in the record; area 2's copy back comes from its work file;
// area 3 was rewritten before, its header lines as many bytes as the new box but broken
// elsewhere, so only its header is written over, in place; area 4's, journalled too, waits with
// area 3's in one batch.
int linesOf(int area) {
  static constexpr int kLines[] = {0, 4, 4000, 2500, 5};
  return kLines[area];
}
std::string oldList(int area) {
  std::string header;
  if (area == 3) {
    const std::size_t size = headerOf(area, linesOf(area)).size();
    for (int i = 0; i < kHeaderLines - 1; ++i) header += std::string(10, 'h') + "\r\n";
    header += std::string(size - header.size() - 2, 'h') + "\r\n";
  } else {
    for (int i = 0; i < kHeaderLines; ++i) header += std::string(100, 'h') + "\r\n";
  }
  return header + fileLines(linesOf(area));
}

// Where the list's lines after its header lines start.
std::size_t afterHeader(const std::string& text) {
  std::size_t at = 0;
  for (int i = 0; i < kHeaderLines && at != std::string::npos; ++i) {
    at = text.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  return at == std::string::npos ? text.size() : at;
}
std::string linesAfterHeader(const std::string& text) { return text.substr(afterHeader(text)); }

const std::string kUpload = "UPLOAD.ZIP  4711 another program's upload\r\n";

enum class OtherWrite { append, rewriteInPlace, replaceByRename };
const char* nameOf(OtherWrite write) {
  switch (write) {
    case OtherWrite::append:
      return "Append";
    case OtherWrite::rewriteInPlace:
      return "RewriteInTheSameInode";
    case OtherWrite::replaceByRename:
      return "ReplaceByRename";
  }
  return "";
}

// The other program's new text: an append at the end; or the whole list written anew with a
// header of its own, shorter, and the upload first after it, so that the lines move up into
// the bytes a header written in place would take.
std::string changed(const std::string& text, OtherWrite write) {
  if (write == OtherWrite::append) return text + kUpload;
  std::string header;
  for (int i = 0; i < kHeaderLines; ++i) header += "the BBS's own header\r\n";
  return header + kUpload + linesAfterHeader(text);
}

// The list's whole text read on the open file.
bool readWhole(platform::Host& host, platform::FileHandle file, std::string& text) {
  std::uint8_t block[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    if (!host.readAt(file, text.size(), block, sizeof block, got).ok()) return false;
    if (got == 0) return true;
    text.append(reinterpret_cast<const char*>(block), got);
  }
}

bool writeWhole(platform::Host& host, platform::FileHandle file, std::uint64_t at,
                const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t put = 0;
    if (!host.writeAt(file, at + done, reinterpret_cast<const std::uint8_t*>(text.data()) + done,
                      text.size() - done, put)
             .ok() ||
        put == 0) {
      return false;
    }
    done += put;
  }
  return true;
}

// The other program's write, by the machine's own host (never through the twin): the text it
// left in the list, or nothing, with nothing written, where its open is held off (a lease held by
// the run, which is this process in the forked child: a waiting open would wait for itself, so it
// is tried without waiting and the writer comes back later, as a waiting program would get its turn
// once the list is closed).
std::optional<std::string> otherProgramWrites(const std::filesystem::path& list, OtherWrite write) {
  platform::Host& host = platform::nativeHost();
  platform::OpenRequest request;
  request.access = write == OtherWrite::replaceByRename ? platform::OpenRequest::Access::read
                                                        : platform::OpenRequest::Access::readWrite;
  request.nonBlocking = true;
  platform::FileHandle file;
  if (!host.open(list.string(), request, file).ok()) return std::nullopt;
  std::string text;
  bool done = readWhole(host, file, text);
  const std::string next = changed(text, write);
  if (done && write == OtherWrite::append) {
    done = writeWhole(host, file, text.size(), kUpload);
  } else if (done && write == OtherWrite::rewriteInPlace) {
    done = host.cut(file, 0).ok() && writeWhole(host, file, 0, next);
  }
  done = host.close(file).ok() && done;
  if (done && write == OtherWrite::replaceByRename) {
    const std::filesystem::path fresh = list.string() + ".new";
    std::ofstream(fresh, std::ios::binary) << next;
    std::filesystem::rename(fresh, list);
  }
  if (!done) std::abort();  // the writer's own failure would prove nothing
  return next;
}

struct WriterCase {
  OtherWrite write;
  int area;
  const char* removeBackups;
  // The run finishes a copy back of the area's list that a killed run left (its record on the
  // disk), and the writer takes its turn between the calls of that recovery.
  bool recovering = false;
};

std::string newList(int area) { return headerOf(area, linesOf(area)) + fileLines(linesOf(area)); }

// The lines of a text as a DOS reader counts them: each ended by CR LF, and a last one without.
int linesIn(const std::string& text) {
  int lines = 0;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) ++lines;
  return at < text.size() ? lines + 1 : lines;
}

class OtherWriter : public ::testing::TestWithParam<WriterCase> {
 protected:
  void SetUp() override {
    bbs_.areas(testing::numberedAreas(kAreas));
    ASSERT_LE(headerOf(1, linesOf(1)).size() + fileLines(linesOf(1)).size(), kJournalledTextLimit);
    ASSERT_GT(fileLines(linesOf(2)).size(), kJournalledTextLimit);
    if (!holdGranted(bbs_.path())) {
      GTEST_SKIP() << "this host holds no writer off a list: a write during the copy back "
                      "itself can be lost here";
    }
  }

  void resetBbs(const char* removeBackups) const {
    testing::resetNumberedAreas(bbs_, kAreas, kHeaderLines, removeBackups, oldList);
  }

  // The old lists, and after a kill at `killAt` (0: none) what that kill left: a copy back of
  // `area`'s list with its record on the disk. The lists as they then stand.
  std::vector<std::string> prepare(const WriterCase& c, int killAt) const {
    resetBbs(c.removeBackups);
    if (killAt != 0) {
      testing::runThroughTwin(bbs_.path(), testing::killAt(killAt));
      EXPECT_TRUE(recordOf(c.area)) << "the kill at call " << killAt << " left no record";
    }
    std::vector<std::string> lists;
    for (int a = 1; a <= kAreas; ++a) lists.push_back(bbs_.read(listOf(a)));
    return lists;
  }

  // The run file holds the record of a copy back of `area`'s list.
  bool recordOf(int area) const {
    return testing::recordPending(bbs_, "C:\\A" + std::to_string(area) + "\\sffiles.bbs");
  }

  // The kills that leave a record of `area`'s copy back: the first of each state they leave the
  // list in (untouched, cut off, or holding its whole new text).
  std::vector<int> killsLeavingARecordOf(const WriterCase& c) const {
    std::vector<int> kills;
    std::vector<std::string> states;
    for (int call = 1;; ++call) {
      resetBbs(c.removeBackups);
      if (!testing::runThroughTwin(bbs_.path(), testing::killAt(call)).faultMet) return kills;
      if (!recordOf(c.area)) continue;
      const std::string list = bbs_.read(listOf(c.area));
      const std::string state = list == oldList(c.area)   ? "untouched"
                                : list == newList(c.area) ? "finished"
                                                          : "cut off";
      if (std::find(states.begin(), states.end(), state) != states.end()) continue;
      states.push_back(state);
      kills.push_back(call);
    }
  }

  // The other program's turn before each call in turn of the run (of its recovery alone, after
  // a kill at `killAt`), each run after the same start; how many turns came.
  int writerAtEveryTurn(const WriterCase& c, int killAt);

  mutable BbsFolder bbs_;
};

// The writer's turn at `turn` (and later, while its open is held off): the files say in the
// parent whether it came, and whether it wrote.
testing::FaultPlan writerAt(int turn, const std::filesystem::path& bbs, const WriterCase& c) {
  testing::FaultPlan plan;
  plan.beforeCall = [turn, bbs, c](int call, platform::CallKind) {
    if (call < turn || std::filesystem::exists(bbs / "writer-done")) return;
    if (call == turn) std::ofstream(bbs / "writer-turn") << call;
    if (const std::optional<std::string> left = otherProgramWrites(bbs / listOf(c.area), c.write)) {
      std::ofstream(bbs / "writer-done", std::ios::binary) << *left;
    }
  };
  return plan;
}

int OtherWriter::writerAtEveryTurn(const WriterCase& c, int killAt) {
  const std::string start =
      killAt == 0 ? "" : ", the run after a kill at call " + std::to_string(killAt);
  // A recovery ends with the run file's first sync, which puts the empty slot on the disk; the
  // calls after it are those of any run.
  int lastTurn = std::numeric_limits<int>::max();
  if (killAt != 0) {
    prepare(c, killAt);
    lastTurn = testing::runThroughTwin(bbs_.path(), {}).runFileSynced + 1;
  }
  int turns = 0;
  for (int turn = 1; turn <= lastTurn; ++turn) {
    const std::string what =
        std::string(nameOf(c.write)) + " at call " + std::to_string(turn) + start;
    const std::vector<std::string> before = prepare(c, killAt);
    if (HasFailure()) break;
    std::filesystem::remove(bbs_.path() / "writer-turn");
    std::filesystem::remove(bbs_.path() / "writer-done");
    const testing::FaultedRun run =
        testing::runThroughTwin(bbs_.path(), writerAt(turn, bbs_.path(), c));
    if (!std::filesystem::exists(bbs_.path() / "writer-turn")) {
      EXPECT_EQ(run.status, 0) << what;
      break;
    }
    ++turns;
    // The waiting program writes once the run has let go of the list.
    std::optional<std::string> left;
    if (std::filesystem::exists(bbs_.path() / "writer-done")) {
      left = bbs_.read("writer-done");
    } else {
      left = otherProgramWrites(bbs_.path() / listOf(c.area), c.write);
      if (!left) {
        ADD_FAILURE() << what << ": the list is still held off others after the run";
        break;
      }
    }
    EXPECT_EQ(run.status, 0) << what;
    const std::string expected = c.write == OtherWrite::append
                                     ? fileLines(linesOf(c.area)) + kUpload
                                     : linesAfterHeader(*left);
    EXPECT_TRUE(linesAfterHeader(bbs_.read(listOf(c.area))) == expected)
        << what << ": the list's lines are not those the other program left";
    for (int a = 1; a <= kAreas; ++a) {
      if (a != c.area) {
        EXPECT_TRUE(bbs_.read(listOf(a)) == newList(a)) << what << ", area " << a;
      }
      if (c.removeBackups[0] == 'Y') {
        EXPECT_FALSE(bbs_.exists(workOf(a))) << what << ", area " << a << "'s work file";
      }
    }
    EXPECT_FALSE(bbs_.exists(kRunFileName)) << what;
    // The next run puts the count right.
    EXPECT_EQ(testing::runThroughTwin(bbs_.path(), {}).status, 0) << what;
    EXPECT_TRUE(bbs_.read(listOf(c.area)) == headerOf(c.area, linesIn(expected)) + expected)
        << what << ", after the rerun";
    if (HasFailure()) break;
  }
  return turns;
}

TEST_P(OtherWriter, EveryLineItWroteIsInTheListAtTheEnd) {
  const WriterCase& c = GetParam();
  if (!c.recovering) {
    EXPECT_GT(writerAtEveryTurn(c, 0), 20);
    return;
  }
  const std::vector<int> kills = killsLeavingARecordOf(c);
  // The list untouched and finished at least; cut off where the copy back is more than one
  // write (not the header written in place).
  EXPECT_GE(kills.size(), c.area == 3 ? 2u : 3u);
  for (const int killAt : kills) {
    EXPECT_GT(writerAtEveryTurn(c, killAt), 3) << "after a kill at call " << killAt;
    if (HasFailure()) break;
  }
}

// A real opener, another process: its open of the list while the run holds it waits until the
// copy back is done, and then it reads the whole new text. The run is held at the copy back (a
// big list's is one copy inside the host) until the opener is seen waiting in its open (or, with
// no hold, has read the list and ended).
TEST(ListHeldOffOthers, AnotherProcessOpeningTheListWaitsUntilTheCopyBackIsDone) {
  BbsFolder bbs;
  if (!holdGranted(bbs.path())) GTEST_SKIP() << "this host holds no writer off a list";
  bbs.settings({.headerLines = std::to_string(kHeaderLines), .lastArea = "1"});
  bbs.areas({ordinaryArea("Area 1", "A2")});
  bbs.write(listOf(2), oldList(2));
  const std::filesystem::path list = bbs.path() / listOf(2);
  const std::filesystem::path seen = bbs.path() / "seen-by-opener";
  testing::FaultPlan plan;
  plan.beforeCall = [&list, &seen, started = false](int, platform::CallKind kind) mutable {
    if (started || kind != platform::CallKind::copy) return;
    started = true;
    const pid_t opener = ::fork();
    if (opener == 0) {
      // The run's files are not the opener's: a copy of the list's handle would keep the hold.
      ::close_range(3, ~0u, 0);
      const int file = ::open(list.c_str(), O_RDONLY | O_CLOEXEC);
      std::string text;
      char block[64 * 1024];
      for (ssize_t got; file >= 0 && (got = ::read(file, block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(got));
      }
      std::ofstream(seen.string() + ".part", std::ios::binary) << text;
      std::filesystem::rename(seen.string() + ".part", seen);
      std::_Exit(0);
    }
    testing::waitUntil([&] {
      return testing::isOpening(opener, listOf(2)) || ::waitpid(opener, nullptr, WNOHANG) == opener;
    });
  };
  const testing::FaultedRun run = testing::runThroughTwin(bbs.path(), plan);
  EXPECT_EQ(run.status, 0);
  const std::string newList = headerOf(1, linesOf(2)) + fileLines(linesOf(2));
  EXPECT_TRUE(bbs.read(listOf(2)) == newList);
  ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(seen); }));
  EXPECT_TRUE(bbs.read("seen-by-opener") == newList)
      << "the other process read the list before the copy back was done";
}

// A list written again at each try's point of no return is left as it is after three tries, with
// every line the other program wrote; the run goes on to the next area and ends with status 1.
TEST(ListKeptChanging, IsLeftAsItIsAfterThreeTriesAndTheRunGoesOn) {
  BbsFolder bbs;
  bbs.areas(testing::numberedAreas(2));
  testing::resetNumberedAreas(bbs, 2, kHeaderLines, "y", oldList);
  std::filesystem::path list = bbs.path() / listOf(1);
  testing::FaultPlan plan;
  int appends = 0;
  int holds = 0;
  plan.beforeCall = [&list, &appends, &holds](int, platform::CallKind kind) {
    if (kind != platform::CallKind::hold || list.empty()) return;
    // Area 1's list waits in a batch, which is written before area 2, too big for one, is: its
    // hold is the batch's try; area 2's hold and the proof of it come next, and are left
    // alone; then area 1 is tried alone twice, once the other areas are done.
    if (++holds == 2 || holds == 3) return;
    ++appends;
    if (!otherProgramWrites(list, OtherWrite::append)) std::abort();
    if (appends == 3) list.clear();
  };
  const testing::FaultedRun run = testing::runThroughTwin(bbs.path(), plan);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(bbs.read(listOf(1)), oldList(1) + kUpload + kUpload + kUpload);
  EXPECT_TRUE(bbs.read(listOf(2)) == headerOf(2, linesOf(2)) + fileLines(linesOf(2)));
  EXPECT_FALSE(bbs.exists(workOf(1)));
  EXPECT_FALSE(bbs.exists(kRunFileName));
}

// Another process that has the list open from before the run until it is told to let go: a
// writer that then appends an upload, as an upload's open would, or one that only closes it; or
// a reader, as a node showing the list (a pager, `tail -f`) would.
class ListKeptOpen {
 public:
  enum Opener { writerAppending, writerClosing, reader };
  ListKeptOpen(const std::filesystem::path& list, Opener opener) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(go_) != 0) std::abort();
    holder_ = ::fork();
    if (holder_ == 0) {
      const int file = ::open(list.c_str(), (opener == reader ? O_RDONLY : O_RDWR) | O_CLOEXEC);
      char byte = file >= 0 ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) != 1 || ::read(go_[0], &byte, 1) != 1) std::_Exit(1);
      const bool appended =
          opener != writerAppending ||
          (::lseek(file, 0, SEEK_END) >= 0 &&
           ::write(file, kUpload.data(), kUpload.size()) == static_cast<ssize_t>(kUpload.size()));
      std::_Exit(appended && ::close(file) == 0 ? 0 : 1);
    }
    char byte = 'n';
    opened_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
  }
  ~ListKeptOpen() { static_cast<void>(letGo()); }
  ListKeptOpen(const ListKeptOpen&) = delete;
  ListKeptOpen& operator=(const ListKeptOpen&) = delete;

  bool opened() const { return opened_; }
  // True once the holder has appended its upload, where it does, and closed the list.
  bool letGo() {
    if (holder_ <= 0) return false;
    static_cast<void>(::write(go_[1], "g", 1));
    int status = 0;
    ::waitpid(holder_, &status, 0);
    holder_ = 0;
    ::close(go_[0]);
    ::close(go_[1]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  int go_[2] = {-1, -1};
  pid_t holder_ = 0;
  bool opened_ = false;
};

// Two areas, their old lists; another program may keep area 1's open.
void twoAreas(BbsFolder& bbs) {
  bbs.settings({.headerLines = std::to_string(kHeaderLines), .lastArea = "2"});
  bbs.areas({ordinaryArea("Area 1", "A1"), ordinaryArea("Area 2", "A2")});
  for (int a = 1; a <= 2; ++a) bbs.write(listOf(a), oldList(a));
}

// A list a writer keeps open through every try (a writer in the middle of its upload) may be
// written by it at any moment, into the middle of a copy back: it is not written. It is tried
// again once the other area is done; then it is left as it is, with a line, and the run ends
// with status 1; the program's upload, once it lets go, is the list's last line.
TEST(ListKeptOpen, ByAWriterIsNotWrittenAndTheRunEndsWithStatusOne) {
  BbsFolder bbs;
  if (!holdGranted(bbs.path())) GTEST_SKIP() << "this host holds no writer off a list";
  twoAreas(bbs);
  ListKeptOpen holder(bbs.path() / listOf(1), ListKeptOpen::writerAppending);
  ASSERT_TRUE(holder.opened());
  const auto run = bbs.run();
  ASSERT_TRUE(holder.letGo());
  EXPECT_EQ(run.status, 1) << run.standardError;
  EXPECT_THAT(
      run.standardError,
      ::testing::AllOf(::testing::StartsWith("flbanner: area 1: its list C:\\A1\\sffiles.bbs ("),
                       ::testing::EndsWith("SFFILES.BBS) was kept open by another program; it "
                                           "was left as it is\n")));
  EXPECT_EQ(bbs.read(listOf(1)), oldList(1) + kUpload);
  EXPECT_TRUE(bbs.read(listOf(2)) == newList(2));
  EXPECT_FALSE(bbs.exists(workOf(1)));
  EXPECT_FALSE(bbs.exists(kRunFileName));
}

// The writer lets go once area 2's list holds its new text: area 1, tried again after the other
// areas, is rewritten then, with the upload counted, and the run ends with status 0.
TEST(ListKeptOpen, ByAWriterIsTriedAgainOnceTheOtherAreasAreDone) {
  BbsFolder bbs;
  if (!holdGranted(bbs.path())) GTEST_SKIP() << "this host holds no writer off a list";
  twoAreas(bbs);
  ListKeptOpen holder(bbs.path() / listOf(1), ListKeptOpen::writerAppending);
  ASSERT_TRUE(holder.opened());
  std::thread letsGo([&] {
    testing::waitUntil([&] { return bbs.read(listOf(2)) == newList(2); });
    EXPECT_TRUE(holder.letGo());
  });
  const auto run = bbs.run();
  letsGo.join();
  EXPECT_EQ(run.status, 0) << run.standardError;
  const std::string lines = fileLines(linesOf(1)) + kUpload;
  EXPECT_EQ(bbs.read(listOf(1)), headerOf(1, linesIn(lines)) + lines);
  EXPECT_TRUE(bbs.read(listOf(2)) == newList(2));
  EXPECT_FALSE(bbs.exists(kRunFileName));
}

// Two areas of one list, and an upload appended after the first area read it, before the second
// opens it (the second area's open of the list, held there): the DOS program read the list again
// for the first area and wrote it, then the second area read that. The list ends with the second
// area's box over the first's, the upload counted in both, never the first box over the second.
TEST(ListChangedInABatch, TwoAreasOfOneListAreWrittenInTheirOrder) {
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  const std::string list = "c/A/SFFILES.BBS";
  const std::string oldText = "old\r\nfile\r\n";
  BbsFolder bbs;
  bbs.settings({.headerLines = "1", .lastArea = "2"});
  bbs.areas({ordinaryArea("One", "A"), ordinaryArea("Two", "a")});
  bbs.write(list, oldText);
  // The second area's open of the list: the second openat that names it.
  std::optional<testing::TracedCall> secondOpen;
  int opens = 0;
  for (const testing::TracedCall& call :
       testing::traceRun(bbs.path(), {"XQJ"}, bbs.environment(), "openat")) {
    if (call.touches("SFFILES.BBS") && !call.touches("BSFFILES.BBS") && ++opens == 2) {
      secondOpen = call;
      break;
    }
  }
  ASSERT_TRUE(secondOpen) << "no second open of the list was seen";
  bbs.write(list, oldText);
  const int status = testing::runActingBefore(bbs.path(), {"XQJ"}, bbs.environment(), *secondOpen,
                                              [&] { bbs.write(list, oldText + kUpload); });
  EXPECT_EQ(status, 0);
  const std::string first = testing::headerBytes("BBS", "One", 1, 2) + "file\r\n" + kUpload;
  EXPECT_EQ(bbs.read(list), testing::headerBytes("BBS", "Two", 2, 7) + first.substr(2));
  EXPECT_FALSE(bbs.exists(kRunFileName));
}

// A reader keeping the list open (a pager, `tail -f`, a node showing it) holds nothing up: the
// run rewrites it beside the reader, with status 0 and no line.
TEST(ListKeptOpen, ByAReaderIsRewrittenBesideIt) {
  BbsFolder bbs;
  twoAreas(bbs);
  ListKeptOpen holder(bbs.path() / listOf(1), ListKeptOpen::reader);
  ASSERT_TRUE(holder.opened());
  const auto run = bbs.run();
  ASSERT_TRUE(holder.letGo());
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "");
  for (int a = 1; a <= 2; ++a) EXPECT_TRUE(bbs.read(listOf(a)) == newList(a)) << "area " << a;
  EXPECT_FALSE(bbs.exists(kRunFileName));
}

// Beside a reader no hold can be had. Another program's write that lands on the list between
// the copy back's last write and the run's trust in it is seen by the proof after the write:
// an append before the list's size is looked at, a byte changed in place before the run asks
// about its hold (its bytes read back then). The run stops with status 1, keeping the record.
class BesideAReader : public ::testing::TestWithParam<bool> {};

TEST_P(BesideAReader, AWriteJustAfterTheCopyBackStopsTheRunKeepingTheRecord) {
  const bool sameSize = GetParam();
  BbsFolder bbs;
  bbs.settings({.headerLines = std::to_string(kHeaderLines), .lastArea = "1"});
  bbs.areas({ordinaryArea("Area 1", "A1")});
  bbs.write(listOf(1), oldList(1));
  const std::filesystem::path list = bbs.path() / listOf(1);
  ListKeptOpen reader(list, ListKeptOpen::reader);
  ASSERT_TRUE(reader.opened());
  testing::FaultPlan plan;
  // After the hold come the run file's sync and the list's: the next look at the list, and
  // the next question of its hold, are the proof's.
  plan.beforeCall = [&list, sameSize, holds = 0, syncs = 0, done = false](
                        int, platform::CallKind kind) mutable {
    if (kind == platform::CallKind::hold) ++holds;
    if (kind == platform::CallKind::sync && holds > 0) ++syncs;
    const platform::CallKind proofStep =
        sameSize ? platform::CallKind::hold : platform::CallKind::describe;
    if (done || syncs < 2 || kind != proofStep) return;
    done = true;
    const int file = ::open(list.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string bytes = sameSize ? "X" : kUpload;
    const bool wrote =
        file >= 0 && ::lseek(file, sameSize ? 100 : 0, sameSize ? SEEK_SET : SEEK_END) >= 0 &&
        ::write(file, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (!wrote || ::close(file) != 0) std::abort();
  };
  const testing::FaultedRun run = testing::runThroughTwin(bbs.path(), plan);
  ASSERT_TRUE(reader.letGo());
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(testing::recordPending(bbs, "C:\\A1\\sffiles.bbs"));
  const std::string left = bbs.read(listOf(1));
  if (sameSize) {
    EXPECT_EQ(left.size(), newList(1).size());
    EXPECT_EQ(left[100], 'X');
  } else {
    EXPECT_EQ(left, newList(1) + kUpload);
  }
}
INSTANTIATE_TEST_SUITE_P(Writes, BesideAReader, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "AByteInPlace" : "AnAppend"; });

// A run that would finish a copy back cut off by a kill, and finds its list kept open by a
// writer, stops before it writes anything and keeps every file (status 1); once the list is
// closed, the next run finishes it. A reader keeping it open holds nothing up: the run finishes
// it beside the reader.
class RecoveryBesideAnOpener : public ::testing::TestWithParam<ListKeptOpen::Opener> {};

TEST_P(RecoveryBesideAnOpener, StopsForAWriterAndGoesOnBesideAReader) {
  BbsFolder bbs;
  if (!holdGranted(bbs.path())) GTEST_SKIP() << "this host holds no writer off a list";
  bbs.settings({.headerLines = std::to_string(kHeaderLines), .lastArea = "1"});
  bbs.areas({ordinaryArea("Area 1", "A2")});
  for (int call = 1;; ++call) {
    bbs.write(listOf(2), oldList(2));
    std::filesystem::remove(bbs.path() / workOf(2));
    std::filesystem::remove(bbs.path() / kRunFileName);
    ASSERT_TRUE(testing::runThroughTwin(bbs.path(), testing::killAt(call)).faultMet)
        << "no kill came after the list was written over";
    if (testing::recordPending(bbs) && bbs.read(listOf(2)) != oldList(2)) break;
  }
  const std::string cutOff = bbs.read(listOf(2));
  const std::string record = bbs.read(kRunFileName);
  const std::string whole = headerOf(1, linesOf(2)) + fileLines(linesOf(2));
  {
    ListKeptOpen holder(bbs.path() / listOf(2), GetParam());
    ASSERT_TRUE(holder.opened());
    const auto run = bbs.run();
    ASSERT_TRUE(holder.letGo());
    if (GetParam() == ListKeptOpen::reader) {
      EXPECT_EQ(run.status, 0) << run.standardError;
      EXPECT_THAT(run.standardError, ::testing::HasSubstr("finished the interrupted copy back"));
      EXPECT_TRUE(bbs.read(listOf(2)) == whole);
      EXPECT_FALSE(bbs.exists(kRunFileName));
      return;
    }
    EXPECT_EQ(run.status, 1) << run.standardError;
    EXPECT_THAT(run.standardError, ::testing::HasSubstr("another program keeps the list open"));
    EXPECT_TRUE(bbs.read(listOf(2)) == cutOff);
    EXPECT_TRUE(bbs.read(kRunFileName) == record);
  }
  const auto rerun = bbs.run();
  EXPECT_EQ(rerun.status, 0) << rerun.standardError;
  EXPECT_TRUE(bbs.read(listOf(2)) == whole);
}
INSTANTIATE_TEST_SUITE_P(Openers, RecoveryBesideAnOpener,
                         ::testing::Values(ListKeptOpen::writerClosing, ListKeptOpen::reader),
                         [](const auto& row) {
                           return row.param == ListKeptOpen::reader ? "Reader" : "Writer";
                         });

std::vector<WriterCase> writerCases() {
  std::vector<WriterCase> out;
  for (OtherWrite write :
       {OtherWrite::append, OtherWrite::rewriteInPlace, OtherWrite::replaceByRename}) {
    for (int area = 1; area <= kAreas; ++area) {
      out.push_back({write, area, "Y"});
      out.push_back({write, area, "Y", true});
    }
  }
  out.push_back({OtherWrite::append, 2, "N"});
  out.push_back({OtherWrite::append, 2, "N", true});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Writes, OtherWriter, ::testing::ValuesIn(writerCases()),
                         [](const auto& row) {
                           return std::string(nameOf(row.param.write)) + "Area" +
                                  std::to_string(row.param.area) + "Remove" +
                                  row.param.removeBackups +
                                  (row.param.recovering ? "Recovering" : "");
                         });

}  // namespace
}  // namespace flbanner
