/*
 * Builds the bytes a run of the real binary starts from, and those a test expects back in a list.
 * Settings and area records become bytes first and are then written into the folder, where run
 * starts the program with drive C: pointed at ./c.
 */
#include "support/bbs_folder.h"

#include "areas/header_box.h"
#include "dos/text.h"

namespace flbanner::testing {

std::string settingsBytes(const SettingsLines& lines) {
  return lines.headerLines + "\r\n" + lines.lastArea + "\r\n" + lines.firstArea + "\r\n" +
         lines.bbsName + "\r\n" + lines.removeBackups + "\r\n";
}

// Records stand back to back with no header or separator, so an empty vector gives an empty file.
std::string areaFileBytes(const std::vector<AreaRecord>& records) {
  std::string bytes;
  for (const AreaRecord& record : records) {
    const auto encoded = encodeAreaRecord(record);
    bytes.append(reinterpret_cast<const char*>(encoded.data()), encoded.size());
  }
  return bytes;
}

void BbsFolder::settings(const SettingsLines& lines) const {
  write("flbanner.cfg", settingsBytes(lines));
}

void BbsFolder::areas(const std::vector<AreaRecord>& records) const {
  rawAreaFile(areaFileBytes(records));
}

ProgramRun BbsFolder::run(const std::vector<std::string>& arguments) const {
  return runFlbanner(path(), arguments, environment());
}

std::vector<std::string> BbsFolder::environment() const {
  // One form of the batch sync: the program's own choice looks at how much the whole machine
  // has waiting to be written, so a traced run and the run after it could take different ones.
  return {"FLBANNER_DRIVE_C=" + (path() / "c").string(), "FLBANNER_BATCH_SYNC=ranges"};
}

// The number after the name is i * 7919, so lines differ: 0, 7919, 15838.
std::string fileLines(int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes += "FILE" + std::to_string(i) + ".ZIP  " + std::to_string(i * 7919) + " a file\r\n";
  }
  return bytes;
}

// The closing backslash is added here, so `folder` comes without one: AREAS\FILES~10 becomes
// C:\AREAS\FILES~10\.
AreaRecord ordinaryArea(const std::string& section, const std::string& folder) {
  AreaRecord record;
  record.sectionName = section;
  record.areaPath = "C:\\" + folder + "\\";
  return record;
}

// The box comes from the program's own composeHeaderBox, so a comparison with it shows which
// values reached the list, not that the layout is right.
std::string headerBytes(const std::string& bbsName, const std::string& sectionName, int area,
                        long long count) {
  std::string bytes;
  for (const std::string& line : composeHeaderBox(bbsName, sectionName, formatInteger(area).view(),
                                                  formatInteger(count).view())) {
    bytes += line + "\r\n";
  }
  return bytes;
}

}  // namespace flbanner::testing
