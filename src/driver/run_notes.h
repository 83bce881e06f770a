// What the sysop is told on standard error about a run: why it stops, where a screen alone
// cannot say it to a run with no terminal (cron mails the line, the journal keeps it), and what
// a run did, when asked. At a terminal the lines wait until the screen is handed back.
#pragma once

#include <cstdint>
#include <string>

#include "areas/list_rewrite.h"
#include "dos/io_failure.h"
#include "dos/run_file.h"

namespace flbanner {

// The settings file cannot be opened (`code`, the DOS failure code), and there are no keys to
// answer the questionnaire that would make it.
void noteSettingsFileUnopened(int code);
// The settings file (at `hostPath`) holds only `linesHeld` of its five lines, fewer than four:
// the fields of the missing lines keep the values held before the read, or the run stops.
void noteSettingsCutShort(const std::string& hostPath, int linesHeld, bool runStops);
// Values the run takes other than they read, said before any list is touched.
void noteHeaderLinesBelowOne(std::int16_t headerLines);
void noteFirstAreaBelowOne(std::int16_t firstArea);
// A run with no terminal stops at the problem screen of `area`, whose key wait reaches no one.
void noteStoppedAtProblem(std::int16_t firstArea, std::int16_t area, std::int16_t lastArea);
// The area file cannot be opened: the run stops before any list.
void noteAreaFileUnopened(int code);
// The area's list held the rest of an old box below its new one; said once a run.
void noteBoxLeftBehind(std::int16_t area, std::int16_t headerLines);

// Which areas of the range a run that stopped at `stoppedAt` did, and which it did not.
std::string areasDoneAndNot(std::int16_t firstArea, std::int16_t stoppedAt, std::int16_t lastArea);
// The advice on the failure that stopped the run at `area`: which areas were done, and, for a
// full disk, whether a list is left cut off (`copyBackUnfinished`) and what to do.
std::string adviceAtArea(int code, std::int16_t firstArea, std::int16_t area, std::int16_t lastArea,
                         bool copyBackUnfinished);
// The area file ended before the record of `area`, its record `recordNumber` (1-based): it
// holds `records` whole records.
std::string adviceAtAreaFileEnd(std::uint64_t records, std::int32_t recordNumber,
                                std::int16_t firstArea, std::int16_t area, std::int16_t lastArea);
// A failure before the settings: of the run file, or of the copy back an earlier run left.
std::string adviceAtClaim(int code, const FailureDetail& detail, bool copyBackUnfinished);
// Why the run did nothing in this BBS folder: another run works there, or the run file, or
// the folder, is not this run's to use (`why` as RunFile::claim gives it).
void noteClaimRefused(RunClaim claim, const std::string& why);

// How the areas of a run went.
struct RunTally {
  int areasDone = 0;
  int rewritten = 0;
  int headerRewritten = 0;
  int unchanged = 0;
  int refused = 0;
  int keptBusy = 0;  // another program kept the list open, or wrote it, try after try
  void count(RewriteResult result);
};

// The summary line is written only when FLBANNER_SUMMARY is set to something other than "" or
// "0": DOS batch files never set it, and a run under cron stays silent when all went well.
bool summaryWanted();
void writeSummary(const RunTally& tally);

}  // namespace flbanner
