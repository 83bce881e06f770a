// DOS's devices, a CD-ROM drive and a current folder on another drive than the deepest, against
// Debian's DOSBox run headless: the same tree is made twice, DOS opens, creates and erases a
// table of names in one (the probe), flbanner's file services in the other, and both must answer
// each name with the same code and leave the same files. Then a run of flbanner over an area
// whose names DOS takes for the NUL device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "areas/area_file.h"
#include "dos/dos_devices.h"
#include "dos/dos_files.h"
#include "support/bbs_folder.h"
#include "support/dos_box.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

using testing::TempFolder;

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Drive C: at c (the BBS in SF), the CD-ROM at cd.
void makeTree(const std::filesystem::path& root) {
  writeFile(root / "c/SF/AREA/SFFILES.BBS", "list");
  writeFile(root / "c/SF/AREA/NUL.BSF", "a host file named as the device");
  writeFile(root / "c/X/SFFILES.BBS", "x");
  writeFile(root / "c/OTHER/SFFILES.BBS", "other");
  writeFile(root / "c/SF/X/SFFILES.BBS", "sf x");
  writeFile(root / "cd/AREA/SFFILES.BBS", "cd list");
}

using Probe = testing::DosProbe;

// What flbanner does with the name: a device is reached (an open of one that cannot be read
// fails as DOS's does) and no file is touched; an erase is DOS's erase of a file, never of a
// device. A file opened is read into `read`.
int flbannerCode(const Probe& probe, std::string& read) {
  if (probe.kind == '-') return dos::erase(probe.name).failure;
  if (const std::optional<dos::DosDevice> device = dos::deviceAt(probe.name)) {
    return probe.kind == '@' ? device->openFailure : 0;
  }
  const dos::OpenOutcome outcome =
      probe.kind == '@' ? dos::openExisting(probe.name) : dos::createScratch(probe.name, nullptr);
  if (outcome.failure == 0) {
    std::uint8_t buffer[200];
    std::size_t got = 0;
    if (probe.kind == '@' && dos::readSome(outcome.handle, buffer, sizeof buffer, got) == 0) {
      read.assign(reinterpret_cast<const char*>(buffer), got);
    }
    (void)dos::closeHandle(outcome.handle);
  }
  return outcome.failure;
}

