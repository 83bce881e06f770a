// DOS at its edges, against Debian's DOSBox run headless: the same tree is made twice, DOS
// opens and creates a table of names in one (a probe assembled with nasm), flbanner's file
// services in the other, and both must answer each name with the same code, read the same
// bytes where it opens, and leave the same files: the full name's 80-character limit, names
// DOS rejects, a folder where a file is to be made, Wine's hashed short names (byte FF, the
// forms of "." and ".." among them), the names of a list and its work file that meet after the
// 8.3 cut. Then a running DOSBox beside a run of flbanner: what its drive cache sees of a
// rewritten list and of a work file the host made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_files.h"
#include "dos/short_names.h"
#include "support/bbs_folder.h"
#include "support/dos_box.h"
#include "support/temp_folder.h"
#include "support/wait_until.h"

namespace flbanner {
namespace {

using testing::TempFolder;

// SF\ and these make 68 characters of a full name: ABCDEFG.TXT ends one of 79.
const std::string kDeep =
    "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG\\H\\";

std::filesystem::path hostPart(const std::filesystem::path& root, std::string dosPath) {
  std::replace(dosPath.begin(), dosPath.end(), '\\', '/');
  return root / dosPath;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Host names whose Wine forms are opened: an extension, several dots, blanks, characters DOS
// cannot hold, bytes above 0x7F, fewer than four characters, a leading dot (and one with no
// other dot), a "~" before the extension and in it, byte FF (EOF to glibc's tolower) first,
// inside, last and twice.
std::vector<std::string> wineNamed() {
  return {"readme.markdown",
          "a.b.c.txt",
          "Ab",
          "x y.long",
          "\xE9t\xE9 d\xE9j\xE0.txt",
          "LONGFILENAME.TXT",
          "[x]+y=z.dat",
          "tilde~name",
          ".hidden.config",
          "trailing.",
          ".bashrc",
          "a~b",
          "ab~cd.e~f",
          "~x~.txt",
          "Y\xFF long name",
          "\xFF",
          "abc\xFF.txt",
          "\xFF\xFF"};
}

// The 8.3 cut makes these one DOS name, LISTNAME.BBS: a list and its work file whose area path
// ends without a backslash.
const std::string kMeetingList = "LISTNAMEXsffiles.bbs";
const std::string kMeetingWork = "LISTNAMEXbsffiles.bbs";

void makeTree(const std::filesystem::path& root) {
  writeFile(hostPart(root, "SF\\" + kDeep + "ABCDEFG.TXT"), "79");
  writeFile(hostPart(root, "SF\\" + kDeep + "ABCDEFGH.TXT"), "80");
  writeFile(root / "File Areas Long/SFFILES.BBS", "long");
  writeFile(root / "AREA/SFFILES.BBS", "area");
  std::filesystem::create_directories(root / "AREA/BSFFILES.BBS");
  std::filesystem::create_directories(root / "FILES");
  for (const std::string& name : wineNamed()) writeFile(root / "WINE" / name, name);
  writeFile(root / "Y\xFF long name/SFFILES.BBS", "FF folder");
  writeFile(root / "TOP/SFFILES.BBS", "top");
  writeFile(root / "TOP/SUB/SFFILES.BBS", "sub");
  std::filesystem::create_directories(root / "MEET");
}

using Probe = testing::DosProbe;

// The probe's answer for the name: what the open read (its first 200 bytes), "+" for a file
// made, or "!" and the code.
std::string flbannerResult(const Probe& probe) {
  const dos::OpenOutcome outcome =
      probe.kind == '@' ? dos::openExisting(probe.name) : dos::createScratch(probe.name, nullptr);
  if (outcome.failure != 0) {
    std::ostringstream code;
    code << '!' << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
         << outcome.failure;
    return code.str();
  }
  (void)dos::closeHandle(outcome.handle);
  if (probe.kind == '+') return "+";
  return testing::readFile(outcome.hostPath).substr(0, 200);
}

TEST(DosBoxEdges, FlbannerAnswersAndCreatesAsDosDoes) {
  FLBANNER_NEED_DOSBOX();
  FLBANNER_NEED_NASM();
  ASSERT_EQ(dos::wineShortName("File Areas Long"), "FILE~NLM");
  const std::vector<Probe> kProbes = {
      // The full name: the current directory's (SF), then each component as DOS forms it.
      {'@', kDeep + "ABCDEFG.TXT"},
      {'@', kDeep + "ABCDEFGH.TXT"},
      {'@', kDeep + "abcdefghij.txt"},
      {'@', "C:" + kDeep + "ABCDEFGH.TXT"},
      {'@', "..\\SF\\" + kDeep + "ABCDEFG.TXT"},
      {'@', "\\SF\\" + kDeep + "ABCDEFG.TXT"},  // 80 characters after the drive
      {'@', "C:\\SF\\" + kDeep + "ABCDEFG.TXT"},
      {'+', kDeep + "NEWFILE.TXT"},
      {'+', kDeep + "NEWFILES.TXT"},
      {'+', kDeep + "ABCDEFGH.TXT\\..\\NEWFILE2.TX"},  // too long on the way
      // An area path ending in "\.." or "\." without its backslash.
      {'@', "C:\\FILES\\..sffiles.bbs"},
      {'+', "C:\\FILES\\..bsffiles.bbs"},
      {'@', "C:\\FILES\\.sffiles.bbs"},
      {'+', "C:\\FILES\\.bsffiles.bbs"},
      {'+', "C:\\FILES\\new=name"},
      {'+', "C:\\FILES\\A.B.C"},
      {'+', "C:\\FILES\\\xE5NEW.TXT"},  // a byte above 0x7F that DOS keeps
      // A folder where the work file is to be made.
      {'+', "C:\\AREA\\bsffiles.bbs"},
      {'@', "C:\\AREA\\bsffiles.bbs"},
      // Wine's short form of File Areas Long, on the way and for an area's files.
      {'@', "C:\\FILE~NLM\\sffiles.bbs"},
      {'+', "C:\\FILE~NLM\\bsffiles.bbs"},
      {'@', "C:\\FILEAR~1\\bsffiles.bbs"},
      {'@', "C:\\FILE~NLX\\sffiles.bbs"},
      // Byte FF in a folder's Wine form.
      {'@', "C:\\Y__L~HII\\sffiles.bbs"},
      // The Wine forms of "." and "..": the folder itself and its parent.
      {'@', "C:\\TOP\\SUB\\_~~~~2VB\\sffiles.bbs"},
      {'@', "C:\\TOP\\SUB\\__~~~Y4D\\sffiles.bbs"},
      {'@', "C:\\TOP\\SUB\\__~~~Y4D\\SUB\\_~~~~2VB\\__~~~Y4D\\__~~~Y4D\\TOP\\sffiles.bbs"},
      {'@', "C:\\TOP\\__~~~Y4D\\TOP\\SUB\\sffiles.bbs"},
      {'+', "C:\\TOP\\SUB\\_~~~~2VB\\NEW1.TXT"},
      {'+', "C:\\TOP\\SUB\\__~~~Y4D\\NEW2.TXT"},
      {'@', "C:\\TOP\\SUB\\_~~~~2VX\\sffiles.bbs"},
      {'@', "C:\\_~~~~2VB\\TOP\\sffiles.bbs"},
      {'@', "C:\\TOP\\SUB\\_~~~~2VB"},  // a folder at the name
      {'@', "C:\\TOP\\SUB\\__~~~Y4D"},
      {'+', "C:\\TOP\\SUB\\_~~~~2VB"},
      {'+', "C:\\TOP\\SUB\\__~~~Y4D"},
      // Names that meet after the 8.3 cut: in a missing folder DOS finds neither; in a folder
      // that is there, creating the work file makes (or empties) the list.
      {'@', "C:\\NOWHERE\\" + kMeetingList},
      {'+', "C:\\NOWHERE\\" + kMeetingWork},
      {'@', "C:\\MEET\\" + kMeetingList},
      {'+', "C:\\MEET\\" + kMeetingWork},
      {'@', "C:\\MEET\\" + kMeetingList},
  };

  // The Wine form of ".." at a drive's root: DOSBox opens the host folder above the drive's
  // (its parent holds this ABOVE.TXT), while flbanner stays at the root, where no ABOVE.TXT is.
  const Probe kAboveTheDrive = {'@', "C:\\__~~~Y4D\\ABOVE.TXT"};

  std::vector<Probe> probes = kProbes;
  for (const std::string& name : wineNamed()) {
    probes.push_back({'@', "C:\\WINE\\" + dos::wineShortName(name)});
  }
  probes.push_back(kAboveTheDrive);
  TempFolder folder;
  const std::filesystem::path drive = folder.path() / "c";
  const std::filesystem::path twin = folder.path() / "twin";
  makeTree(drive);
  makeTree(twin);
  writeFile(folder.path() / "ABOVE.TXT", "above");
  std::string why;
  const std::optional<std::vector<std::string>> answers =
      testing::runProbes(folder.path(), drive, {"CD \\SF"}, probes, why);
  FLBANNER_NEED(answers, why);

  dos::DriveTable drives;
  drives.roots['C' - 'A'] = twin.string();
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(twin / "SF");
  dos::useDriveTable(drives);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& probe = probes[i];
    SCOPED_TRACE(std::string(1, probe.kind) + probe.name);
    if (probe.name == kAboveTheDrive.name) {
      EXPECT_EQ((*answers)[i], "above");
      EXPECT_EQ(flbannerResult(probe), "!02");
    } else {
      EXPECT_EQ(flbannerResult(probe), (*answers)[i]);
    }
  }
  dos::forgetDriveTable();
  std::filesystem::current_path(before);
  EXPECT_EQ(testing::probedTree(twin, ""), testing::probedTree(drive, ""));
}

// A DOSBox that runs while flbanner rewrites a list (the BBS's own, say) reads the list's new
// bytes at once, as every TYPE and COPY opens the host file anew; but its drive cache lists a
// folder once, so a work file the host made is missing from DIR and from COPY (which finds its
// source by listing) until RESCAN, while an open by its name reaches it.
TEST(DosBoxEdges, ARunningDosBoxSeesTheNewListAndTheWorkFileOnlyByNameUntilRescan) {
  FLBANNER_NEED_DOSBOX();
  FLBANNER_NEED_NASM();
  testing::BbsFolder bbs;
  const std::filesystem::path drive = bbs.path() / "c";
  const std::string oldList = "old header\r\nFILE.ZIP  a file\r\n";
  bbs.write("c/AREA/SFFILES.BBS", oldList);
  std::filesystem::create_directories(drive / "OUT");
  ASSERT_TRUE(testing::assembleDosProgram(FLBANNER_TEST_DATA "/probe.asm", drive / "PROBE.COM"));
  bbs.settings({.removeBackups = "N"});
  bbs.areas({testing::ordinaryArea("Area", "AREA")});

  bool ran = false;
  std::atomic<bool> finished = false;
  std::thread dosBox([&] {
    ran = testing::runDosBox(
        bbs.path(), drive,
        {"TYPE C:\\AREA\\SFFILES.BBS > C:\\OUT\\TYPE0.TXT", "DIR /B C:\\AREA > C:\\OUT\\DIR0.TXT",
         "echo ready> C:\\READY.TXT",
         // Waits here until the host has run flbanner.
         "C:\\PROBE ?C:\\GO.TXT", "TYPE C:\\AREA\\SFFILES.BBS > C:\\OUT\\TYPE1.TXT",
         "COPY C:\\AREA\\SFFILES.BBS C:\\OUT\\COPY1.TXT", "DIR /B C:\\AREA > C:\\OUT\\DIR1.TXT",
         "COPY C:\\AREA\\BSFFILES.BBS C:\\OUT\\WORK1.TXT",
         "C:\\PROBE @C:\\AREA\\BSFFILES.BBS > C:\\OUT\\OPEN1.TXT", "RESCAN",
         "DIR /B C:\\AREA > C:\\OUT\\DIR2.TXT", "COPY C:\\AREA\\BSFFILES.BBS C:\\OUT\\WORK2.TXT"});
    finished = true;
  });
  // Until the emulator is ready, or has ended without (its own limit ends a stuck one).
  testing::waitUntil([&] { return finished || bbs.exists("c/READY.TXT"); },
                     std::chrono::seconds(110));
  const bool ready = bbs.exists("c/READY.TXT");
  testing::ProgramRun run;
  if (ready) run = bbs.run();
  bbs.write("c/GO.TXT", "go");
  dosBox.join();
  FLBANNER_NEED(ready && ran, "dosbox failed or did not finish in time; its log: " +
                                  testing::readFile(bbs.path() / "dosbox.log"));
  ASSERT_EQ(run.status, 0) << run.standardError;

  const std::string newList = testing::headerBytes("BBS", "Area", 1, 1) + "FILE.ZIP  a file\r\n";
  ASSERT_EQ(bbs.read("c/AREA/SFFILES.BBS"), newList);
  EXPECT_EQ(bbs.read("c/OUT/TYPE0.TXT"), oldList);
  EXPECT_EQ(bbs.read("c/OUT/TYPE1.TXT"), newList);
  EXPECT_EQ(bbs.read("c/OUT/COPY1.TXT"), newList);
  EXPECT_EQ(bbs.read("c/OUT/DIR1.TXT"), "SFFILES.BBS\r\n");
  EXPECT_FALSE(bbs.exists("c/OUT/WORK1.TXT"));
  // The probe shows the first 200 bytes that it read.
  EXPECT_EQ(bbs.read("c/OUT/OPEN1.TXT"),
            "C:\\AREA\\BSFFILES.BBS\t" + newList.substr(0, 200) + "\r\n");
  EXPECT_EQ(bbs.read("c/OUT/DIR2.TXT"), "BSFFILES.BBS\r\nSFFILES.BBS\r\n");
  EXPECT_EQ(bbs.read("c/OUT/WORK2.TXT"), newList);
}

}  // namespace
}  // namespace flbanner
