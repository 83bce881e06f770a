#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_files.h"
#include "dos/io_failure.h"
#include "dos/rewrite_file.h"
#include "dos/text_file.h"
#include "support/faulty_host.h"
#include "support/no_pending_failure.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

using testing::TempFolder;

class DosNamesTest : public testing::NoPendingFailure {
 protected:
  void SetUp() override {
    NoPendingFailure::SetUp();
    folder_.write("c/FILES/Comm/SFFILES.BBS", "comm");
    folder_.write("c/Data/LIST", "exact");
    folder_.write("c/DATA/LIST", "upper");
    folder_.write("c/data/LIST", "lower");
    folder_.write("work/MixedCase.Txt", "here");
    dos::useDriveTable(drives());
  }
  void TearDown() override {
    dos::forgetDriveTable();
    NoPendingFailure::TearDown();
  }
  dos::DriveTable drives() const {
    dos::DriveTable table;
    table.roots['C' - 'A'] = host("c");
    return table;
  }
  std::string host(const std::string& relative) const {
    return (folder_.path() / relative).string();
  }
  TempFolder folder_;
};

TEST_F(DosNamesTest, NamesResolveOneComponentAtATimeIgnoringCase) {
  struct Case {
    const char* dosName;
    int failure;
    std::string hostPath;  // relative to the temporary folder
  };
  // DATA is the one of its spellings that the emulator reads first.
  const std::string data = "c/" + folder_.firstListed("c", {"Data", "DATA", "data"});
  const Case cases[] = {
      {"C:\\FILES\\COMM\\SFFILES.BBS", 0, "c/FILES/Comm/SFFILES.BBS"},
      {"c:\\files\\comm\\sffiles.bbs", 0, "c/FILES/Comm/SFFILES.BBS"},
      {"C:/FILES/comm/sffiles.bbs", 0, "c/FILES/Comm/SFFILES.BBS"},
      {"\\files\\comm\\sffiles.bbs", 0, "c/FILES/Comm/SFFILES.BBS"},  // no drive: C:
      {"C:files\\comm\\sffiles.bbs", 0, "c/FILES/Comm/SFFILES.BBS"},
      {"C:\\DATA\\LIST", 0, data + "/LIST"},
      {"C:\\Data\\LIST", 0, data + "/LIST"},
      {"C:\\dAtA\\LIST", 0, data + "/LIST"},
      {"work\\mixedcase.txt", 0, "work/MixedCase.Txt"},  // relative to the current folder
      {"C:\\FILES\\COMM\\NEW.BBS", 2, "c/FILES/Comm/NEW.BBS"},
      {"C:\\FILES\\NONE\\SFFILES.BBS", 3, "c/FILES/NONE/SFFILES.BBS"},
      {"C:\\FILES\\COMM\\SFFILES.BBS\\X", 3, "c/FILES/Comm/SFFILES.BBS"},
      {"C:\\FILES\\.\\NONE\\..\\COMM\\SFFILES.BBS", 0, "c/FILES/Comm/SFFILES.BBS"},
      {"C:\\..\\..\\FILES\\COMM\\SFFILES.BBS", 0, "c/FILES/Comm/SFFILES.BBS"},  // the root holds
      // The Wine forms of "." and "..", as DOSBox's folder lists hold them; ".." up the way
      // walked, and at the root the root.
      {"C:\\FILES\\COMM\\_~~~~2VB\\SFFILES.BBS", 0, "c/FILES/Comm/SFFILES.BBS"},
      {"C:\\FILES\\COMM\\__~~~Y4D\\COMM\\SFFILES.BBS", 0, "c/FILES/Comm/SFFILES.BBS"},
      {"C:\\FILES\\__~~~Y4D\\__~~~Y4D\\FILES\\COMM\\SFFILES.BBS", 0, "c/FILES/Comm/SFFILES.BBS"},
      {"C:\\FILES\\COMM\\_~~~~2VB", 0, "c/FILES/Comm"},
      {"C:\\FILES\\COMM\\__~~~Y4D", 0, "c/FILES"},
      {"C:\\FILES\\COMM\\_~~~~2VX\\SFFILES.BBS", 3, "c/FILES/Comm/_~~~~2VX/SFFILES.BBS"},
  };
  for (const Case& c : cases) {
    const dos::OpenOutcome found = dos::locate(c.dosName);
    EXPECT_EQ(found.failure, c.failure) << c.dosName;
    EXPECT_EQ(found.hostPath, host(c.hostPath)) << c.dosName;
  }
}

