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
#include <sstream>
#include <string>
#include <vector>

#include "dos/dos_devices.h"
#include "areas/area_file.h"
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

std::set<std::string> treeOf(const std::filesystem::path& root) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = std::filesystem::relative(entry.path(), root).string();
    if (path.starts_with("c/OUT") || path == "c/PROBE.COM" || path == "c/RUN.BAT" ||
        path == "c/DONE.TXT" || path.starts_with("dosbox."))
      continue;
    paths.insert(path + (entry.is_regular_file() ? "=" + testing::readFile(entry.path()) : ""));
  }
  return paths;
}

struct Probe {
  char kind;  // '@' opens, '+' creates, '-' erases
  std::string name;
};

int codeOf(const std::string& result) {
  if (result.empty() || result.front() != '!') return 0;
  return std::stoi(result.substr(1), nullptr, 16);
}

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
  ASSERT_TRUE(testing::assembleDosProgram(FLBANNER_TEST_DATA "/probe.asm", drive / "PROBE.COM"));
  std::filesystem::create_directory(drive / "OUT");
  std::string batch = "CD \\SF\r\n";
  for (const Probe& probe : probes) {
    batch += "C:\\PROBE " + std::string(1, probe.kind) + probe.name + " >> C:\\OUT\\CODES.TXT\r\n";
  }
  writeFile(drive / "RUN.BAT", batch);
  const bool ran = testing::runDosBox(
      folder.path(), drive,
      {"mount d \"" + (dosSide / "cd").string() + "\" -t cdrom",
       "mount e \"" + (drive / "SF").string() + "\"", "CALL C:\\RUN.BAT"});
  FLBANNER_NEED(ran, "dosbox failed or did not finish in time; its log: " +
                         testing::readFile(folder.path() / "dosbox.log"));

  std::istringstream lines(testing::readFile(drive / "OUT/CODES.TXT"));
  dos::DriveTable drives;
  drives.roots['C' - 'A'] = (twin / "c").string();
  drives.roots['D' - 'A'] = (twin / "cd").string();
  drives.readOnly['D' - 'A'] = true;
  drives.roots['E' - 'A'] = (twin / "c/SF").string();
  drives.current = "C:\\SF";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(twin / "c/SF");
  dos::useDriveTable(drives);
  for (const Probe& probe : probes) {
    SCOPED_TRACE(std::string(1, probe.kind) + probe.name);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(0, tab), probe.name);
    std::string read;
    EXPECT_EQ(flbannerCode(probe, read), codeOf(line.substr(tab + 1)));
    if (!read.empty()) {
      EXPECT_EQ(read, line.substr(tab + 1));
    }
  }
  dos::forgetDriveTable();
  std::filesystem::current_path(before);
  EXPECT_EQ(treeOf(twin), treeOf(dosSide));
}

// An area whose path, cut to 79 characters, ends in NUL.BSF and NUL.BBS, and one on a drive
// mounted as a CD-ROM: DOS reads the NUL device for the first list and creates the device for
// its work file, and fails the second work file's create with 2; flbanner leaves the first
// area with no file read or written and ends at the second with the run-time report of 002.
TEST(DosBoxDevices, AnAreaOnTheNulDeviceIsLeftAndACdRomAreaEndsTheRunAsInDos) {
  FLBANNER_NEED_DOSBOX();
  FLBANNER_NEED_NASM();
  std::string deep;
  for (int i = 0; i < 7; ++i) deep += "AAAAAAAA\\";
  const std::string nulArea = "C:\\" + deep + "ABC\\NUL.B";
  ASSERT_EQ(nulArea.size(), 75u);
  testing::BbsFolder bbs;
  std::string hostDeep = deep;
  std::replace(hostDeep.begin(), hostDeep.end(), '\\', '/');
  bbs.write("c/" + hostDeep + "ABC/NUL.BSF", "a host file\r\n");
  bbs.write("cd/AREA/SFFILES.BBS", "cd list\r\n");
  bbs.settings({.lastArea = "2", .removeBackups = "N"});
  AreaRecord onNul = testing::ordinaryArea("Nul", "X");
  onNul.areaPath = nulArea;
  AreaRecord onCd = testing::ordinaryArea("Cd", "X");
  onCd.areaPath = "D:\\AREA\\";
  bbs.areas({onNul, onCd});
  const std::set<std::string> before = treeOf(bbs.path());

  const std::filesystem::path drive = bbs.path() / "c";
  const std::string list = (nulArea + "sffiles.bbs").substr(0, 79);
  const std::string work = (nulArea + "bsffiles.bbs").substr(0, 79);
  ASSERT_TRUE(testing::assembleDosProgram(FLBANNER_TEST_DATA "/probe.asm", drive / "PROBE.COM"));
  std::filesystem::create_directory(drive / "OUT");
  const bool ran = testing::runDosBox(
      bbs.path(), drive,
      {"mount d \"" + (bbs.path() / "cd").string() + "\" -t cdrom",
       "C:\\PROBE +" + work + " > C:\\OUT\\WORK.TXT", "C:\\PROBE @" + list + " > C:\\OUT\\LIST.TXT",
       "C:\\PROBE +D:\\AREA\\BSFFILES.BBS > C:\\OUT\\CD.TXT"});
  FLBANNER_NEED(ran, "dosbox failed or did not finish in time; its log: " +
                         testing::readFile(bbs.path() / "dosbox.log"));
  EXPECT_EQ(bbs.read("c/OUT/WORK.TXT"), work + "\t+\r\n");
  // The NUL device gives as many zero bytes as are asked for.
  EXPECT_EQ(bbs.read("c/OUT/LIST.TXT"), list + "\t" + std::string(200, '\0') + "\r\n");
  EXPECT_EQ(bbs.read("c/OUT/CD.TXT"), "D:\\AREA\\BSFFILES.BBS\t!02\r\n");
  std::filesystem::remove_all(drive / "OUT");
  std::filesystem::remove(bbs.path() / "dosbox.conf");
  std::filesystem::remove(bbs.path() / "dosbox.log");
  EXPECT_EQ(treeOf(bbs.path()), before);

  std::vector<std::string> environment = bbs.environment();
  environment.push_back("FLBANNER_DRIVE_D=" + (bbs.path() / "cd").string());
  environment.push_back("FLBANNER_DRIVE_D_READONLY=1");
  const testing::ProgramRun run = testing::runFlbanner(bbs.path(), {"XQJ"}, environment);
  EXPECT_EQ(run.status, 2) << run.standardError;
  EXPECT_NE(run.standardOutput.find("Runtime error 002"), std::string::npos) << run.standardOutput;
  EXPECT_NE(run.standardError.find("area 1: its list " + nulArea +
                                   "sffiles.bbs is the DOS device NUL"),
            std::string::npos)
      << run.standardError;
  EXPECT_EQ(treeOf(bbs.path()), before);
}

}  // namespace
}  // namespace flbanner
