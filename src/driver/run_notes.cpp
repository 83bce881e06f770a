/*
 * Turns the results and failures of a run into sentences for the sysop. The note functions and
 * writeSummary write their notice at once, while the advice functions and areasDoneAndNot only
 * return text for the caller to place in a failure report or a longer notice. Folder names are
 * worked out afresh for each message by resolving the DOS name to its host path. RunTally is the
 * one thing that carries over between calls: its count is fed one result at a time, and
 * writeSummary reads the totals at the end.
 */
#include "driver/run_notes.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "areas/area_file.h"
#include "areas/box_left_behind.h"
#include "dos/dos_names.h"
#include "dos/io_failure.h"
#include "dos/notices.h"
#include "dos/run_file.h"
#include "settings/settings.h"

namespace flbanner {
namespace {

// The host folder a file of the current directory is looked for in.
std::string folderOf(std::string_view dosName) {
  const std::string path = dos::resolve(dosName).hostPath;
  const std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos) return path.empty() ? "the current folder" : path;
  // A separator at position 0 is kept, so "/X" gives "/" and not an empty name, while "/bbs/X"
  // gives "/bbs".
  return path.substr(0, separator == 0 ? 1 : separator);
}

// Only a count of exactly 1 takes the singular, so zero reads "0 lists".
std::string plural(int count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

void noteSettingsFileUnopened(int code) {
  const std::string what = std::string(kSettingsFileName) + " in " + folderOf(kSettingsFileName) +
                           " cannot be opened: " + describeFailure(code);
  // A refused open gets advice of its own, since answering the questions at a terminal does not
  // give the user permission to read the file. The return keeps it to one notice.
  if (code == failure::kAccessDenied) {
    writeNotice(what +
                " (the user flbanner runs as needs permission to read it, and it must be "
                "a file: see its owner and mode)");
    return;
  }
  writeNotice(what +
              " (run flbanner in the BBS folder, once at a terminal to answer the settings)");
}

// Expects linesHeld from 0 to 3, as it is the first index into kMissing. The names there must stay
// in the order of the file's lines, because a file cut after n lines lacks entry n and those after
// it. The fifth line has no entry.
void noteSettingsCutShort(const std::string& hostPath, int linesHeld, bool runStops) {
  static constexpr const char* kMissing[] = {"header lines", "last area", "first area", "BBS name"};
  std::string missing;
  for (int line = linesHeld; line < 4; ++line) {
    // With 2 lines held this builds "no first area and no BBS name"; with 3 held, missing is still
    // empty at the last entry, so no " and " comes before it.
    if (!missing.empty()) missing += line == 3 ? " and " : ", ";
    missing += std::string("no ") + kMissing[line];
  }
  writeNotice(std::string(kSettingsFileName) + " (" + hostPath + ") " +
              (linesHeld == 0 ? std::string("is empty")
                              : "ends after line " + std::to_string(linesHeld) + " of 5") +
              ": it gives " + missing +
              (runStops ? "; nothing was done" : ", and the headers are written without them") +
              " (write all five lines, or remove the file and answer the questions once at a "
              "terminal)");
}

void noteHeaderLinesBelowOne(std::int16_t headerLines) {
  writeNotice(std::string(kSettingsFileName) + " sets the header lines to " +
              std::to_string(headerLines) +
              ": below 1, one line is removed from each list all the same");
}

// Record 1 is given the number firstArea, so each header is 1 - firstArea too low: a first area of
// 0 is off by 1, and -2 is off by 3. The sum is done in 32 bits, so -32768 gives 32769 and does
// not wrap.
void noteFirstAreaBelowOne(std::int16_t firstArea) {
  writeNotice(std::string(kSettingsFileName) + " sets the first area to " +
              std::to_string(firstArea) +
              ": the records are read from area 1 on, but each header names an area " +
              std::to_string(1 - std::int32_t{firstArea}) +
              " below its own (set the first area to 1 or more)");
}

void noteStoppedAtProblem(std::int16_t firstArea, std::int16_t area, std::int16_t lastArea) {
  writeNotice(
      "the run stops at area " + std::to_string(area) +
      " with no terminal for the problem screen: " + areasDoneAndNot(firstArea, area, lastArea) +
      " (run flbanner again once the list is there)");
}

// The area stopped at counts as not done. For a range of 1 to 10 stopped at 4 the text is "areas 1
// to 3 were done, areas 4 to 10 were not"; stopped at 1, it begins "no area was done". The caller
// keeps stoppedAt no higher than lastArea, or the second span reads backwards.
std::string areasDoneAndNot(std::int16_t firstArea, std::int16_t stoppedAt, std::int16_t lastArea) {
  const auto span = [](std::int32_t from, std::int32_t to, std::string_view one,
                       std::string_view many) {
    return from == to ? "area " + std::to_string(from) + " " + std::string(one)
                      : "areas " + std::to_string(from) + " to " + std::to_string(to) + " " +
                            std::string(many);
  };
  const std::string done = stoppedAt > firstArea
                               ? span(firstArea, stoppedAt - 1, "was done", "were done")
                               : std::string("no area was done");
  return done + ", " + span(stoppedAt, lastArea, "was not", "were not");
}

std::string adviceAtArea(int code, std::int16_t firstArea, std::int16_t area, std::int16_t lastArea,
                         bool copyBackUnfinished) {
  std::string advice = "the run stops at area " + std::to_string(area) + ": " +
                       areasDoneAndNot(firstArea, area, lastArea);
  // The state of the copy back matters only for a full disk, where it decides whether the list may
  // be cut off. Codes other than these two add nothing to the sentence.
  if (code == failure::kDiskWrite) {
    advice += copyBackUnfinished
                  ? "; the list of area " + std::to_string(area) +
                        " may be left cut off: free space and run flbanner again, and the "
                        "interrupted copy back will be finished"
                  : "; no list is left cut off: free space and run flbanner again";
  } else if (code == failure::kAccessDenied) {
    advice += " (the user flbanner runs as must be able to write the list and its folder)";
  }
  return advice;
}

std::string adviceAtAreaFileEnd(std::uint64_t records, std::int32_t recordNumber,
                                std::int16_t firstArea, std::int16_t area, std::int16_t lastArea) {
  const std::string held = std::string(kAreaFileName) + " holds " +
                           plural(static_cast<int>(records), "area record", "area records");
  const std::string done = areasDoneAndNot(firstArea, area, lastArea);
  // The numbers differ when the range starts below 1: from -1 on, area 5 is record 7. The count of
  // records is then no area number, so it cannot be offered as the last area to set, as the text
  // further down does.
  if (recordNumber != area) {
    return held + " and area " + std::to_string(area) + " of the range would be its record " +
           std::to_string(recordNumber) + ": " + done;
  }
  return held + " and the range of " + kSettingsFileName + " goes on to area " +
         std::to_string(lastArea) + ": " + done + " (set the last area to " +
         std::to_string(records) + " or less)";
}

std::string adviceAtClaim(int code, const FailureDetail& detail, bool copyBackUnfinished) {
  // Tested before the run file, because a list may be cut off here and the later "no list was
  // touched" would be untrue.
  if (copyBackUnfinished) {
    std::string advice =
        "the copy back an earlier run left unfinished is not finished yet, and its list may "
        "still be cut off; no other list was touched";
    if (code == failure::kDiskWrite) advice += ": free space and run flbanner again";
    return advice;
  }
  if (detail.dosName == kRunFileName) {
    return std::string(kRunFileName) + " is kept in the BBS folder, " + folderOf(kRunFileName) +
           ", and the user flbanner runs as must be able to write there; no list was touched";
  }
  // An empty string means there is nothing to add to the failure itself.
  return "";
}

void noteClaimRefused(RunClaim claim, const std::string& why) {
  const std::string folder = folderOf(kRunFileName);
  switch (claim) {
    case RunClaim::busy:
      return writeNotice("another run is working in " + folder + " (" + kRunFileName +
                         " is locked); nothing was done");
    // Here why is a reason that completes the sentence; in the next case it is the folder owner's
    // name, used as a user to run as.
    case RunClaim::notOurs:
      return writeNotice(std::string(kRunFileName) + " in " + folder + " is not flbanner's own: " +
                         why + "; nothing was done. Remove it, or run flbanner as its owner.");
    case RunClaim::notTheFolderOwner:
      return writeNotice("flbanner runs as root, but the BBS folder " + folder + " belongs to " +
                         why + "; nothing was done. Run it as " + why +
                         ", so that every file it makes stays one that " + why +
                         "'s runs can replace.");
    // Neither value is a refusal, so nothing is written. Both are listed in place of a default,
    // which lets a build with switch warnings point out a value added later.
    case RunClaim::claimed:
    case RunClaim::failed:
      return;
  }
}

void noteAreaFileUnopened(int code) {
  writeNotice(std::string(kAreaFileName) + " in " + folderOf(kAreaFileName) +
              " cannot be opened: " + describeFailure(code) +
              "; no list was touched (run flbanner in the BBS folder)");
}

// The lines that stay are the box less those removed: a box of 6 with 4 removed leaves 2 at each
// run. The caller passes headerLines below kHeaderBoxLines, and sees to it that this is said once,
// as nothing here remembers it.
void noteBoxLeftBehind(std::int16_t area, std::int16_t headerLines) {
  writeNotice("area " + std::to_string(area) + ": the list began with a header box of " +
              std::to_string(kHeaderBoxLines) + " lines and the settings remove " +
              plural(headerLines, "header line", "header lines") + ", so " +
              plural(kHeaderBoxLines - headerLines, "line", "lines") +
              " of the old box stay and the list grows with every run: set the header lines "
              "to 6 in " +
              kSettingsFileName);
}

// A break leads to the shared ++areasDone at the end and a return skips it, so areasDone stays the
// sum of rewritten, headerRewritten and unchanged. A new result has to choose one of the two ways
// out.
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
      ++refused;
      return;
    case RewriteResult::listKeptChanging:
      ++keptBusy;
      return;
    // Counting these now would count the area twice, as its final result is handed in later.
    case RewriteResult::listLeftForLater:
    case RewriteResult::staged:
      return;  // counted once it is tried again, or its batch is written
  }
  ++areasDone;
}

bool summaryWanted() {
  const char* value = std::getenv("FLBANNER_SUMMARY");
  // The null test must come first, since getenv gives null for an unset variable. Any other text,
  // even "no" or "00", asks for the summary.
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// The first three figures add up to the areas done; the last two come on top. Ten areas with one
// list missing read "9 areas done" and "1 missing or refused".
void writeSummary(const RunTally& tally) {
  writeNotice(plural(tally.areasDone, "area", "areas") +
              " done: " + plural(tally.rewritten, "list", "lists") + " rewritten, " +
              std::to_string(tally.headerRewritten) + " rewritten in their header alone, " +
              std::to_string(tally.unchanged) + " left as they were, " +
              std::to_string(tally.refused) + " missing or refused, " +
              std::to_string(tally.keptBusy) + " kept open or written by another program");
}

}  // namespace flbanner