// Relative names start at the current folder's place in its drive, as DOS's current directory,
// and ".." at the drive's root stays there; a current folder in no drive is a root of its own.
TEST_F(DosNamesTest, RelativeNamesStayInsideTheDriveOfTheCurrentFolder) {
  folder_.write("c/SF/FILES/UTILS/SFFILES.BBS", "utils");
  folder_.write("c/OUT/X", "inside");
  folder_.write("OUT/X", "outside every drive");
  std::filesystem::create_directories(host("elsewhere"));
  struct Case {
    const char* currentFolder;
    const char* dosName;
    int failure;
    const char* hostPath;
  };
  const Case cases[] = {
      {"c/SF", "FILES\\UTILS\\SFFILES.BBS", 0, "c/SF/FILES/UTILS/SFFILES.BBS"},
      {"c/SF", ".\\files\\..\\FILES\\utils\\sffiles.bbs", 0, "c/SF/FILES/UTILS/SFFILES.BBS"},
      {"c/SF", "..\\OUT\\X", 0, "c/OUT/X"},
      {"c/SF", "..\\..\\OUT\\X", 0, "c/OUT/X"},  // the drive's root holds
      {"c/SF/FILES", "..\\..\\..\\..\\OUT\\X", 0, "c/OUT/X"},
      {"c/SF", "\\OUT\\X", 0, "c/OUT/X"},
      {"c/SF", "C:FILES\\UTILS\\SFFILES.BBS", 0, "c/SF/FILES/UTILS/SFFILES.BBS"},
      {"c/SF", "C:\\SF\\FILES\\UTILS\\SFFILES.BBS", 0, "c/SF/FILES/UTILS/SFFILES.BBS"},
      {"c", "OUT\\X", 0, "c/OUT/X"},
      {"elsewhere", "..\\OUT\\X", 3, "elsewhere/OUT/X"},  // a root of its own
      {"elsewhere", "\\OUT\\X", 0, "c/OUT/X"},            // C: when in no drive
      {"elsewhere", "C:OUT\\X", 0, "c/OUT/X"},
  };
  for (const Case& c : cases) {
    std::filesystem::current_path(host(c.currentFolder));
    dos::useDriveTable(drives());
    const dos::OpenOutcome found = dos::locate(c.dosName);
    EXPECT_EQ(found.failure, c.failure) << c.currentFolder << ": " << c.dosName;
    EXPECT_EQ(found.hostPath, host(c.hostPath)) << c.currentFolder << ": " << c.dosName;
  }
  std::filesystem::current_path(folder_.path());
}

// The current drive is the deepest drive whose folder holds the current folder, the first
// letter of those of one folder: "X:NAME" starts at the current directory on that drive alone,
// at the root on any other.
TEST_F(DosNamesTest, OfTwoDrivesOfOneFolderTheFirstLetterIsTheCurrentDrive) {
  folder_.write("c/SF/X", "in SF");
  folder_.write("c/X", "at the root");
  struct Case {
    std::vector<std::pair<char, const char*>> drives;  // letter, host folder
    const char* dosName;
    const char* hostPath;
  };
  const Case cases[] = {
      {{{'C', "c"}, {'D', "c"}}, "C:X", "c/SF/X"},    {{{'C', "c"}, {'D', "c"}}, "D:X", "c/X"},
      {{{'B', "c"}, {'C', "c/"}}, "B:X", "c/SF/X"},   {{{'B', "c"}, {'C', "c/"}}, "C:X", "c/X"},
      {{{'C', "c"}, {'D', "c/SF"}}, "D:X", "c/SF/X"},  // the deeper drive, whatever its letter
      {{{'C', "c"}, {'D', "c/SF"}}, "C:X", "c/X"},
  };
  std::filesystem::current_path(host("c/SF"));
  for (const Case& c : cases) {
    dos::DriveTable table;
    std::string drives;
    for (const auto& [letter, root] : c.drives) {
      table.roots[letter - 'A'] = host(root);
      drives += std::string(1, letter) + ": " + root + "  ";
    }
    SCOPED_TRACE(drives + c.dosName);
    dos::useDriveTable(table);
    const dos::OpenOutcome found = dos::locate(c.dosName);
    EXPECT_EQ(found.failure, 0);
    EXPECT_EQ(found.hostPath, host(c.hostPath));
  }
  std::filesystem::current_path(folder_.path());
}

