// Hand in hand with the DOS emulator that holds the BBS: Debian's DOSBox, run headless over the
// same drive folder before and after flbanner, sees what flbanner wrote, byte for byte, under
// the names DOS gives it, an area reached through an alias of a long host name included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bbs_folder.h"
#include "support/dos_box.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

using testing::headerBytes;
using testing::ordinaryArea;
using testing::TempFolder;

// Runs DOSBox with drive C: at ./c and these commands, then exits; false when it could not run.
bool runDosBox(const TempFolder& folder, const std::vector<std::string>& commands) {
  return testing::runDosBox(folder.path(), folder.path() / "c", commands);
}

TEST(DosBox, SeesTheListsAndWorkFilesFlbannerWroteByteForByte) {
  FLBANNER_NEED_DOSBOX();
  TempFolder folder;
  std::filesystem::create_directories(folder.path() / "c/SF");
  std::filesystem::create_directories(folder.path() / "c/File Areas Long");
  std::filesystem::create_directories(folder.path() / "c/Mixed");
  std::filesystem::create_directories(folder.path() / "c/OUT");
  folder.write("c/Mixed/sffiles.bbs", "old header\r\nMIXED.ZIP  from the host\r\n");

  // The lists DOS itself creates, in upper case on the host.
  if (!runDosBox(folder, {"md C:\\FILES", "md C:\\FILES\\UTILS",
                          "echo old header> C:\\FILES\\UTILS\\SFFILES.BBS",
                          "echo PKZ204G.EXE  PKZIP 2.04g>> C:\\FILES\\UTILS\\SFFILES.BBS",
                          "echo UNZIP.EXE  the other half>> C:\\FILES\\UTILS\\SFFILES.BBS",
                          // Does nothing in DOSBox 0.74: the list stays writable on the host.
                          "attrib +r C:\\FILES\\UTILS\\SFFILES.BBS",
                          "echo old header> C:\\FILEAR~1\\SFFILES.BBS",
                          "echo LONG.ZIP  behind an alias>> C:\\FILEAR~1\\SFFILES.BBS"})) {
    FLBANNER_NEED(false, "dosbox failed or did not finish in time; its log: " +
                             testing::readFile(folder.path() / "dosbox.log"));
  }
  ASSERT_TRUE(folder.exists("c/FILES/UTILS/SFFILES.BBS"));
  ASSERT_TRUE(folder.exists("c/File Areas Long/SFFILES.BBS"));

  // The BBS in C:\SF, as the BBS inside the emulator stores its areas.
  folder.write(
      "c/SF/flbanner.cfg",
      testing::settingsBytes({.lastArea = "3", .bbsName = "Emulated BBS", .removeBackups = "N"}));
  folder.write("c/SF/SFFAREA.DAT",
               testing::areaFileBytes({ordinaryArea("Utilities", "FILES\\UTILS"),
                                       ordinaryArea("Long names", "FILEAR~1"),
                                       ordinaryArea("Mixed case", "MIXED")}));
  const auto run = testing::runFlbanner(folder.path() / "c/SF", {"XQJ"},
                                        {"FLBANNER_DRIVE_C=" + (folder.path() / "c").string()});
  ASSERT_EQ(run.status, 0) << run.standardError;

  ASSERT_TRUE(runDosBox(
      folder, {"dir /b C:\\FILES\\UTILS > C:\\OUT\\DIR1.TXT",
               "dir /b C:\\FILEAR~1 > C:\\OUT\\DIR2.TXT", "dir /b C:\\MIXED > C:\\OUT\\DIR3.TXT",
               "copy C:\\FILES\\UTILS\\SFFILES.BBS C:\\OUT\\LIST1.TXT",
               "copy C:\\FILES\\UTILS\\BSFFILES.BBS C:\\OUT\\WORK1.TXT",
               "copy C:\\FILEAR~1\\SFFILES.BBS C:\\OUT\\LIST2.TXT",
               "copy C:\\FILEAR~1\\BSFFILES.BBS C:\\OUT\\WORK2.TXT",
               "copy C:\\MIXED\\SFFILES.BBS C:\\OUT\\LIST3.TXT",
               "copy C:\\MIXED\\BSFFILES.BBS C:\\OUT\\WORK3.TXT"}));
  const struct {
    const char* hostFolder;
    const char* section;
    std::string fileLines;
  } areas[] = {
      {"c/FILES/UTILS", "Utilities", "PKZ204G.EXE  PKZIP 2.04g\r\nUNZIP.EXE  the other half\r\n"},
      {"c/File Areas Long", "Long names", "LONG.ZIP  behind an alias\r\n"},
      {"c/Mixed", "Mixed case", "MIXED.ZIP  from the host\r\n"},
  };
  for (int a = 1; a <= 3; ++a) {
    SCOPED_TRACE(areas[a - 1].hostFolder);
    const long long count = a == 1 ? 2 : 1;
    const std::string expected =
        headerBytes("Emulated BBS", areas[a - 1].section, a, count) + areas[a - 1].fileLines;
    const std::string host = std::string(areas[a - 1].hostFolder) + "/";
    const std::string listOnHost = a == 3 ? "sffiles.bbs" : "SFFILES.BBS";
    EXPECT_EQ(folder.read(host + listOnHost), expected);
    EXPECT_EQ(folder.read(host + "BSFFILES.BBS"), expected);
    // DOS sees one list and one work file, holding exactly those bytes.
    EXPECT_EQ(folder.read("c/OUT/DIR" + std::to_string(a) + ".TXT"),
              "BSFFILES.BBS\r\nSFFILES.BBS\r\n");
    EXPECT_EQ(folder.read("c/OUT/LIST" + std::to_string(a) + ".TXT"), expected);
    EXPECT_EQ(folder.read("c/OUT/WORK" + std::to_string(a) + ".TXT"), expected);
  }
}

}  // namespace
}  // namespace flbanner
