// What the sysop is told on standard error about a run: why it stops, where a screen alone
// cannot say it to a run with no terminal (cron mails the line, the journal keeps it), and what
// a run did, when asked. At a terminal the lines wait until the screen is handed back.
#pragma once

#include <cstdint>

#include "areas/list_rewrite.h"

namespace flbanner {

// The settings file cannot be opened (`code`, the DOS failure code), and there are no keys to
// answer the questionnaire that would make it.
void noteSettingsFileUnopened(int code);
// The area file cannot be opened: the run stops before any list.
void noteAreaFileUnopened(int code);
// The area's list held the rest of an old box below its new one; said once a run.
void noteBoxLeftBehind(std::int16_t area, std::int16_t headerLines);

// How the areas of a run went.
struct RunTally {
  int areasDone = 0;
  int rewritten = 0;
  int headerRewritten = 0;
  int unchanged = 0;
  int refused = 0;
  void count(RewriteResult result);
};

// The summary line is written only when FLBANNER_SUMMARY is set to something other than "" or
// "0": DOS batch files never set it, and a run under cron stays silent when all went well.
bool summaryWanted();
void writeSummary(const RunTally& tally);

}  // namespace flbanner