// Within an area a folder is listed once; what the program itself creates or erases is known
// at once, and what others change is seen once the listings are forgotten (the next area).
TEST_F(DosNamesTest, AListingStaysExactForTheProgramsOwnChanges) {
  EXPECT_EQ(dos::locate("C:\\FILES\\COMM\\bsffiles.bbs").failure, 2);
  RewriteFile work;
  work.assign("C:\\FILES\\COMM\\bsffiles.bbs");
  ASSERT_TRUE(work.openScratch(nullptr));
  work.text().close();
  EXPECT_EQ(dos::locate("c:\\files\\comm\\BSFFILES.BBS").failure, 0);
  work.text().erase();
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(dos::locate("C:\\FILES\\COMM\\bsffiles.bbs").failure, 2);

  folder_.write("c/FILES/Comm/Other.Txt", "from elsewhere");
  dos::recheckFolders();
  EXPECT_EQ(dos::locate("C:\\FILES\\COMM\\OTHER.TXT").failure, 0);
}

TEST_F(DosNamesTest, ADriveWithoutAHostFolderDoesNotExist) {
  EXPECT_EQ(dos::locate("D:\\FILES\\X").failure, 3);
  TextFile file;
  file.assign("D:\\X.TXT");
  file.openWrite();
  EXPECT_EQ(takeIoFailure(), 3);
}

TEST_F(DosNamesTest, OpenAndCreateRecordTheDosCodes) {
  TextFile file;
  file.assign("C:\\FILES\\COMM\\MISSING.BBS");
  file.openRead();
  EXPECT_EQ(takeIoFailure(), 2);
  file.assign("C:\\NOWHERE\\SFFILES.BBS");
  file.openRead();
  EXPECT_EQ(takeIoFailure(), 3);
  file.openWrite();
  EXPECT_EQ(takeIoFailure(), 3);
  file.assign("C:\\FILES\\COMM");  // a folder is no file
  file.openRead();
  EXPECT_EQ(takeIoFailure(), 5);
}

TEST_F(DosNamesTest, AnExistingFileIsRewrittenInPlaceWhateverTheCase) {
  TextFile file;
  file.assign("c:\\files\\comm\\sffiles.bbs");
  file.openWrite();
  file.writeString("new");
  file.close();
  EXPECT_EQ(pendingFailure(), 0);
  EXPECT_EQ(folder_.read("c/FILES/Comm/SFFILES.BBS"), "new");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(host("c/FILES/Comm")))
    ++entries;
  EXPECT_EQ(entries, 1);
}

// Under the name DOS gives it: a CD-ROM area's work file beside SFFILES.123 is BSFFILES.123.
TEST_F(DosNamesTest, ANewFileIsCreatedUnderItsDosForm) {
  folder_.write("c/FILES/Comm/SFFILES.123", "cd-rom list");
  EXPECT_EQ(dos::locate("C:\\FILES\\COMM\\sffiles.1234").hostPath,
            host("c/FILES/Comm/SFFILES.123"));
  for (const char* name : {"c:\\files\\comm\\bsffiles.bbs", "c:\\files\\comm\\bsffiles.1234"}) {
    TextFile file;
    file.assign(name);
    file.openWrite();
    file.close();
    EXPECT_EQ(pendingFailure(), 0) << name;
  }
  EXPECT_TRUE(folder_.exists("c/FILES/Comm/BSFFILES.BBS"));
  EXPECT_TRUE(folder_.exists("c/FILES/Comm/BSFFILES.123"));
}

// What DOS will not create is not created, and fails as DOS fails (DOSBox 0.74 answers the
// same, tests/emulator): a name with a second dot (an area path ending in "\.." or "\." without
// its backslash) is a missing file, one with a character DOS does not take a missing path.
TEST_F(DosNamesTest, NoFileIsMadeUnderANameDosRefuses) {
  const struct {
    const char* name;
    int failure;
  } cases[] = {
      {"C:\\FILES\\COMM\\..bsffiles.bbs", 2},
      {"C:\\FILES\\COMM\\.bsffiles.bbs", 2},
      {"C:\\FILES\\COMM\\new=name", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::createScratch(c.name, nullptr).failure, c.failure);
    EXPECT_EQ(dos::createOrTruncate(c.name).failure, c.failure);
    EXPECT_EQ(dos::openExisting(c.name).failure, c.failure);
    EXPECT_FALSE(dos::scratchSurelyMade(c.name, 1));
  }
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(host("c/FILES/Comm")))
    ++entries;
  EXPECT_EQ(entries, 1);
}

