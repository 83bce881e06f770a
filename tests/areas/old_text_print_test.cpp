// The old text's print that a copy back's record keeps, as the run makes it in the one pass
// that reads the list, is the print of the list's bytes as they are on the disk: the run is
// killed once its record is on the disk, before the list is touched, and the record's print is
// compared with the list's, made apart.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "areas/copy_back_record.h"
#include "areas/sector_print.h"
#include "dos/content_hash.h"
#include "dos/run_file.h"
#include "dos/text_file.h"
#include "support/bbs_folder.h"
#include "support/faulted_run.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::FaultedRun;
using testing::headerBytes;
using testing::killAt;
using testing::ordinaryArea;

constexpr const char* kList = "c/FILES/SFFILES.BBS";
constexpr int kHeaderLines = 6;

const std::string& newHeader() {
  static const std::string header = headerBytes("BBS", "Files", 1, 0);
  return header;
}

// Six header lines of `size` bytes in all (at least 12).
std::string oldHeaderOf(std::size_t size) {
  const std::size_t width = size / kHeaderLines - 2;
  std::string header;
  for (int line = 1; line < kHeaderLines; ++line) header += std::string(width, 'h') + "\r\n";
  return header + std::string(size - header.size() - 2, 'h') + "\r\n";
}

// Lines ending in CR LF, `size` bytes in all.
std::string linesOf(std::size_t size) {
  std::string lines;
  for (int file = 1; lines.size() + 60 < size; ++file) {
    lines += "FILE" + std::to_string(file) + ".ZIP  12345 12-24-26  a file of the area\r\n";
  }
  return lines + std::string(size - lines.size() - 2, 'x') + "\r\n";
}

struct PrintCase {
  const char* what;
  std::size_t oldSize;
  // The new header's size less the old header lines': the new text is as much longer.
  long headerGrowth;
  // Where a byte is put in place of the list's (a Ctrl-Z ends the text the copy keeps, a CR
  // alone gets its LF), or nothing.
  std::optional<std::size_t> strayAt;
  char stray = '\x1A';
};

std::string oldListOf(const PrintCase& c) {
  const auto headerSize =
      static_cast<std::size_t>(static_cast<long>(newHeader().size()) - c.headerGrowth);
  std::string list = oldHeaderOf(headerSize) + linesOf(c.oldSize - headerSize);
  if (c.strayAt) list[*c.strayAt] = c.stray;
  return list;
}

// The record in the run file, read as the next run reads it.
std::optional<CopyBackRecord> recordIn(const std::string& runFile) {
  const run_slot::Reading reading = run_slot::read(
      runFile.size(),
      [&](std::uint64_t offset, std::uint8_t* bytes, std::size_t count, std::size_t& got) {
        got = offset < runFile.size() ? std::min<std::size_t>(count, runFile.size() - offset) : 0;
        std::memcpy(bytes, runFile.data() + offset, got);
        return 0;
      });
  if (reading.slot != RunSlot::held) return std::nullopt;
  return decodeCopyBackRecord(reading.record);
}

// The record of a run over `oldList` (one area), killed once the record is on the disk; the
// list is then still the old one.
std::optional<CopyBackRecord> recordOfAKilledRun(const std::string& oldList,
                                                 const std::string& removeBackups,
                                                 const std::string& what) {
  BbsFolder bbs;
  bbs.settings({.headerLines = std::to_string(kHeaderLines),
                .bbsName = "BBS",
                .removeBackups = removeBackups});
  bbs.areas({ordinaryArea("Files", "FILES")});
  bbs.write(kList, oldList);
  // The record is on the disk at the run's first sync of the run file.
  const int recorded = testing::runThroughTwin(bbs.path(), {}).runFileSynced;
  EXPECT_GT(recorded, 0) << what;
  bbs.write(kList, oldList);
  std::filesystem::remove(bbs.path() / "c/FILES/BSFFILES.BBS");
  const FaultedRun killed = testing::runThroughTwin(bbs.path(), killAt(recorded + 1));
  EXPECT_TRUE(killed.faultMet) << what;
  EXPECT_TRUE(bbs.read(kList) == oldList) << what << ": the list was touched";
  return recordIn(bbs.read(kRunFileName));
}

constexpr std::size_t kBlock = TextFile::kDefaultBufferSize;

TEST(OldTextPrint, ThePrintFromThePassIsThePrintOfTheListOnTheDisk) {
  const PrintCase cases[] = {
      {"a list of one block, the new text a byte shorter", kBlock, -1, {}},
      {"a list a byte over a block, the new text ending at a sector's edge", kBlock + 1, -1, {}},
      {"the new text ending inside a sector of the second block", kBlock + 3 * 512 + 1, -300, {}},
      {"the new text a sector shorter, in the last block", 2 * kBlock, -513, {}},
      {"a header longer than the old one", 200000, 77, {}},
      {"a header shorter than the old one", 200000, -100, {}},
      {"a list in one block, its new text too big to be journalled", kBlock - 100, 200, {}},
      {"a list under a block whose text the record holds", 30000, -7, {}},
      {"a Ctrl-Z in the second block: the rest read after the pass", 200000, 20, 70000},
      {"a Ctrl-Z at the second block's start, the new text ending in the first", 200000, -600,
       kBlock + 4},
      {"the old header lines past the first block",
       3 * kBlock,
       -static_cast<long>(kBlock) - 1000,
       {}},
      {"the header in place, then a CR alone in the first block", 150000, 0, 30001, '\r'},
      {"the header in place, then a CR alone in the second block", 150000, 0, 100001, '\r'},
      {"the header in place, then a Ctrl-Z in the third block", 300000, 0, 140000},
  };
  for (const PrintCase& c : cases) {
    const std::string oldList = oldListOf(c);
    ASSERT_EQ(oldList.size(), c.oldSize) << c.what;
    const std::optional<CopyBackRecord> record = recordOfAKilledRun(oldList, "Y", c.what);
    ASSERT_TRUE(record) << c.what;
    const auto* printed = std::get_if<WholeTextAndOldPrint>(&record->kind);
    ASSERT_NE(printed, nullptr) << c.what;
    EXPECT_TRUE(printed->oldText == SectorPrint::of(oldList, record->textSize()))
        << c.what << ": the print of " << printed->oldText.size << " bytes in "
        << printed->oldText.cells.size() << " cells, split at " << record->textSize();
  }
}

// Only the header written over in place: the record keeps the old header lines and the hash of
// the rest, whether the work file read the rest again (its copy kept) or not.
TEST(OldTextPrint, AHeaderWrittenInPlaceKeepsTheRestsHashOfTheListOnTheDisk) {
  for (const std::size_t size : {std::size_t{30000}, 3 * kBlock + 5}) {
    for (const char* removeBackups : {"Y", "N"}) {
      const std::string what =
          std::to_string(size) + " bytes, remove backups " + std::string(removeBackups);
      const std::string oldList = oldListOf({"", size, 0, {}});
      const std::optional<CopyBackRecord> record = recordOfAKilledRun(oldList, removeBackups, what);
      ASSERT_TRUE(record) << what;
      const auto* oldHeader = std::get_if<HeaderInPlaceAndOldHeader>(&record->kind);
      ASSERT_NE(oldHeader, nullptr) << what;
      const std::size_t head = record->head.size();
      EXPECT_EQ(oldHeader->oldHead, oldList.substr(0, head)) << what;
      EXPECT_EQ(oldHeader->restHash, ContentHash::of(oldList.substr(head))) << what;
    }
  }
}

}  // namespace
}  // namespace flbanner
