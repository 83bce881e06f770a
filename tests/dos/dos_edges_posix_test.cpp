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

// Names of a list and its work file that are one file to DOS: an area path without a final
// backslash whose last part is over eight characters (...\LISTNAMEXsffiles.bbs and
// ...\LISTNAMEXbsffiles.bbs are LISTNAME.BBS), one of 74 characters (cut to 79, ...sffil and
// ...bsffi, one 8.3 form too), or one so long that the cut to 79 leaves one name. Where the
// folder is there, DOS's create of the work file would empty the list or make one: whatever
// the setting, the area is refused and nothing is made. Where it is missing, DOS finds neither
// name, and the run ends at the work file's create with a missing path, as the DOS program's
// did.
TEST(DosEdges, NamesThatMeetAfterTheDosCutAreRefusedWhereDosWouldCreateTheList) {
  const std::string seven =
      "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\";
  const std::string sevenOnHost =
      "c/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/";
  const std::string path74 = "C:\\" + seven + "LISTNAME" + std::string(74 - 66 - 8, 'X');
  ASSERT_EQ(path74.size(), 74u);
  const std::string longPath = "C:\\" + seven + "LONGNAME\\SUBFOLDER\\";
  ASSERT_GT(longPath.size(), 79u);
  const std::string kCut = "the 8.3 cut makes the list and the work file one name to DOS";
  const std::string kLength = "its path is so long that the list and the work file have one name";
  const struct {
    std::string path;
    std::string folder;  // the host folder that would hold the name both meet at
    std::string list;    // the list there, or none
    int status;
    std::string reason;  // of the refusal
  } cases[] = {
      {"C:\\FILES\\LISTNAMEX", "c/FILES", "LISTNAME.BBS", 1, kCut},
      {"C:\\FILES\\LISTNAMEX", "c/FILES", "", 1, kCut},
      {path74, sevenOnHost, "LISTNAME", 1, kCut},
      {longPath, sevenOnHost + "LONGNAME", "SUBF", 1, kLength},
      {longPath, sevenOnHost + "LONGNAME", "", 1, kLength},
      {"C:\\NOWHERE\\LISTNAMEX", "", "", 3, ""},
      {"C:\\" + seven + "NOWHERE\\SUBFOLDER\\", "", "", 3, ""},
  };
  for (const auto& c : cases) {
    for (const char* remove : {"Y", "N"}) {
      SCOPED_TRACE(c.path + ", list " + c.list + ", remove " + remove);
      BbsFolder bbs;
      // A header as long as the box, so that "Y" could rewrite the list in place.
      bbs.settings({.headerLines = "6", .lastArea = "2", .removeBackups = remove});
      AreaRecord record = ordinaryArea("Met", "X");
      record.areaPath = c.path;
      bbs.areas({record, ordinaryArea("Two", "A2")});
      const std::string list = headerBytes("BBS", "Old", 1, 0) + "FILE.ZIP  a file\r\n";
      if (!c.list.empty()) bbs.write(c.folder + "/" + c.list, list);
      if (!c.folder.empty()) std::filesystem::create_directories(bbs.path() / c.folder);
      bbs.write("c/A2/SFFILES.BBS", "old\r\n");
      const std::filesystem::path holder = bbs.path() / (c.folder.empty() ? "c" : c.folder);
      const int entriesBefore = entriesIn(holder);
      const auto run = bbs.run();
      EXPECT_EQ(run.status, c.status) << run.standardError;
      if (c.status == 1) {
        EXPECT_THAT(run.standardError, HasSubstr("area 1 refused, its list " + c.path +
                                                 "sffiles.bbs left as it is: " + c.reason + "\n"));
      } else {
        EXPECT_THAT(run.standardOutput, testing::IsRuntimeErrorReport(c.status));
        EXPECT_THAT(run.standardError, ::testing::Not(HasSubstr("refused")));
      }
      if (!c.list.empty()) {
        EXPECT_EQ(bbs.read(c.folder + "/" + c.list), list);
      }
      EXPECT_EQ(entriesIn(holder), entriesBefore);
    }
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
