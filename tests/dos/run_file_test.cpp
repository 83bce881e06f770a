// The run file's slot, byte for byte, and what the reader makes of every other content.
#include "dos/run_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/io_failure.h"
#include "support/bbs_folder.h"
#include "support/faulty_host.h"

namespace flbanner {
namespace {

using namespace std::string_literals;

// A copy back's record, and its slot as this version writes it: two copies, each the mark, the
// length, the record and the hash (made apart from this code, by xxh64sum over the length and
// the record); and as 1.0.0 wrote it, with one copy under another mark.
const std::string kRecord =
    "11:copy back 2;16:C:\\A\\SFFILES.BBS;17:C:\\A\\BSFFILES.BBS;7:1234567;12:HEAD\r\nfile\r\n;"
    "1:0;1:0;1:0;";
const std::string kCopy = "\x5e\x00\x00\x00"s + kRecord + "\x05\xac\x29\x22\x55\x7f\x43\x22"s;
const std::string kSlot = "FLBRUN03"s + kCopy + "FLBRUN03"s + kCopy;
const std::string kOneCopySlot = "FLBRUN02"s + kCopy;
const std::size_t kCopySize = kSlot.size() / 2;

// The file in memory; every read asked of it is checked against its size.
struct FileBytes {
  std::string bytes;
  int failure = 0;
  std::uint64_t furthestAsked = 0;

