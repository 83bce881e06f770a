// Writes a small sample BBS tree to try flbanner on, laid out as the README's /srv/bbs:
//
//   make_sample_bbs FOLDER
//
// FOLDER/c/          drive C: (run with FLBANNER_DRIVE_C=FOLDER/c)
//   SF/              the BBS folder, C:\SF: flbanner.cfg and SFFAREA.DAT; run flbanner here
//   SF/DISPLAY/      the lists of the CD-ROM areas, SFFILES.<area>
//   FILES/...        one folder per ordinary area, each with its SFFILES.BBS
//
// The lists start with an old header of 6 lines, as long as flbanner's box, and flbanner.cfg
// removes 6: the setting is right for the first run and every run after it.
//
// Some host folders are spelt in mixed case, as they often are after a copy from a DOS disk;
// flbanner finds them whatever the case.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "areas/area_file.h"

namespace {

namespace fs = std::filesystem;
using flbanner::AreaRecord;

struct SampleArea {
  const char* section;
  const char* dosFolder;   // empty for a CD-ROM area
  const char* hostFolder;  // below drive C:
  std::uint8_t cdRom;
  std::vector<const char*> files;
};

const std::vector<SampleArea> kAreas = {
    {"General Uploads",
     "C:\\FILES\\UPLOADS\\",
     "FILES/UPLOADS",
     0,
     {"NEWFILE1.ZIP  12345 03-14-95  New uploads waiting for review",
      "ROBOTS.ARC    40960 04-01-95  Robot arena game, shareware"}},
    {"Communications",
     "C:\\FILES\\COMM\\",
     "FILES/Comm",
     0,
     {"TELIX322.ZIP 412001 11-20-94  Telix 3.22 terminal program",
      "QMODEM45.ZIP 380112 10-02-94  Qmodem 4.5 test drive",
      "ZMODEM.ZIP    55002 06-30-94  DSZ Zmodem protocol driver"}},
    {"Utilities",
     "C:\\FILES\\UTILS\\",
     "FILES/utils",
     0,
     {"PKZ204G.EXE  202574 02-01-93  PKZIP 2.04g archiver",
      "LIST90H.ZIP   93211 08-15-94  Vernon Buerg's LIST viewer",
      "4DOS50.ZIP   690002 12-01-94  4DOS command processor"}},
    {"Games",
     "C:\\FILES\\GAMES\\",
     "FILES/GAMES",
     0,
     {"DOOM19S.ZIP 2393121 02-01-95  DOOM shareware 1.9",
      "TETRIS.ZIP    22122 07-07-90  Falling blocks"}},
    {"Programming",
     "C:\\FILES\\PROG\\",
     "FILES/PROG",
     0,
     {"TP55DEMO.ZIP 120001 05-05-91  Turbo Pascal 5.5 samples"}},
    {"Graphics & GIFs",
     "C:\\FILES\\GIFS\\",
     "FILES/GIFS",
     0,
     {"SUNSET.GIF    88001 01-01-95  Sunset over Brackwater Cove",
      "HARBOR.GIF    91222 01-02-95  The harbor at dawn"}},
    {"CD-ROM: Shareware Vol. 1",
     "",
     "",
     1,
     {"AAPLAY.ZIP   60111 03-03-93  Animation player",
      "ARJ241.EXE  211000 09-09-93  ARJ archiver 2.41"}},
    {"CD-ROM: Shareware Vol. 2", "", "", 1, {"CSHOW.ZIP    71000 04-04-93  Graphics viewer"}},
    {"Text Files",
     "C:\\FILES\\TEXT\\",
     "FILES/TEXT",
     2,
     {"FIDONET.TXT   33001 02-02-94  About FidoNet",
      "BBSLIST.TXT   45002 03-03-95  Local BBS list, updated monthly"}},
    {"Windows", "C:\\FILES\\WIN\\", "FILES/WIN", 0, {"WINZIP55.ZIP 300100 07-07-94  WinZip 5.5"}},
    {"OS/2", "C:\\FILES\\OS2\\", "FILES/OS2", 0, {}},
    {"Sysop's Corner",
     "C:\\FILES\\SYSOP\\",
     "FILES/SYSOP",
     0,
     {"SF13.ZIP    1200300 10-10-94  SpitFire BBS 1.3",
      "FLBANNER.ZIP  20001 12-22-95  File list banner for SpitFire"}},
};

// A header SpitFire lists often start with: six lines, as many as flbanner's box.
const char* const kOldHeader[] = {
    "",
    "",
    "==============================================================",
    "            Brackwater Cove BBS  -  File Area Listing",
    "==============================================================",
    "",
};

constexpr const char* kUsage =
    "usage: make_sample_bbs FOLDER\n"
    "\n"
    "Writes a sample SpitFire BBS tree to FOLDER, laid out as a BBS in an emulator:\n"
    "FOLDER/c is drive C: and FOLDER/c/SF the BBS folder (C:\\SF), with SFFAREA.DAT\n"
    "and flbanner.cfg. Try flbanner on it with\n"
    "\n"
    "  cd FOLDER/c/SF && FLBANNER_DRIVE_C=FOLDER/c flbanner\n";

void writeList(const fs::path& path, const SampleArea& area) {
  std::ofstream out(path, std::ios::binary);
  for (const char* line : kOldHeader) out << line << "\r\n";
  for (const char* line : area.files) out << line << "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc >= 2 ? argv[1] : "";
  if (argc == 2 && (first == "--help" || first == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A word that starts with "-" is an option misspelt, not a folder to write into.
  if (argc != 2 || first.empty() || first[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const fs::path root = argv[1];
  const fs::path driveC = root / "c";
  const fs::path bbsFolder = driveC / "SF";
  fs::create_directories(bbsFolder / "DISPLAY");

  std::ofstream areaFile(bbsFolder / flbanner::kAreaFileName, std::ios::binary);
  int number = 0;
  for (const SampleArea& area : kAreas) {
    ++number;
    AreaRecord record;
    record.sectionName = area.section;
    record.areaPath = area.dosFolder;
    record.cdRom = area.cdRom;
    const auto bytes = flbanner::encodeAreaRecord(record);
    areaFile.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    if (area.cdRom == flbanner::area_record::kCdRomArea) {
      writeList(bbsFolder / "DISPLAY" / ("SFFILES." + std::to_string(number)), area);
    } else {
      fs::create_directories(driveC / area.hostFolder);
      writeList(driveC / area.hostFolder / "SFFILES.BBS", area);
    }
  }

  std::ofstream settings(bbsFolder / "flbanner.cfg", std::ios::binary);
  settings << std::size(kOldHeader) << "\r\n"
           << kAreas.size() << "\r\n1\r\nBrackwater Cove BBS\r\nN\r\n";
  std::printf(
      "sample BBS written to %s: drive C: is %s, the BBS folder C:\\SF is %s\n"
      "run flbanner there: cd %s && FLBANNER_DRIVE_C=%s flbanner\n",
      root.string().c_str(), driveC.string().c_str(), bbsFolder.string().c_str(),
      fs::absolute(bbsFolder).string().c_str(), fs::absolute(driveC).string().c_str());
  return 0;
}