TEST(DosBoxDevices, DevicesACdRomAndANamedCurrentFolderAnswerAsInDos) {
  FLBANNER_NEED_DOSBOX();
  FLBANNER_NEED_NASM();
  const std::vector<Probe> probes = {
      // Devices, with any extension, as the last component where its folder exists.
      {'@', "AREA\\NUL.BSF"},
      {'@', "AREA\\nul"},
      {'@', "C:\\SF\\AREA\\AUX.BBS"},
      {'@', "COM2.TXT"},
      {'@', "AREA\\LPT1"},
      {'@', "PRN"},
      {'@', "EMMXXXX0.BBS"},
      {'@', "AREA\\MSCD001"},
      {'@', "C:\\MISSING\\NUL.BBS"},
      {'@', "C:\\NUL\\SFFILES.BBS"},
      {'@', "AREA\\NUL.A.B"},
      {'@', "AREA\\NUL.sffiles."},
      {'@', "AREA\\N UL"},
      {'@', "AREA\\NONE\\..\\NUL"},  // folders of dots taken first
      {'@', "AREA\\NUL\\..\\SFFILES.BBS"},
      {'@', "AREA\\COM3"},
      {'@', "AREA\\LPT2"},
      {'@', "AREA\\CLOCK$"},
      {'+', "AREA\\NUL.BBS"},
      {'+', "AREA\\CON.BSF"},
      {'+', "AREA\\EMMXXXX0"},
      {'+', "AREA\\COM3.BBS"},
      {'+', "AREA\\CLOCK$"},
      {'+', "C:\\MISSING\\PRN.TXT"},
      {'-', "AREA\\NUL.BBS"},
      // The CD-ROM: read, but nothing created, written over or erased.
      {'@', "D:\\AREA\\SFFILES.BBS"},
      {'+', "D:\\AREA\\SFFILES.BBS"},
      {'+', "D:\\AREA\\BSFFILES.BBS"},
      {'+', "D:\\NONE\\BSFFILES.BBS"},
      {'-', "D:\\AREA\\SFFILES.BBS"},
      {'-', "D:\\AREA\\NONE.BBS"},
      {'@', "D:\\AREA\\NUL.BBS"},
      {'+', "D:\\AREA\\NUL.BBS"},
      // C:\SF is current while E: is mounted at it.
      {'@', "\\X\\SFFILES.BBS"},
      {'@', "..\\OTHER\\SFFILES.BBS"},
      {'@', "E:\\X\\SFFILES.BBS"},
      // An erase is of a file, whatever its name.
      {'-', "AREA\\NUL.BSF"},
  };
  TempFolder folder;
  const std::filesystem::path dosSide = folder.path() / "dos";
  const std::filesystem::path twin = folder.path() / "twin";
  makeTree(dosSide);
  makeTree(twin);
  const std::filesystem::path drive = dosSide / "c";
  std::string why;
  const std::optional<std::vector<std::string>> answers =
      testing::runProbes(folder.path(), drive,
                         {"mount d \"" + (dosSide / "cd").string() + "\" -t cdrom",
                          "mount e \"" + (drive / "SF").string() + "\"", "CD \\SF"},
                         probes, why);
  FLBANNER_NEED(answers, why);

  dos::DriveTable drives;
  drives.roots['C' - 'A'] = (twin / "c").string();
  drives.roots['D' - 'A'] = (twin / "cd").string();
  drives.readOnly['D' - 'A'] = true;
  drives.roots['E' - 'A'] = (twin / "c/SF").string();
  drives.current = "C:\\SF";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(twin / "c/SF");
  dos::useDriveTable(drives);
  for (std::size_t i = 0; i < probes.size(); ++i) {
    SCOPED_TRACE(std::string(1, probes[i].kind) + probes[i].name);
    std::string read;
    EXPECT_EQ(flbannerCode(probes[i], read), testing::probeCode((*answers)[i]));
    if (!read.empty()) {
      EXPECT_EQ(read, (*answers)[i]);
    }
  }
  dos::forgetDriveTable();
  std::filesystem::current_path(before);
  EXPECT_EQ(testing::probedTree(twin, "c/"), testing::probedTree(dosSide, "c/"));
}