  run_slot::Reading read() {
    return run_slot::read(bytes.size(), [this](std::uint64_t offset, std::uint8_t* into,
                                               std::size_t count, std::size_t& got) {
      furthestAsked = std::max<std::uint64_t>(furthestAsked, offset + count);
      got = 0;
      if (failure != 0) return failure;
      if (offset < bytes.size()) {
        got = std::min<std::size_t>(count, bytes.size() - offset);
        std::memcpy(into, bytes.data() + offset, got);
      }
      return 0;
    });
  }
};

TEST(RunSlot, ARecordIsWrittenAsWrittenDownAndReadBack) {
  EXPECT_EQ(run_slot::encode(kRecord), kSlot);
  EXPECT_EQ(run_slot::encodeOneCopy(kRecord), kOneCopySlot);
  for (const std::string& slot : {kSlot, kOneCopySlot}) {
    FileBytes file{slot};
    const run_slot::Reading reading = file.read();
    EXPECT_EQ(reading.slot, RunSlot::held);
    EXPECT_EQ(reading.record, kRecord);
    // What an earlier, longer record left behind the slot is not taken for the record, and
    // nothing beyond the file is asked for.
    file.bytes = slot + "stale bytes of a longer record";
    EXPECT_EQ(file.read().record, kRecord);
    EXPECT_EQ(file.furthestAsked, file.bytes.size());
  }
}

std::string withLength(std::string slot, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) slot[8 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return slot;
}
std::string withLength(std::uint32_t length) { return withLength(kSlot, length); }

std::string flippedAt(std::string slot, std::size_t offset) {
  slot[offset] ^= 1;
  return slot;
}

std::string zeroedOver(std::string slot, std::size_t from, std::size_t count) {
  slot.replace(from, count, count, '\0');
  return slot;
}

// A slot cleared as this version clears it, as 1.0.0 cleared its one copy, and as a record
// of another length, cut off after its first sector, leaves one over the slot (its head and
// its first bytes, then the slot as it was).
const std::string kCleared = "FLBCLEAR"s + kSlot.substr(8);
const std::string kOneCopyCleared = std::string(8, '\0') + kOneCopySlot.substr(8);
std::string cutOffOver(const std::string& slot, std::size_t length) {
  std::string cutOff = slot;
  cutOff.replace(0, 12, withLength(slot, static_cast<std::uint32_t>(length)).substr(0, 12));
  cutOff.replace(12, 30, std::string(30, 'n'));
  return cutOff;
}

TEST(RunSlot, EveryOtherContentIsTakenForWhatItIs) {
  const std::string other = run_slot::encode(kRecord.substr(0, kRecord.size() - 1) + "2");
  const std::string longer = kRecord + std::string(600, 'x');
  const struct {
    const char* what;
    std::string bytes;
    RunSlot slot;
    std::string record = kRecord;  // when damaged
  } cases[] = {
      {"a new file", "", RunSlot::empty},
      {"zeros", std::string(12, '\0'), RunSlot::empty},
      {"zeros over a whole slot", std::string(kSlot.size(), '\0'), RunSlot::empty},
      {"the slot cleared over a record", kCleared, RunSlot::cleared},
      {"the slot cleared over a record, its second copy cleared too",
       kCleared.substr(0, kCopySize) + "FLBCLEAR" + kSlot.substr(kCopySize + 8), RunSlot::cleared},
      {"1.0.0's slot cleared", kOneCopyCleared, RunSlot::cleared},
      {"shorter than a mark", "FLB", RunSlot::torn},
      {"a mark and no length", "FLBRUN03\x5e"s, RunSlot::torn},
      {"cut off in the first copy", kSlot.substr(0, 40), RunSlot::torn},
      {"cut off in the first copy's hash", kSlot.substr(0, kCopySize - 1), RunSlot::torn},
      {"the first copy whole, the second missing", kSlot.substr(0, kCopySize), RunSlot::damaged},
      {"cut off in the second copy", kSlot.substr(0, kSlot.size() - 1), RunSlot::damaged},
      {"the second copy away from its place",
       kSlot.substr(0, kCopySize) + "xx" + kSlot.substr(kCopySize), RunSlot::damaged},
      {"a byte of the first copy's record changed", flippedAt(kSlot, 20), RunSlot::damaged},
      {"a byte of the second copy's record changed", flippedAt(kSlot, kCopySize + 20),
       RunSlot::damaged},
      {"a byte of the first copy's mark changed", flippedAt(kSlot, 3), RunSlot::damaged},
      {"a byte of both copies changed", flippedAt(flippedAt(kSlot, 20), kCopySize + 20),
       RunSlot::torn},
      {"the first copy's length one too long", withLength(95), RunSlot::damaged},
      {"the first copy's length one too short", withLength(93), RunSlot::damaged},
      {"the first copy's length far too long", withLength(0x5e5e), RunSlot::damaged},
      // Damage to the first copy is damage, whatever it leaves at the start.
      {"the first 12 bytes zeroed", zeroedOver(kSlot, 0, 12), RunSlot::damaged},
      {"the first 512 bytes zeroed", zeroedOver(run_slot::encode(longer), 0, 512), RunSlot::damaged,
       longer},
      {"the first copy zeroed", zeroedOver(kSlot, 0, kCopySize), RunSlot::damaged},
      {"zeros over the first mark", zeroedOver(kSlot, 0, 8), RunSlot::damaged},
      {"zeros in the first copy's record", zeroedOver(kSlot, 30, 8), RunSlot::damaged},
      {"the file cut short of the first copy", kSlot.substr(kCopySize), RunSlot::damaged},
      {"the file cut short of the first copy's head", kSlot.substr(12), RunSlot::damaged},
      {"bytes cut out of the first copy", kSlot.substr(0, 40) + kSlot.substr(kCopySize),
       RunSlot::damaged},
      {"two whole copies of different records",
       kSlot.substr(0, kCopySize) + other.substr(kCopySize), RunSlot::damaged},
      {"an unknown mark before a whole copy", "FLBRUN04" + kCopy + "FLBRUN03" + kCopy,
       RunSlot::damaged},
      // A write of a record of another length, cut off in its first copy, over a slot whose
      // second copy is whole: the first copy is the new record's head, and it is torn.
      {"a shorter record cut off over the slot", cutOffOver(kSlot, kRecord.size() - 20),
       RunSlot::torn},
      {"a longer record cut off over the slot", cutOffOver(kSlot, kRecord.size() + 20),
       RunSlot::torn},
      {"an unknown mark", "FLBRUN04" + kCopy, RunSlot::torn},
      {"the first version's mark", "FLBRUN01" + kSlot.substr(8), RunSlot::held},
      {"1.0.0's slot cut off in the record", kOneCopySlot.substr(0, 40), RunSlot::torn},
      {"1.0.0's slot with a byte changed", flippedAt(kOneCopySlot, 20), RunSlot::torn},
      {"1.0.0's slot with a length one too long", withLength(kOneCopySlot, 95), RunSlot::torn},
  };
  for (const auto& c : cases) {
    FileBytes file{c.bytes};
    const run_slot::Reading reading = file.read();
    EXPECT_EQ(reading.slot, c.slot) << c.what;
    if (c.slot == RunSlot::damaged) {
      EXPECT_EQ(reading.record, c.record) << c.what;
    }
  }
}

// A record written over a longer one, cut off after its first sector: the longer record's
// second copy is whole behind it, but what stands before it is another record's head, so the
// slot is torn (nothing the new record names was touched), not the old record damaged. With
// the first copy's record bytes as the old one's and only its length changed, it is damage.
TEST(RunSlot, AWriteCutOffOverALongerRecordIsTornNotTheLongerOneDamaged) {
  const std::string longer = run_slot::encode(kRecord + std::string(1500, 'x'));
  const std::string shorter = run_slot::encode(kRecord + std::string(700, 'y'));
  std::string cutOff = longer;
  cutOff.replace(0, 512, shorter.substr(0, 512));
  FileBytes file{cutOff};
  EXPECT_EQ(file.read().slot, RunSlot::torn);
  std::string lengthChanged = longer;
  lengthChanged.replace(8, 4, shorter.substr(8, 4));
  file.bytes = lengthChanged;
  EXPECT_EQ(file.read().slot, RunSlot::damaged);
}

// However large the length field says the record is, nothing beyond the file is read, nor
// allocated for: the reader asks only for bytes the file holds.
TEST(RunSlot, ADamagedLengthIsTrustedNoFurtherThanTheFile) {
  for (const std::uint32_t length : {run_slot::kMaxRecord, run_slot::kMaxRecord + 1, 0xFFFFFFFFu,
                                     static_cast<std::uint32_t>(kRecord.size()) + 1}) {
    FileBytes file{withLength(length)};
    EXPECT_EQ(file.read().slot, RunSlot::damaged) << length;
    EXPECT_LE(file.furthestAsked, kSlot.size()) << length;
    FileBytes oneCopy{withLength(kOneCopySlot, length)};
    EXPECT_EQ(oneCopy.read().slot, RunSlot::torn) << length;
    EXPECT_LE(oneCopy.furthestAsked, kOneCopySlot.size()) << length;
  }
}

TEST(RunSlot, AReadThatFailsIsUnreadable) {
  FileBytes file{kSlot, 162};
  const run_slot::Reading reading = file.read();
  EXPECT_EQ(reading.slot, RunSlot::unreadable);
  EXPECT_EQ(reading.failure, 162);
}

// A durable clear leaves no whole copy of any record the slot holds or held, whatever the slot
// was found holding: what a run finds next is cleared, never a damaged record.
TEST(RunFile, ADurableClearLeavesNoWholeCopyBehind) {
  const std::string longer = run_slot::encode(kRecord + std::string(900, 'x'));
  const struct {
    const char* what;
    std::string found;  // none: a record written by this run
    RunSlot slot;
  } cases[] = {
      {"a record written by this run", "", RunSlot::held},
      {"a held record", kSlot, RunSlot::held},
      {"a record cleared, its second copy whole", kCleared, RunSlot::cleared},
      {"a damaged record", zeroedOver(kSlot, 0, 12), RunSlot::damaged},
      {"a write cut off over a longer record", cutOffOver(longer, kRecord.size()), RunSlot::torn},
      {"a short record over a cleared longer one",
       kSlot + "FLBCLEAR"s + longer.substr(kSlot.size() + 8), RunSlot::held},
  };
  const std::filesystem::path started = std::filesystem::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::BbsFolder bbs;
    std::filesystem::current_path(bbs.path());
    if (!c.found.empty()) bbs.write(kRunFileName, c.found);
    {
      RunFile runFile;
      std::string why;
      ASSERT_EQ(runFile.claim(why), RunClaim::claimed) << why;
      std::string record;
      if (c.found.empty()) {
        runFile.write(longer.substr(12, longer.size() / 2 - 20));
        runFile.clear(false);
        runFile.write(kRecord);
      } else {
        EXPECT_EQ(runFile.read(record), c.slot);
      }
      runFile.clear(true);
      ASSERT_EQ(takeIoFailure(), 0);
      const std::string left = bbs.read(kRunFileName);
      EXPECT_EQ(left.find("FLBRUN03"), std::string::npos);
      FileBytes file{left};
      EXPECT_EQ(file.read().slot, RunSlot::cleared);
    }
    std::filesystem::current_path(started);
  }
}

// A durable clear puts the mark over the start on the disk before it touches the copies
// behind: a power cut between the two leaves a cleared slot, never the first copy whole and
// the second not (a damaged record, whose finished list would stop the next run). Any of its
// calls failing is recorded, and the record stays, the run file with it.
TEST(RunFile, ADurableClearPutsItsMarkAtTheStartOnTheDiskFirst) {
  const std::filesystem::path started = std::filesystem::current_path();
  for (int failing = 0; failing <= 4; ++failing) {
    SCOPED_TRACE(failing);
    testing::BbsFolder bbs;
    std::filesystem::current_path(bbs.path());
    bbs.write(kRunFileName, kSlot);
    platform::FaultyHost twin(platform::nativeHost());
    platform::useHost(&twin);
    {
      RunFile runFile;
      std::string why;
      ASSERT_EQ(runFile.claim(why), RunClaim::claimed) << why;
      std::string record;
      ASSERT_EQ(runFile.read(record), RunSlot::held);
      std::vector<platform::CallKind> calls;
      const int before = twin.calls();
      twin.beforeCall = [&](int, platform::CallKind kind) { calls.push_back(kind); };
      if (failing > 0) {
        twin.failAtCall(before + failing, platform::HostStatus::failedWith(failure::kDiskWrite));
      }
      runFile.clear(true);
      twin.beforeCall = nullptr;
      if (failing == 0) {
        using platform::CallKind;
        EXPECT_EQ(calls,
                  (std::vector{CallKind::write, CallKind::sync, CallKind::write, CallKind::sync}));
        EXPECT_EQ(takeIoFailure(), 0);
      } else {
        EXPECT_EQ(takeIoFailure(), failure::kDiskWrite);
      }
    }
    platform::useHost(nullptr);
    EXPECT_EQ(bbs.exists(kRunFileName), failing != 0);
    std::filesystem::current_path(started);
  }
}

// A host call of the slot's reading or writing that fails is recorded, and the run file stays
// for the next run: never an empty slot taken on a failure. A record too long for the slot, a
// write with a failure pending or without the file, and a clear of nothing write nothing.
TEST(RunFile, AFailedCallIsRecordedAndTheFileKept) {
  using platform::CallKind;
  const struct {
    const char* what;
    CallKind failing;
    bool planted;  // a record in the file before the run
  } cases[] = {
      {"the slot's read", CallKind::read, true},
      {"the record's write", CallKind::write, false},
      {"the record's sync", CallKind::sync, false},
      {"the sync of the run file's name", CallKind::syncFolder, false},
  };
  const std::filesystem::path started = std::filesystem::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::BbsFolder bbs;
    std::filesystem::current_path(bbs.path());
    if (c.planted) bbs.write(kRunFileName, kSlot);
    platform::FaultyHost twin(platform::nativeHost());
    twin.failCall(c.failing, 1, platform::HostStatus::failedWith(failure::kGeneralFailure));
    platform::useHost(&twin);
    {
      RunFile runFile;
      std::string why;
      ASSERT_EQ(runFile.claim(why), RunClaim::claimed) << why;
      std::string record;
      if (c.planted) {
        EXPECT_EQ(runFile.read(record), RunSlot::unreadable);
      } else {
        runFile.write(kRecord);
      }
      EXPECT_TRUE(twin.faultMet());
      EXPECT_EQ(takeIoFailure(), failure::kGeneralFailure);
    }
    platform::useHost(nullptr);
    EXPECT_TRUE(bbs.exists(kRunFileName));
    std::filesystem::current_path(started);
  }

