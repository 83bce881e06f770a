// The run file's slot, byte for byte, and what the reader makes of every other content.
#include "dos/run_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "support/bbs_folder.h"

namespace flbanner {
namespace {

using namespace std::string_literals;

// A copy back's record, and its slot as this version writes it (the hash made apart from this
// code, by xxh64sum over the length and the record).
const std::string kRecord =
    "11:copy back 2;16:C:\\A\\SFFILES.BBS;17:C:\\A\\BSFFILES.BBS;7:1234567;12:HEAD\r\nfile\r\n;"
    "1:0;1:0;1:0;";
const std::string kSlot =
    "FLBRUN02"s + "\x5e\x00\x00\x00"s + kRecord + "\x05\xac\x29\x22\x55\x7f\x43\x22"s;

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
  FileBytes file{kSlot};
  const run_slot::Reading reading = file.read();
  EXPECT_EQ(reading.slot, RunSlot::held);
  EXPECT_EQ(reading.record, kRecord);
  // What an earlier, longer record left behind the slot is not read.
  file.bytes = kSlot + "stale bytes of a longer record";
  EXPECT_EQ(file.read().record, kRecord);
  EXPECT_EQ(file.furthestAsked, kSlot.size());
}

std::string withLength(std::uint32_t length) {
  std::string slot = kSlot;
  for (int i = 0; i < 4; ++i) slot[8 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return slot;
}

TEST(RunSlot, EveryOtherContentIsTakenForWhatItIs) {
  std::string flipped = kSlot;
  flipped[20] ^= 1;
  const std::string cleared = std::string(run_slot::emptyMark()) + kSlot.substr(8);
  const struct {
    const char* what;
    std::string bytes;
    RunSlot slot;
  } cases[] = {
      {"a new file", "", RunSlot::empty},
      {"zeros", std::string(12, '\0'), RunSlot::empty},
      {"the slot emptied over a record", cleared, RunSlot::cleared},
      {"shorter than a mark", "FLB", RunSlot::torn},
      {"a mark and no length", "FLBRUN02\x5e"s, RunSlot::torn},
      {"cut off in the record", kSlot.substr(0, 40), RunSlot::torn},
      {"cut off in the hash", kSlot.substr(0, kSlot.size() - 1), RunSlot::torn},
      {"a byte of the record changed", flipped, RunSlot::torn},
      {"a length one too long", withLength(95), RunSlot::torn},
      {"a length one too short", withLength(93), RunSlot::torn},
      {"an unknown mark", "FLBRUN03" + kSlot.substr(8), RunSlot::torn},
      {"the first version's mark", "FLBRUN01" + kSlot.substr(8), RunSlot::held},
  };
  for (const auto& c : cases) {
    FileBytes file{c.bytes};
    EXPECT_EQ(file.read().slot, c.slot) << c.what;
  }
}

// However large the length field says the record is, nothing beyond the file is read, nor
// allocated for: the reader asks only for bytes the file holds.
TEST(RunSlot, ADamagedLengthIsTrustedNoFurtherThanTheFile) {
  for (const std::uint32_t length : {run_slot::kMaxRecord, run_slot::kMaxRecord + 1, 0xFFFFFFFFu,
                                     static_cast<std::uint32_t>(kRecord.size()) + 1}) {
    FileBytes file{withLength(length)};
    EXPECT_EQ(file.read().slot, RunSlot::torn) << length;
    EXPECT_LE(file.furthestAsked, kSlot.size()) << length;
  }
}

TEST(RunSlot, AReadThatFailsIsUnreadable) {
  FileBytes file{kSlot, 162};
  const run_slot::Reading reading = file.read();
  EXPECT_EQ(reading.slot, RunSlot::unreadable);
  EXPECT_EQ(reading.failure, 162);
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
