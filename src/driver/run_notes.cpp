#include "driver/run_notes.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "areas/area_file.h"
#include "areas/box_left_behind.h"
#include "dos/dos_names.h"
#include "dos/io_failure.h"
#include "dos/notices.h"
#include "settings/settings.h"

namespace flbanner {
namespace {

// The host folder a file of the current directory is looked for in.
std::string folderOf(std::string_view dosName) {
  const std::string path = dos::resolve(dosName).hostPath;
  const std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return path.empty() ? "the current folder" : path;
  return path.substr(0, separator == 0 ? 1 : separator);
}

std::string plural(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

void noteSettingsFileUnopened(int code) {
  writeNotice(std::string(kSettingsFileName) + " in " + folderOf(kSettingsFileName) +
              " cannot be opened: " + describeFailure(code) +
              " (run flbanner in the BBS folder, once at a terminal to answer the settings)");
}

void noteAreaFileUnopened(int code) {
  writeNotice(std::string(kAreaFileName) + " in " + folderOf(kAreaFileName) +
              " cannot be opened: " + describeFailure(code) +
              "; no list was touched (run flbanner in the BBS folder)");
}

void noteBoxLeftBehind(std::int16_t area, std::int16_t headerLines) {
  writeNotice("area " + std::to_string(area) + ": the list began with a header box of " +
              std::to_string(kHeaderBoxLines) + " lines and the settings remove " +
              plural(headerLines, "header line", "header lines") + ", so " +
              plural(kHeaderBoxLines - headerLines, "line", "lines") +
              " of the old box stay and the list grows with every run: set the header lines "
              "to 6 in " +
              kSettingsFileName);
}

void RunTally::count(RewriteResult result) {
  switch (result) {
    case RewriteResult::rewritten:
      ++rewritten;
      break;
    case RewriteResult::headerRewritten:
      ++headerRewritten;
      break;
    case RewriteResult::unchanged:
      ++unchanged;
      break;
    case RewriteResult::listUnavailable:
    case RewriteResult::listKeptChanging:
      ++refused;
      return;
  }
  ++areasDone;
}

bool summaryWanted() {
  const char* value = std::getenv("FLBANNER_SUMMARY");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

void writeSummary(const RunTally& tally) {
  writeNotice(plural(tally.areasDone, "area", "areas") +
              " done: " + plural(tally.rewritten, "list", "lists") + " rewritten, " +
              std::to_string(tally.headerRewritten) + " rewritten in their header alone, " +
              std::to_string(tally.unchanged) + " left as they were, " +
              std::to_string(tally.refused) + " missing or refused");
}

}  // namespace flbanner