  testing::BbsFolder bbs;
  std::filesystem::current_path(bbs.path());
  {
    RunFile runFile;
    std::string record;
    EXPECT_EQ(runFile.read(record), RunSlot::empty);
    runFile.write(kRecord);
    EXPECT_EQ(takeIoFailure(), failure::kNotOpen);
    runFile.clear(true);
    std::string why;
    ASSERT_EQ(runFile.claim(why), RunClaim::claimed) << why;
    runFile.clear(true);
    EXPECT_EQ(takeIoFailure(), 0);
    runFile.write(std::string(run_slot::kMaxRecord + 1, 'x'));
    EXPECT_EQ(takeIoFailure(), failure::kDiskWrite);
    recordFailure(failure::kGeneralFailure);
    runFile.write(kRecord);
    EXPECT_EQ(takeIoFailure(), failure::kGeneralFailure);
    EXPECT_EQ(bbs.read(kRunFileName), "");
  }
  std::filesystem::current_path(started);
}

// A run file of three bytes is damage from before any record: the run clears it, does its
// areas and removes it.
TEST(RunFile, AFileShorterThanAMarkIsClearedAndTheRunGoesOn) {
  testing::BbsFolder bbs;
  bbs.settings({});
  bbs.areas({testing::ordinaryArea("S", "A")});
  bbs.write("c/A/SFFILES.BBS", "old\r\nfile\r\n");
  bbs.write(kRunFileName, "FLB");
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_FALSE(bbs.exists(kRunFileName));
  EXPECT_EQ(bbs.read("c/A/SFFILES.BBS"), testing::headerBytes("BBS", "S", 1, 1) + "file\r\n");
}

}  // namespace
}  // namespace flbanner
