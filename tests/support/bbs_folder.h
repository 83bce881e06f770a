// A BBS working folder for runs of the real binary: settings file, area file, lists, and drive
// C: at ./c.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "areas/area_file.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

namespace flbanner::testing {

// The five lines of flbanner.cfg, in the file's order (the last area comes before the first);
// a test names the ones it cares about.
struct SettingsLines {
  std::string headerLines = "1";
  std::string lastArea = "1";
  std::string firstArea = "1";
  std::string bbsName = "BBS";
  std::string removeBackups = "y";
};

// The bytes of flbanner.cfg and of an area file.
std::string settingsBytes(const SettingsLines& lines);
std::string areaFileBytes(const std::vector<AreaRecord>& records);

class BbsFolder : public TempFolder {
 public:
  void settings(const SettingsLines& lines) const;
  void areas(const std::vector<AreaRecord>& records) const;
  void rawAreaFile(const std::string& bytes) const { write("SFFAREA.DAT", bytes); }
  ProgramRun run(const std::vector<std::string>& arguments = {"XQJ"}) const;
  // The environment a run needs: drive C: at ./c, and the batch sync in one form (ranges).
  std::vector<std::string> environment() const;
};

// An ordinary area whose folder is C:\<folder>\ .
AreaRecord ordinaryArea(const std::string& section, const std::string& folder);

// `count` file lines ("FILE0.ZIP ..."), each ended by CR LF.
std::string fileLines(int count);

// The header box lines joined with CR LF, as the list gets them.
std::string headerBytes(const std::string& bbsName, const std::string& sectionName, int area,
                        long long count);

}  // namespace flbanner::testing