// DOS's full name (the current directory's, then the name's components in their DOS form, no
// drive) holds at most 79 characters, and a name at most 79 after its drive: anything longer is
// a missing path, existing or not.
TEST_F(DosNamesTest, ANameOverDosLengthLimitIsAMissingPath) {
  // SF\ and six folders of eight characters and GGGGGGGG\H\ make 68 characters.
  const std::string deep = "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF/GGGGGGGG/H/";
  folder_.write("c/SF/" + deep + "ABCDEFG.TXT", "79");
  folder_.write("c/SF/" + deep + "ABCDEFGH.TXT", "80");
  folder_.write("c/SF/" + deep + "LONGNAME", "long");
  const std::string seven = deep.substr(0, deep.size() - 2);  // AAAAAAAA/ to GGGGGGGG/
  folder_.write("c/SF/A B/" + seven + "ABCDEFGH", "79 as shown");
  folder_.write("c/SF/A B/" + seven + "ABCDEFG.T", "80 as shown");
  std::string dosDeep = deep;
  std::replace(dosDeep.begin(), dosDeep.end(), '/', '\\');
  std::string sevenDos = seven;
  std::replace(sevenDos.begin(), sevenDos.end(), '/', '\\');
  const std::string deepest = deep.substr(0, deep.size() - 3);  // SF\AAAAAAAA\...\GGGGGGGG: 65
  const struct {
    std::string currentFolder;
    std::string name;
    int failure;
  } cases[] = {
      {"c/SF", dosDeep + "ABCDEFG.TXT", 0},
      {"c/SF", dosDeep + "ABCDEFGH.TXT", 3},
      {"c/SF", dosDeep + "abcdefgh.txt", 3},
      {"c/SF/" + deepest, "H\\ABCDEFGH.TXT\\..\\ABCDEFG.TXT", 3},  // too long on the way
      {"c/SF/" + deepest, "H\\..\\H\\ABCDEFG.TXT", 0},
      {"c/SF", "C:" + dosDeep + "ABCDEFGH.TXT", 3},  // the current directory of C:
      {"c/SF/AAAAAAAA", "..\\" + dosDeep + "ABCDEFGH.TXT", 3},
      {"c", "SF\\" + dosDeep + "ABCDEFG.TXT", 0},
      {"c", "SF\\" + dosDeep + "ABCDEFGH.TXT", 3},
      // 80 characters after the drive, whatever the full name.
      {"c", "\\SF\\" + dosDeep + "ABCDEFG.TXT", 3},
      {"c", "\\SF\\" + dosDeep + "LONGNAMEXY", 0},  // LONGNAME: a full name of 76
      {"c", "\\SF\\" + dosDeep + "LONGNAMEXYZ", 3},
      // A long host folder in the current directory counts as the emulator shows it: "A B" is
      // AB~1 (SF\AB~1\ and seven folders make 71 characters), not AB.
      {"c/SF/A B", sevenDos + "ABCDEFGH", 0},
      {"c/SF/A B", sevenDos + "ABCDEFG.T", 3},
      {"c/SF/A B/AAAAAAAA", "..\\" + sevenDos + "ABCDEFG.T", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.currentFolder + ": " + c.name);
    std::filesystem::current_path(host(c.currentFolder));
    dos::useDriveTable(drives());
    EXPECT_EQ(dos::locate(c.name).failure, c.failure);
    EXPECT_EQ(dos::openExisting(c.name).failure, c.failure);
  }
  std::filesystem::current_path(folder_.path());
}

TEST_F(DosNamesTest, AReadOnlyFileCannotBeCreatedOverOrErasedEvenByRoot) {
  const std::string path = host("c/FILES/Comm/SFFILES.BBS");
  ::chmod(path.c_str(), 0444);
  TextFile file;
  file.assign("C:\\FILES\\COMM\\SFFILES.BBS");
  file.openWrite();
  EXPECT_EQ(takeIoFailure(), 5);
  file.erase();
  EXPECT_EQ(takeIoFailure(), 5);
  file.openRead();
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(file.readString(), Text("comm"));
}

