// flbanner against DOSBox on names: seeded sets of host names (long names sharing their start,
// more than 9 and more than 99 of one start, dots, blanks, trailing dots, real names spelt like
// aliases, several spellings, files and folders mixed) are listed inside headless DOSBox by a
// find-first/find-next probe that opens every entry by the name DOS shows, and also opened by
// names as a sysop types them (long, cut, with blanks, "..."). Every name that DOS opens must
// lead flbanner to the same entry.
//
// The sets live in a tmpfs, so that the directory order both read is that of one file system on
// every machine; where no tmpfs can be mounted (not root) the test is skipped.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/bbs_folder.h"
#include "support/dos_box.h"
#include "support/temp_folder.h"
#include "dos/dos_files.h"

namespace flbanner {
namespace {

using testing::TempFolder;

class MountedTmpfs {
 public:
  explicit MountedTmpfs(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at_);
    mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=32m") == 0;
  }
  ~MountedTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  MountedTmpfs(const MountedTmpfs&) = delete;
  MountedTmpfs& operator=(const MountedTmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
};

struct HostEntry {
  std::string name;
  bool folder;
};

// One set of host names, drawn from families that make the emulator's aliases collide.
std::vector<HostEntry> hostNameSet(unsigned seed) {
  std::mt19937 random(seed);
  const auto below = [&random](unsigned n) { return static_cast<unsigned>(random() % n); };
  std::vector<std::string> names;
  const std::vector<std::string> starts = {"Files Area ", "Files Backup", "LongFileName",
                                           "Games ",      "File Areas ",  "Upload"};
  for (const std::string& start : starts) {
    const unsigned count = seed == 3 && start == "Upload" ? 105 : below(14);
    for (unsigned n = 1; n <= count; ++n) {
      names.push_back(start + (below(2) == 0 ? std::to_string(n) : std::to_string(n) + " x"));
    }
  }
  const std::vector<std::string> others = {
      "Games.collection", "readme.markdown", "x.y.z",     ".hidden",   "notes.txt.bak",
      "UTILS.DIRX",       "UTILS.DIR",       "a b.c",     "Files.",    "Data.",
      "DATA",             "A B",             "AB",        "Read Me.txt", "FILESA~1",
      "FILES~10",         "LONGFI~2",        "FILEAR~1",  "UPLOAD~1",  "GAMES0~1",
      "SFFILES.BBS",      "sffiles.bbs",     "DOWNLOADS", "DOWNLOAD",  "Mixed.Txt",
      "mixed.txt",        "files",           "FILES",     "a=b",       "123456789",
      "abcdefgh.ijkl",    "twelvechars.tx",  "SFFILES.1234"};
  for (const std::string& name : others) {
    if (below(3) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::shuffle(names.begin(), names.end(), random);
  std::vector<HostEntry> entries;
  for (const std::string& name : names) entries.push_back({name, below(3) != 0});
  return entries;
}

void make(const std::filesystem::path& folder, const HostEntry& entry) {
  if (entry.folder) {
    std::filesystem::create_directory(folder / entry.name);
    std::ofstream(folder / entry.name / "ID.TXT", std::ios::binary) << entry.name;
  } else {
    std::ofstream(folder / entry.name, std::ios::binary) << entry.name;
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
    fields.push_back(line.substr(start, tab - start));
  }
  fields.push_back(line.substr(start));
  return fields;
}

TEST(DosBoxNames, FlbannerReachesTheEntryDosBoxOpensForEveryName) {
  FLBANNER_NEED_DOSBOX();
  FLBANNER_NEED_NASM();
  TempFolder folder;
  const std::filesystem::path drive = folder.path() / "c";
  MountedTmpfs tmpfs(drive);
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (the test needs root)";
  ASSERT_TRUE(testing::assembleDosProgram(FLBANNER_TEST_DATA "/probe.asm", drive / "PROBE.COM"));
  std::filesystem::create_directory(drive / "OUT");

  const unsigned kSets = 5;
  std::vector<std::string> commands;
  for (unsigned set = 1; set <= kSets; ++set) {
    const std::string dosFolder = "C:\\S" + std::to_string(set);
    std::filesystem::create_directory(drive / ("S" + std::to_string(set)));
    for (const HostEntry& entry : hostNameSet(set)) {
      make(drive / ("S" + std::to_string(set)), entry);
      // As a sysop would type it: DOS gives it its own form before the lookup.
      const std::string typed =
          dosFolder + "\\" + entry.name + (entry.folder ? "\\ID.TXT" : "");
      commands.push_back("PROBE @" + typed + " >> C:\\OUT\\TYPED.TXT");
    }
    commands.push_back("PROBE " + dosFolder + " > C:\\OUT\\S" + std::to_string(set) + ".TXT");
  }
  // Too many for the emulator's AUTOEXEC: a batch file in the root.
  std::string batch;
  for (const std::string& command : commands) batch += command + "\r\n";
  folder.write("c/RUN.BAT", batch);
  const bool ran = testing::runDosBox(folder.path(), drive, {"CALL C:\\RUN.BAT"});
  FLBANNER_NEED(ran, "dosbox failed or did not finish in time; its log: " +
                         testing::readFile(folder.path() / "dosbox.log"));

  // (DOS name, the host entry DOSBox's open reached) for every name DOS opened.
  std::vector<std::pair<std::string, std::string>> opened;
  for (const std::string& line : linesOf(folder.read("c/OUT/TYPED.TXT"))) {
    const std::vector<std::string> fields = split(line);
    ASSERT_EQ(fields.size(), 2u) << line;
    if (fields[1].front() == '!') continue;
    const std::string dosName = fields[0];
    const std::size_t folderEnd = dosName.find('\\', 3);
    const bool throughId = dosName.ends_with("\\ID.TXT");
    opened.emplace_back(dosName, dosName.substr(3, folderEnd - 3) + "/" + fields[1] +
                                     (throughId ? "/ID.TXT" : ""));
  }
  const std::size_t typedOpened = opened.size();
  for (unsigned set = 1; set <= kSets; ++set) {
    const std::string setFolder = "S" + std::to_string(set);
    const auto lines = linesOf(folder.read("c/OUT/" + setFolder + ".TXT"));
    ASSERT_GT(lines.size(), 20u) << setFolder;
    bool upTwo = false;
    for (const std::string& line : lines) {
      const std::vector<std::string> fields = split(line);
      ASSERT_EQ(fields.size(), 3u) << line;
      if (fields[2].front() == '!') continue;  // a name shared by a file and a folder
      const bool isFolder = fields[1] == "D";
      const std::string dosName = "C:\\" + setFolder + "\\" + fields[0];
      const std::string hostEntry = setFolder + "/" + fields[2] + (isFolder ? "/ID.TXT" : "");
      opened.emplace_back(dosName + (isFolder ? "\\ID.TXT" : ""), hostEntry);
      if (isFolder && !upTwo) {
        // "..." is two folders up, in DOS as in the emulator.
        opened.emplace_back(dosName + "\\...\\" + setFolder + "\\" + fields[0] + "\\ID.TXT",
                            hostEntry);
        upTwo = true;
      }
    }
  }
  ASSERT_GT(typedOpened, 10u);
  ASSERT_GT(opened.size() - typedOpened, 200u);

  dos::DriveTable drives;
  drives.roots['C' - 'A'] = drive.string();
  dos::useDriveTable(drives);
  for (const auto& [dosName, hostEntry] : opened) {
    const dos::OpenOutcome found = dos::locate(dosName);
    EXPECT_EQ(found.failure, 0) << dosName;
    EXPECT_EQ(found.hostPath, (drive / hostEntry).string()) << dosName;
  }
  dos::forgetDriveTable();
}

// Folders made in this order are listed in it: a tmpfs lists them in the order they were made
// or in the reverse order, which the first try tells.
void makeFoldersListedInOrder(const std::filesystem::path& in, const std::vector<std::string>& names) {
  std::vector<std::string> order = names;
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::filesystem::remove_all(in);
    std::filesystem::create_directory(in);
    for (const std::string& name : order) std::filesystem::create_directory(in / name);
    std::vector<std::string> listed;
    for (const auto& entry : std::filesystem::directory_iterator(in)) {
      listed.push_back(entry.path().filename().string());
    }
    if (listed == names) return;
    std::reverse(order.begin(), order.end());
  }
  FAIL() << "this tmpfs lists folders in neither order";
}

// The reproduction from DOSBox's own output: FILES~10 is shown for two folders and opens the
// second; flbanner rewrites that one's list and says the name is ambiguous, once.
TEST(DosBoxNames, ANameShownTwiceIsTheOneTheEmulatorOpensAndIsSaidOnce) {
  testing::BbsFolder bbs;
  MountedTmpfs tmpfs(bbs.path() / "c");
  if (!tmpfs.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here (the test needs root)";
  std::vector<std::string> names;
  for (int n = 1; n <= 9; ++n) names.push_back("Files Area 0" + std::to_string(n));
  for (const char* name : {"Files Backup", "Files Area 10", "Files Area 11", "Files Backup 2"}) {
    names.push_back(name);
  }
  makeFoldersListedInOrder(bbs.path() / "c/AREAS", names);
  for (const std::string& name : names) bbs.write("c/AREAS/" + name + "/SFFILES.BBS", "old\r\n");
  bbs.settings({.lastArea = "3", .removeBackups = "Y"});
  bbs.areas({testing::ordinaryArea("Ten", "AREAS\\FILES~10"),
             testing::ordinaryArea("Eleven", "AREAS\\FILES~11"),
             testing::ordinaryArea("Ten again", "AREAS\\FILES~10")});
  const auto run = bbs.run();
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardError,
            "flbanner: " + (bbs.path() / "c/AREAS").string() +
                " holds Files Area 10, Files Area 11, all shown as FILES~10 in DOSBox, so the name "
                "is ambiguous in the emulator; flbanner takes Files Area 11, the one DOSBox opens: "
                "rename the others\n");
  EXPECT_EQ(bbs.read("c/AREAS/Files Area 10/SFFILES.BBS"), "old\r\n");
  EXPECT_NE(bbs.read("c/AREAS/Files Area 11/SFFILES.BBS"), "old\r\n");
  EXPECT_EQ(bbs.read("c/AREAS/Files Backup 2/SFFILES.BBS"), testing::headerBytes("BBS", "Eleven", 2, 0));
}

}  // namespace
}  // namespace flbanner
