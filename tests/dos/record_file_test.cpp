/*
 * Checks how a file of fixed-size records is opened, positioned, read and closed, and which
 * failure code each step leaves. A file gets its name through assign and its record size through
 * open; seek then counts records from 0, and readRecord fills the caller's buffer. Outcomes are
 * seen through takeIoFailure, which also clears the code before the next step.
 */
#include "dos/record_file.h"

#include <gtest/gtest.h>

#include <array>

#include "dos/io_failure.h"
#include "support/no_pending_failure.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

class RecordFileTest : public testing::NoPendingFailure {
 protected:
  testing::TempFolder folder_;
};

std::string records(int count, std::size_t extra = 0) {
  std::string bytes;
  // Record i is 256 bytes of one letter, so its first byte tells its number: record 9 holds 'j'.
  for (int i = 0; i < count; ++i) bytes += std::string(256, static_cast<char>('a' + i));
  return bytes + std::string(extra, 'z');
}

TEST_F(RecordFileTest, ReadsWholeRecordsAndFailsWith100PastTheEnd) {
  folder_.write("AREAS.DAT", records(10));
  RecordFile file;
  file.assign("areas.dat");
  file.open(256, RecordFile::kReadOnlyDenyNone);
  std::array<std::uint8_t, 256> record{};
  file.seek(9);
  file.readRecord(record);
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(record[0], 'j');
  file.seek(10);
  EXPECT_EQ(takeIoFailure(), 0);  // positioning past the end is no failure
  file.readRecord(record);
  EXPECT_EQ(takeIoFailure(), 100);
  file.seek(50000);
  file.readRecord(record);
  EXPECT_EQ(takeIoFailure(), 100);
  file.close();
  EXPECT_EQ(takeIoFailure(), 0);
}

TEST_F(RecordFileTest, AnIncompleteLastRecordIs100) {
  // 612 bytes in all: record 2 starts at offset 512 and has only 100 of its 256 bytes.
  folder_.write("AREAS.DAT", records(2, 100));
  RecordFile file;
  file.assign("AREAS.DAT");
  file.open(256, RecordFile::kReadOnlyDenyNone);
  std::array<std::uint8_t, 256> record{};
  file.seek(1);
  file.readRecord(record);
  EXPECT_EQ(takeIoFailure(), 0);
  file.seek(2);
  file.readRecord(record);
  EXPECT_EQ(takeIoFailure(), 100);
}

TEST_F(RecordFileTest, OpenAndMisuseCodes) {
  RecordFile file;
  file.open(256, RecordFile::kReadOnlyDenyNone);
  EXPECT_EQ(takeIoFailure(), 102);
  file.assign("MISSING.DAT");
  file.open(256, RecordFile::kReadOnlyDenyNone);
  EXPECT_EQ(takeIoFailure(), 2);
  // The failed open left the file closed, so seek and close both give 103.
  file.seek(0);
  EXPECT_EQ(takeIoFailure(), 103);
  file.close();
  EXPECT_EQ(takeIoFailure(), 103);
}

}  // namespace
}  // namespace flbanner
