// The settings file "flbanner.cfg": five DOS text lines in the current directory.
//
//   1  headerLines    decimal
//   2  lastArea       decimal   (the last area comes before the first)
//   3  firstArea      decimal
//   4  bbsName        text as typed
//   5  removeBackups  text as typed; only exactly "Y" or "y" means yes
#pragma once

#include <cstdint>

#include "dos/text.h"
#include "dos/text_file.h"

namespace flbanner {

inline constexpr const char* kSettingsFileName = "flbanner.cfg";

struct Settings {
  std::int16_t headerLines = 0;
  std::int16_t lastArea = 0;
  std::int16_t firstArea = 0;
  Text bbsName;
  // Empty until a file supplies it, so that a short settings file never deletes work files.
  Text removeBackups;
};

bool wantsBackupsRemoved(const Settings& settings);

// Binds "flbanner.cfg" and opens it for reading; gives back the failure code (0 on success)
// instead of ending the program.
int openSettings(TextFile& file);

// Reads values into `settings`, each field the file supplies replacing the one held. After the
// fifth value, further lines are read in passes of four (lastArea, firstArea, bbsName,
// removeBackups). A malformed number ends the program with the run-time failure report. Gives
// back how many of the five lines the file holds (5 for a whole file): a field whose line is
// missing keeps the value held.
int readSettings(TextFile& file, Settings& settings);

// Writes the five lines over the start of the open file, ends it there and closes it; a
// failure ends the program with the report.
void writeSettings(TextFile& file, const Settings& settings);

}  // namespace flbanner
