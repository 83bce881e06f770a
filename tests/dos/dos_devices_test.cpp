// DOS's devices, read-only drives and a current folder the sysop names: the rules, over a small
// tree of drives.
#include "dos/dos_devices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "dos/dos_files.h"
#include "support/bbs_folder.h"
#include "support/no_pending_failure.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

using testing::TempFolder;

// The part before the dot decides, with spaces dropped and case ignored, so "N UL" is NUL. One dot
// is allowed, with an extension of any length here or none; a second dot makes it an ordinary
// name. AUX and PRN answer under the names COM1 and LPT1.
TEST(DosDevices, ALastComponentNamesADeviceWithAnyExtension) {
  struct Case {
    const char* component;
    const char* device;  // nullptr: none
  };
  const Case cases[] = {
      {"NUL", "NUL"},       {"nul.bbs", "NUL"},        {"NUL.BSFFILES", "NUL"},
      {"NUL.", "NUL"},      {"CON.X", "CON"},          {"AUX", "COM1"},
      {"PRN.TXT", "LPT1"},  {"LPT1", "LPT1"},          {"COM1", "COM1"},
      {"com2.bbs", "COM2"}, {"EMMXXXX0", "EMMXXXX0"},  {"MSCD001", "MSCD001"},
      {"NULX", nullptr},    {"NU", nullptr},           {"NUL.A.B", nullptr},
      {"COM3", nullptr},    {"COM4", nullptr},         {"LPT2", nullptr},
      {"LPT3", nullptr},    {"CLOCK$", nullptr},       {"XMSXXXX0", nullptr},
      {"CONFIG$", nullptr}, {"SFFILES.BBS", nullptr},  {"N UL", "NUL"},
      {"NUL .BBS", "NUL"},  {"NUL.sffiles.", nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<dos::DosDevice> device = dos::deviceOfComponent(c.component);
    if (c.device == nullptr) {
      EXPECT_FALSE(device) << c.component;
    } else {
      ASSERT_TRUE(device) << c.component;
      EXPECT_EQ(device->name, c.device) << c.component;
    }
  }
  // Being a device and being able to open are separate answers: EMMXXXX0 is recognised, yet
  // carries the failure code 8.
  EXPECT_EQ(dos::deviceOfComponent("NUL")->openFailure, 0);
  EXPECT_EQ(dos::deviceOfComponent("EMMXXXX0")->openFailure, 8);
}

// Folders X and OTHER under the root of C: and X again under SF hold different text, so that a
// lookup starting from the wrong folder reaches another file or none.
class DriveRulesTest : public testing::NoPendingFailure {
 protected:
  void SetUp() override {
    NoPendingFailure::SetUp();
    folder_.write("c/SF/AREA/SFFILES.BBS", "list");
    folder_.write("c/X/SFFILES.BBS", "x");
    folder_.write("c/OTHER/SFFILES.BBS", "other");
    folder_.write("c/SF/X/SFFILES.BBS", "sf x");
    folder_.write("cd/AREA/SFFILES.BBS", "cd list");
  }
  void TearDown() override {
    // The drive table and the current folder belong to the whole process, so both are put back
    // before the next test.
    dos::forgetDriveTable();
    std::filesystem::current_path(folder_.path());
    NoPendingFailure::TearDown();
  }
  std::string host(const std::string& relative) const {
    return (folder_.path() / relative).string();
  }
  // Roots are indexed by the letter's distance from A, so C is 2 and D is 3. Letters left without
  // a root, such as Q, are drives that do not exist. Tests change their own copy and then install
  // it with useDriveTable.
  dos::DriveTable drives() const {
    dos::DriveTable table;
    table.roots['C' - 'A'] = host("c");
    table.roots['D' - 'A'] = host("cd");
    return table;
  }
  TempFolder folder_;
};

TEST_F(DriveRulesTest, ADeviceIsReachedOnlyWhereItsFolderExists) {
  dos::useDriveTable(drives());
  EXPECT_EQ(dos::deviceAt("C:\\SF\\AREA\\NUL.BSF")->name, "NUL");
  EXPECT_EQ(dos::deviceAt("c:/sf/area/aux.bbs")->name, "COM1");
  EXPECT_EQ(dos::deviceAt("C:\\CON")->name, "CON");
  EXPECT_FALSE(dos::deviceAt("C:\\MISSING\\NUL.BBS"));
  EXPECT_FALSE(dos::deviceAt("C:\\NUL\\SFFILES.BBS"));  // a device on the way is no folder
  EXPECT_FALSE(dos::deviceAt("C:\\SF\\AREA\\SFFILES.BBS"));
  EXPECT_FALSE(dos::deviceAt("Q:\\NUL"));
  // NONE does not exist, but ".." takes it away again, which leaves C:\SF\NUL in a folder that
  // does.
  EXPECT_EQ(dos::deviceAt("C:\\SF\\NONE\\..\\NUL")->name, "NUL");
  EXPECT_FALSE(dos::deviceAt("C:\\SF\\NUL\\..\\AREA"));
  // The final backslash makes NUL a folder on the way, and a device is never one.
  EXPECT_FALSE(dos::deviceAt("C:\\SF\\NUL\\"));
}

TEST_F(DriveRulesTest, NothingIsCreatedWrittenOrErasedOnAReadOnlyDrive) {
  dos::DriveTable table = drives();
  table.readOnly['D' - 'A'] = true;
  dos::useDriveTable(table);
  dos::OpenOutcome read = dos::openExisting("D:\\AREA\\SFFILES.BBS");
  ASSERT_EQ(read.failure, 0);
  ASSERT_EQ(dos::closeHandle(read.handle), 0);
  // Opening for rewrite does not fail on such a drive: it gives a handle that can be read, with
  // writable false, so the caller must look at the flag as well as the failure.
  dos::OpenOutcome rewrite = dos::openForRewrite("D:\\AREA\\SFFILES.BBS");
  ASSERT_EQ(rewrite.failure, 0);
  EXPECT_FALSE(rewrite.writable);
  // The inode is taken from the list itself, so that openToReplace below is refused because of the
  // drive and not because the file is a different one.
  dos::FileIdentity listRead;
  ASSERT_EQ(dos::identify(rewrite.handle, listRead), 0);
  ASSERT_EQ(dos::closeHandle(rewrite.handle), 0);
  EXPECT_EQ(dos::createOrTruncate("D:\\AREA\\SFFILES.BBS").failure, 2);
  EXPECT_EQ(dos::createOrOpen("D:\\AREA\\NEW.BBS").failure, 2);
  EXPECT_EQ(dos::createScratch("D:\\AREA\\BSFFILES.BBS", nullptr).failure, 2);
  // A missing folder is still reported as 3, ahead of the 2 that the read-only drive gives for
  // names in folders that exist.
  EXPECT_EQ(dos::createScratch("D:\\NONE\\BSFFILES.BBS", nullptr).failure, 3);
  EXPECT_EQ(dos::openToReplace("D:\\AREA\\SFFILES.BBS", listRead.inode).failure, 2);
  EXPECT_EQ(dos::erase("D:\\AREA\\SFFILES.BBS").failure, 2);
  EXPECT_FALSE(dos::scratchSurelyMade("D:\\AREA\\BSFFILES.BBS", 10));
  // The codes alone would not show a file emptied or made before the refusal, so the host folder
  // is looked at too.
  EXPECT_EQ(folder_.read("cd/AREA/SFFILES.BBS"), "cd list");
  EXPECT_FALSE(folder_.exists("cd/AREA/NEW.BBS"));
  EXPECT_FALSE(folder_.exists("cd/AREA/BSFFILES.BBS"));
  // The drive beside it is as it was.
  dos::OpenOutcome made = dos::createScratch("C:\\SF\\AREA\\BSFFILES.BBS", nullptr);
  // The mark is held per drive letter, so the same kind of create succeeds on C:.
  ASSERT_EQ(made.failure, 0);
  ASSERT_EQ(dos::closeHandle(made.handle), 0);
}

TEST_F(DriveRulesTest, ANamedCurrentFolderStandsWhereTheDeepestFolderRulePicksWrong) {
  // D: mounted at the BBS folder itself, the BBS run from C:\SF.
  dos::DriveTable table = drives();
  table.roots['D' - 'A'] = host("c/SF");
  std::filesystem::current_path(host("c/SF"));
  dos::useDriveTable(table);
  // Both drives hold the current folder and D: is the deeper, so a name from the root starts at
  // c/SF and finds the X inside it.
  EXPECT_EQ(dos::locate("\\X\\SFFILES.BBS").hostPath, host("c/SF/X/SFFILES.BBS"));
  // Naming C:\sf, in any case, makes C: the current drive with SF as its directory. "\X" then
  // starts at c and "..\OTHER" climbs from SF to c/OTHER, while a name that gives D: still starts
  // at c/SF.
  table.current = "C:\\sf";
  dos::useDriveTable(table);
  struct Case {
    const char* dosName;
    const char* hostPath;
  };
  const Case cases[] = {
      {"\\X\\SFFILES.BBS", "c/X/SFFILES.BBS"},
      {"..\\OTHER\\SFFILES.BBS", "c/OTHER/SFFILES.BBS"},
      {"AREA\\SFFILES.BBS", "c/SF/AREA/SFFILES.BBS"},
      {"C:AREA\\SFFILES.BBS", "c/SF/AREA/SFFILES.BBS"},
      {"D:\\AREA\\SFFILES.BBS", "c/SF/AREA/SFFILES.BBS"},
  };
  for (const Case& c : cases) {
    const dos::OpenOutcome found = dos::locate(c.dosName);
    EXPECT_EQ(found.failure, 0) << c.dosName;
    EXPECT_EQ(found.hostPath, host(c.hostPath)) << c.dosName;
  }
  // A name of no folder leaves the rule's choice.
  table.current = "C:\\NONE";
  dos::useDriveTable(table);
  // C:\NONE is not an error for the lookup: D: is the current drive again, and the answer is the
  // same as before any folder was named.
  EXPECT_EQ(dos::locate("\\X\\SFFILES.BBS").hostPath, host("c/SF/X/SFFILES.BBS"));
}

// The same through the environment, in a run: the BBS in C:\SF, D: mounted at it.
TEST(DriveMarks, ARunFromTheNamedCurrentFolderRewritesTheListsDosReaches) {
  testing::BbsFolder bbs;
  const std::string oldList = "old header\r\nFILE.ZIP  a file\r\n";
  // Each list has a twin under SF with the same text, so a run that took D: as its current drive
  // would rewrite the twin and be seen.
  for (const char* list : {"c/X/SFFILES.BBS", "c/OTHER/SFFILES.BBS", "c/SF/X/SFFILES.BBS",
                           "c/SF/OTHER/SFFILES.BBS"}) {
    bbs.write(list, oldList);
  }
  AreaRecord rooted = testing::ordinaryArea("Rooted", "X");
  // The two paths depend on the current drive and directory, one through the drive's root and one
  // through "..", which a full path with its drive letter would not.
  rooted.areaPath = "\\X\\";
  AreaRecord up = testing::ordinaryArea("Up", "X");
  up.areaPath = "..\\OTHER\\";
  // Settings and area file go into c/SF because the program is started there, and lastArea is 2 so
  // that both records are worked through.
  bbs.write("c/SF/flbanner.cfg", testing::settingsBytes({.lastArea = "2"}));
  bbs.write("c/SF/SFFAREA.DAT", testing::areaFileBytes({rooted, up}));
  std::vector<std::string> environment = bbs.environment();
  environment.push_back("FLBANNER_DRIVE_D=" + (bbs.path() / "c/SF").string());
  // This stays the last entry, since the second run replaces it through back().
  environment.push_back("FLBANNER_CURRENT=C:\\SF");
  const testing::ProgramRun run = testing::runFlbanner(bbs.path() / "c/SF", {"XQJ"}, environment);
  ASSERT_EQ(run.status, 0) << run.standardError;
  // Only the old header goes: the line for FILE.ZIP is kept and counted as the one file of area 1.
  EXPECT_EQ(bbs.read("c/X/SFFILES.BBS"),
            testing::headerBytes("BBS", "Rooted", 1, 1) + "FILE.ZIP  a file\r\n");
  EXPECT_EQ(bbs.read("c/OTHER/SFFILES.BBS"),
            testing::headerBytes("BBS", "Up", 2, 1) + "FILE.ZIP  a file\r\n");
  // The twins must come through the first run untouched; the second run below relies on the old
  // text still being in c/SF/X.
  EXPECT_EQ(bbs.read("c/SF/X/SFFILES.BBS"), oldList);
  EXPECT_EQ(bbs.read("c/SF/OTHER/SFFILES.BBS"), oldList);

  // A name of no folder is said, and the deepest folder's drive, D:, stands.
  environment.back() = "FLBANNER_CURRENT=C:\\NONE";
  const testing::ProgramRun wrong =
      testing::runFlbanner(bbs.path() / "c/SF", {"XQJ"}, environment);
  // The bad name gives a message on standard error but does not stop the run, which still ends
  // with status 0.
  EXPECT_NE(wrong.standardError.find(
                "FLBANNER_CURRENT=C:\\NONE names no folder of a drive; the current folder "
                "stands where it is"),
            std::string::npos)
      << wrong.standardError;
  EXPECT_EQ(wrong.status, 0) << wrong.standardError;
  // With D: current again, "\X\" leads to c/SF/X, so this time the twin gets the new header.
  EXPECT_EQ(bbs.read("c/SF/X/SFFILES.BBS"),
            testing::headerBytes("BBS", "Rooted", 1, 1) + "FILE.ZIP  a file\r\n");
}

}  // namespace
}  // namespace flbanner
