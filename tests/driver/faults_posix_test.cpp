// The program's promises under faults: breaks at any moment and damaged area files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>

#include "support/bbs_folder.h"
#include "support/numbered_areas.h"
#include "support/traced_run.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using testing::headerBytes;
using testing::headerOf;
using testing::listOf;
using testing::ordinaryArea;
using testing::workOf;

// A break after each step of the run on its files in turn (SIGINT, SIGTERM and SIGHUP by
// turns): every list is either as it was or wholly rewritten, and a run that did not rewrite
// them all ends with status 255.
TEST(Interrupts, EveryListIsEitherOldOrWholeAndTheStatusIs255) {
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  constexpr int kAreas = 3;
  // The old header line is longer than the box: a list written over but not cut shows.
  const std::string oldList = std::string(400, '=') + "\r\n" + fileLines(2000);
  BbsFolder bbs;
  bbs.settings({.lastArea = std::to_string(kAreas)});
  bbs.areas(testing::numberedAreas(kAreas));
  const auto resetLists = [&] {
    for (int a = 1; a <= kAreas; ++a) {
      bbs.write(listOf(a), oldList);
      std::filesystem::remove(bbs.path() / workOf(a));
    }
  };
  resetLists();
  const auto steps = testing::traceRun(bbs.path(), {"XQJ"}, bbs.environment(), testing::kFileSteps);
  ASSERT_FALSE(steps.empty());

  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int interrupted = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(steps[i].line);
    resetLists();
    const int status = testing::runSignalledAfter(bbs.path(), {"XQJ"}, bbs.environment(), steps[i],
                                                  signals[i % 3]);
    int rewritten = 0;
    for (int a = 1; a <= kAreas; ++a) {
      const std::string list = bbs.read(listOf(a));
      if (list == oldList) continue;
      ASSERT_EQ(list, headerOf(a, 2000) + fileLines(2000))
          << "area " << a;
      ++rewritten;
    }
    if (rewritten < kAreas) {
      ASSERT_EQ(status, 255);
      ++interrupted;
    } else {
      ASSERT_TRUE(status == 0 || status == 255) << status;
    }
  }
  EXPECT_GT(interrupted, 0) << "no break came before the last list";
}

TEST(DamagedAreaFiles, EachGivesItsDocumentedOutcome) {
  struct Case {
    const char* what;
    std::string areaFile;
    const char* lastArea;
    int status;
    const char* rewritten;  // the one list that changes, when the run completes
    std::string section;    // the section name its header holds
  };
  const auto record = [](std::uint8_t sectionLength, const std::string& path,
                         std::uint8_t pathLength) {
    std::string bytes(256, '\0');
    bytes[2] = static_cast<char>(sectionLength);
    for (int i = 3; i < 43; ++i) bytes[i] = 'S';
    bytes[43] = static_cast<char>(pathLength);
    bytes.replace(44, std::min<std::size_t>(path.size(), 212), path.substr(0, 212));
    return bytes;
  };
  const std::string good = record(4, "C:\\FILES\\", 9);
  const std::string longSection = record(255, "C:\\FILES\\", 9);
  const char* const kFiles = "c/FILES/SFFILES.BBS";
  const char* const kCodePage = "c/F\xC9LES/SFFILES.BBS";
  const char* const kHere = "sffiles.bbs";
  const Case cases[] = {
      {"empty file", "", "1", 100, nullptr, ""},
      // The whole first record is done; the cut second one is the report.
      {"size not a multiple of 256", good + std::string(44, 'x'), "2", 100, kFiles, "SSSS"},
      {"section length 0", record(0, "C:\\FILES\\", 9), "1", 0, kFiles, ""},
      // Clamped to the record's end: the section runs on over the path's bytes.
      {"section length 255", longSection, "1", 0, kFiles, longSection.substr(3)},
      {"path length 0", record(4, "", 0), "1", 0, kHere, "SSSS"},
      {"path length 255", record(4, std::string(212, 'p'), 255), "1", 1, nullptr, ""},
      {"dots and slashes", record(4, "C:/files/../FILES/./", 20), "1", 0, kFiles, "SSSS"},
      {"a byte of code page 437", record(4, "C:\\F\xC9LES\\", 9), "1", 0, kCodePage, "SSSS"},
      {"a drive with no folder", record(4, "Q:\\FILES\\", 9), "1", 3, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    bbs.settings({.lastArea = c.lastArea});
    bbs.rawAreaFile(c.areaFile);
    for (const char* list : {kFiles, kCodePage, kHere}) bbs.write(list, "old\r\nfile\r\n");
    const auto run = bbs.run();
    EXPECT_EQ(run.status, c.status) << run.standardError;
    for (const char* list : {kFiles, kCodePage, kHere}) {
      const bool changes = c.rewritten != nullptr && std::string(list) == c.rewritten;
      EXPECT_EQ(bbs.read(list),
                changes ? headerBytes("BBS", c.section, 1, 1) + "file\r\n" : "old\r\nfile\r\n")
          << list;
    }
  }
}

TEST(AreaRange, TheLastAreaCanBe32767) {
  BbsFolder bbs;
  bbs.settings({.lastArea = "32767", .firstArea = "32766"});
  std::string areaFile(32767 * 256, '\0');
  for (int index : {32765, 32766}) {
    AreaRecord record = ordinaryArea("Last" + std::to_string(index), "L" + std::to_string(index));
    const auto bytes = encodeAreaRecord(record);
    areaFile.replace(static_cast<std::size_t>(index) * 256, 256,
                     reinterpret_cast<const char*>(bytes.data()), 256);
    bbs.write("c/L" + std::to_string(index) + "/SFFILES.BBS", "old\r\n");
  }
  bbs.rawAreaFile(areaFile);
  const auto run = bbs.run();
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(bbs.read("c/L32765/SFFILES.BBS"), headerBytes("BBS", "Last32765", 32766, 0));
  EXPECT_EQ(bbs.read("c/L32766/SFFILES.BBS"), headerBytes("BBS", "Last32766", 32767, 0));
}

}  // namespace
}  // namespace flbanner