// Areas whose paths, cut to 79 characters, end in device names, and one on a drive mounted as
// a CD-ROM. For the first (NUL.BSF and NUL.BBS) DOS reads the NUL device and creates it; for
// the second (NUL.SFFILES. and NUL.BSF) it creates the device for the work file and finds no
// list; on the CD-ROM it fails the work file's create with 2. flbanner leaves the first area
// with no file read or written, refuses the second, and ends at the third with the run-time
// report of 002; no file changes anywhere.
TEST(DosBoxDevices, AreasOnDevicesAndOnACdRomAreLeftAsInDos) {
  FLBANNER_NEED_DOSBOX();
  FLBANNER_NEED_NASM();
  std::string deep;
  for (int i = 0; i < 6; ++i) deep += "AAAAAAAA\\";
  const std::string nulArea = "C:\\" + deep + "AAAAAAAA\\ABC\\NUL.B";
  const std::string workAlone = "C:\\" + deep + "ABCDEFG\\B\\NUL.";
  ASSERT_EQ(nulArea.size(), 75u);
  ASSERT_EQ(workAlone.size(), 71u);
  testing::BbsFolder bbs;
  const auto hostFolder = [](std::string area) {
    area = area.substr(3, area.rfind('\\') - 2);
    std::replace(area.begin(), area.end(), '\\', '/');
    return "c/" + area;
  };
  bbs.write(hostFolder(nulArea) + "NUL.BSF", "a host file\r\n");
  std::filesystem::create_directories(bbs.path() / hostFolder(workAlone));
  bbs.write("cd/AREA/SFFILES.BBS", "cd list");
  bbs.settings({.lastArea = "2", .removeBackups = "N"});
  AreaRecord onNul = testing::ordinaryArea("Nul", "X");
  onNul.areaPath = nulArea;
  AreaRecord workOnNul = testing::ordinaryArea("Work", "X");
  workOnNul.areaPath = workAlone;
  AreaRecord onCd = testing::ordinaryArea("Cd", "X");
  onCd.areaPath = "D:\\AREA\\";
  bbs.areas({onNul, workOnNul, onCd});
  const std::set<std::string> before = testing::probedTree(bbs.path(), "c/");

  const std::filesystem::path drive = bbs.path() / "c";
  const auto named = [](const std::string& area, const char* file) {
    return (area + file).substr(0, 79);
  };
  // As the DOS program goes at an area: the work file made, then the list opened.
  std::vector<testing::DosProbe> probes;
  for (const std::string& area : {nulArea, workAlone, std::string("D:\\AREA\\")}) {
    probes.push_back({'+', named(area, "bsffiles.bbs")});
    probes.push_back({'@', named(area, "sffiles.bbs")});
  }
  std::string why;
  const std::optional<std::vector<std::string>> answers = testing::runProbes(
      bbs.path(), drive, {"mount d \"" + (bbs.path() / "cd").string() + "\" -t cdrom"}, probes,
      why);
  FLBANNER_NEED(answers, why);
  // The NUL device gives as many zero bytes as are asked for.
  EXPECT_EQ(*answers,
            (std::vector<std::string>{"+", std::string(200, '\0'), "+", "!02", "!02", "cd list"}));
  std::filesystem::remove_all(drive / "OUT");
  std::filesystem::remove(bbs.path() / "dosbox.conf");
  std::filesystem::remove(bbs.path() / "dosbox.log");
  EXPECT_EQ(testing::probedTree(bbs.path(), "c/"), before);

  std::vector<std::string> environment = bbs.environment();
  environment.push_back("FLBANNER_DRIVE_D=" + (bbs.path() / "cd").string());
  environment.push_back("FLBANNER_DRIVE_D_READONLY=1");
  const testing::ProgramRun devices = testing::runFlbanner(bbs.path(), {"XQJ"}, environment);
  EXPECT_EQ(devices.status, 1) << devices.standardError;
  EXPECT_NE(devices.standardError.find("area 1: its list " + nulArea +
                                       "sffiles.bbs is the DOS device NUL"),
            std::string::npos)
      << devices.standardError;
  EXPECT_NE(devices.standardError.find("area 2 refused, its list " + workAlone +
                                       "sffiles.bbs left as it is: its work file " + workAlone +
                                       "bsffiles.bbs is the DOS device NUL"),
            std::string::npos)
      << devices.standardError;
  bbs.settings({.lastArea = "3", .firstArea = "3", .removeBackups = "N"});
  const std::set<std::string> settingsNow = testing::probedTree(bbs.path(), "c/");
  const testing::ProgramRun cdRom = testing::runFlbanner(bbs.path(), {"XQJ"}, environment);
  EXPECT_EQ(cdRom.status, 2) << cdRom.standardError;
  EXPECT_NE(cdRom.standardOutput.find("Runtime error 002"), std::string::npos)
      << cdRom.standardOutput;
  EXPECT_EQ(testing::probedTree(bbs.path(), "c/"), settingsNow);
  EXPECT_EQ(testing::readFile(bbs.path() / "cd/AREA/SFFILES.BBS"), "cd list");
}

}  // namespace
}  // namespace flbanner