// A list is written over only while its name still leads to the very file that was read.
TEST_F(DosNamesTest, ReplacingNeedsTheFileThatWasRead) {
  RewriteFile list;
  list.assign("C:\\FILES\\COMM\\SFFILES.BBS");
  list.text().openRead();
  const dos::FileIdentity read = list.identity();
  ASSERT_EQ(takeIoFailure(), 0);
  std::filesystem::rename(host("c/FILES/Comm/SFFILES.BBS"), host("c/FILES/Comm/OLD.BBS"));
  folder_.write("c/FILES/Comm/SFFILES.BBS", "another file");
  list.openReplacing(read.inode);
  EXPECT_EQ(takeIoFailure(), 5);
  EXPECT_EQ(folder_.read("c/FILES/Comm/SFFILES.BBS"), "another file");

  std::filesystem::rename(host("c/FILES/Comm/OLD.BBS"), host("c/FILES/Comm/SFFILES.BBS"));
  list.openReplacing(read.inode);
  list.text().writeString("new");
  list.text().cutHere();
  list.text().close();
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_EQ(folder_.read("c/FILES/Comm/SFFILES.BBS"), "new");
}

// Links that this program follows itself and that lead nowhere: a loop of links (more than the
// kernel follows in one name) is a missing path wherever it stands; a link into a missing
// folder is a missing path on the way and a missing file at the end, as a name without links.
TEST_F(DosNamesTest, LinksThatLeadNowhereAreMissing) {
  const struct {
    const char* link;
    const char* target;
    const char* name;
    int failure;
  } cases[] = {
      {"c/LOOP", "LOOP", "C:\\LOOP\\SFFILES.BBS", 3},
      {"c/NOWHERE", "missing/x", "C:\\NOWHERE\\SFFILES.BBS", 3},
      {"c/FILES/SELF", "SELF", "C:\\FILES\\SELF", 3},
      {"c/FILES/GONE", "../missing/GONE", "C:\\FILES\\GONE", 2},
  };
  // All made before the first lookup: a folder is listed once an area.
  for (const auto& c : cases) ASSERT_EQ(::symlink(c.target, host(c.link).c_str()), 0) << c.link;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dos::openExisting(c.name).failure, c.failure);
    EXPECT_EQ(dos::openForRewrite(c.name).failure, c.failure);
  }
}

TEST_F(DosNamesTest, EraseRemovesTheHostEntry) {
  TextFile file;
  file.assign("work\\MIXEDCASE.TXT");
  file.erase();
  EXPECT_EQ(takeIoFailure(), 0);
  EXPECT_FALSE(folder_.exists("work/MixedCase.Txt"));
  file.erase();
  EXPECT_EQ(takeIoFailure(), 2);
}

// Under a file-size limit the write stores less than it was handed: disk full (101), and the
// bytes that fit stay in the file.
[[noreturn]] void writePastAFileSizeLimit() {
  dos::prepareFileServices();
  const rlimit limit{1000, 1000};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  TextFile file(256);
  file.assign("BIG.TXT");
  file.openWrite();
  for (int i = 0; i < 100; ++i) file.writeString(std::string(50, 'x'));
  file.close();
  const bool asExpected = takeIoFailure() == 101 && std::filesystem::file_size("BIG.TXT") == 1000;
  std::_Exit(asExpected ? 0 : 1);
}

TEST_F(DosNamesTest, AShortWriteIsDiskFull) {
  EXPECT_EXIT(writePastAFileSizeLimit(), ::testing::ExitedWithCode(0), "");
}

// A hard link at the work file's name is replaced only once the handle opened to look at it is
// closed: a close that fails is the failure, with the link left as it was.
TEST_F(DosNamesTest, AScratchFileIsNotMadeWhenTheCloseOfWhatStoodThereFails) {
  folder_.write("c/LIST", "list");
  ASSERT_EQ(::link(host("c/LIST").c_str(), host("c/WORK.TMP").c_str()), 0);
  platform::FaultyHost twin(platform::nativeHost());
  twin.failCall(platform::CallKind::close, 1,
                platform::HostStatus::failedWith(failure::kGeneralFailure));
  platform::useHost(&twin);
  const dos::OpenOutcome made = dos::createScratch("C:\\WORK.TMP", nullptr);
  platform::useHost(nullptr);
  EXPECT_TRUE(twin.faultMet());
  EXPECT_EQ(made.failure, failure::kGeneralFailure);
  EXPECT_FALSE(made.handle.isOpen());
  EXPECT_EQ(std::filesystem::hard_link_count(host("c/LIST")), 2u);
}

}  // namespace
}  // namespace flbanner
