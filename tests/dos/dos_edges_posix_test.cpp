// Whole runs over area records at DOS's edges: what DOS makes of a record's names (the codes
// themselves are checked against DOSBox in tests/emulator) decides how an area ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bbs_folder.h"
#include "support/runtime_error_report.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using ::testing::HasSubstr;
using testing::headerBytes;
using testing::ordinaryArea;

int entriesIn(const std::filesystem::path& folder) {
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++entries;
  return entries;
}

// A CD-ROM area's names are the fixed folder's and the area number's: whatever its unused path
// field holds (a NUL, a length byte that runs over the record's later fields) is never looked at.
TEST(DosEdges, ACdRomAreaIgnoresWhatItsPathFieldHolds) {
  for (const std::string& path :
       {std::string("C:\\A1\\\0X\\", 9), std::string(124, '\0'), std::string("C:\\NOWHERE\\")}) {
    BbsFolder bbs;
    bbs.settings({.lastArea = "2"});
    AreaRecord cdRom = ordinaryArea("Disc", "A1");
    cdRom.areaPath = Text(path);
    cdRom.cdRom = area_record::kCdRomArea;
    bbs.areas({cdRom, ordinaryArea("Two", "A2")});
    bbs.write("c/SF/DISPLAY/SFFILES.1", "old\r\n");
    bbs.write("c/A2/SFFILES.BBS", "old\r\n");
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(bbs.read("c/SF/DISPLAY/SFFILES.1"), headerBytes("BBS", "Disc", 1, 0));
    EXPECT_EQ(bbs.read("c/A2/SFFILES.BBS"), headerBytes("BBS", "Two", 2, 0));
  }
}

// An area path ending in "\.." or "\." without its backslash names a list and a work file that
// DOS cannot open or create (2): the run ends at the work file's create, as the DOS program's
// did, and nothing is made on the host.
TEST(DosEdges, AnAreaPathEndingInDotsMakesNoFileAndEndsAsDosDoes) {
  for (const char* path : {"C:\\FILES\\A\\..", "C:\\FILES\\A\\."}) {
    for (const char* remove : {"Y", "N"}) {
      SCOPED_TRACE(std::string(path) + ", remove " + remove);
      BbsFolder bbs;
      bbs.settings({.lastArea = "2", .removeBackups = remove});
      AreaRecord record = ordinaryArea("Dots", "FILES");
      record.areaPath = path;
      bbs.areas({record, ordinaryArea("Two", "A2")});
      std::filesystem::create_directories(bbs.path() / "c/FILES/A");
      bbs.write("c/A2/SFFILES.BBS", "old\r\n");
      const auto run = bbs.run();
      EXPECT_EQ(run.status, 2);
      EXPECT_THAT(run.standardOutput, testing::IsRuntimeErrorReport(2));
      EXPECT_EQ(entriesIn(bbs.path() / "c/FILES"), 1);
      EXPECT_EQ(entriesIn(bbs.path() / "c/FILES/A"), 0);
    }
  }
}

// A path of 74 characters without a final backslash: cut to 79 characters, the list's and the
// work file's names differ (...sffil, ...bsffi) but their last components have one 8.3 form,
// one file to DOS. Whatever the setting, the area is refused with its list as it was.
TEST(DosEdges, NamesThatMeetAfterTheDosCutAreRefusedWhateverTheSetting) {
  const std::string folders = "C:\\" + std::string(8, 'A') + "\\" + std::string(8, 'B') + "\\" +
                              std::string(8, 'C') + "\\" + std::string(8, 'D') + "\\" +
                              std::string(8, 'E') + "\\" + std::string(8, 'F') + "\\" +
                              std::string(8, 'G') + "\\";
  const std::string path = folders + "LISTNAME" + std::string(74 - folders.size() - 8, 'X');
  ASSERT_EQ(path.size(), 74u);
  const std::string hostList =
      "c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/LISTNAME";
  for (const char* remove : {"Y", "N"}) {
    SCOPED_TRACE(std::string("remove ") + remove);
    BbsFolder bbs;
    // A header as long as the box, so that "Y" could rewrite the list in place.
    bbs.settings({.headerLines = "6", .lastArea = "2", .removeBackups = remove});
    AreaRecord record = ordinaryArea("Long", "X");
    record.areaPath = path;
    bbs.areas({record, ordinaryArea("Two", "A2")});
    const std::string list = headerBytes("BBS", "Old", 1, 0) + "FILE.ZIP  a file\r\n";
    bbs.write(hostList, list);
    bbs.write("c/A2/SFFILES.BBS", "old\r\n");
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.standardError, HasSubstr("refused"));
    EXPECT_EQ(bbs.read(hostList), list);
    EXPECT_EQ(
        entriesIn(bbs.path() / "c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG"),
        1);
  }
}

// DOS's full name counts the current directory: from C:\SF an area path of 64 characters gives
// a work file of 79 (SF\ and the name), one of 65 a work file DOS cannot make (3) and one of 66
// a list DOS cannot open either; the run ends at the work file, as the DOS program's did, with
// nothing made.
TEST(DosEdges, ARelativeAreaPathMeetsDosLengthLimitWithItsCurrentDirectory) {
  const std::string folders = "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\";
  const std::string hostFolders = "c/SF/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/";
  const struct {
    const char* last;  // the area path's last folder
    int status;
  } cases[] = {{"ABCDEFG.T", 0}, {"ABCDEFGH.T", 3}, {"ABCDEFGH.TX", 3}};
  for (const auto& c : cases) {
    BbsFolder bbs;
    AreaRecord record;
    record.sectionName = "Deep";
    record.areaPath = folders + c.last + "\\";
    SCOPED_TRACE(record.areaPath.str());
    bbs.write("c/SF/flbanner.cfg", testing::settingsBytes({.removeBackups = "N"}));
    bbs.write("c/SF/SFFAREA.DAT", testing::areaFileBytes({record}));
    const std::string list = hostFolders + c.last + "/SFFILES.BBS";
    bbs.write(list, "old\r\n");
    const auto run = testing::runFlbanner(bbs.path() / "c/SF", {"XQJ"}, bbs.environment());
    EXPECT_EQ(run.status, c.status) << run.standardError;
    if (c.status == 0) {
      EXPECT_EQ(bbs.read(list), headerBytes("BBS", "Deep", 1, 0));
    } else {
      EXPECT_THAT(run.standardOutput, testing::IsRuntimeErrorReport(c.status));
      EXPECT_EQ(bbs.read(list), "old\r\n");
      EXPECT_EQ(entriesIn(bbs.path() / (hostFolders + c.last)), 1);
    }
  }
}

}  // namespace
}  // namespace flbanner
