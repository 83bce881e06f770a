// The run sequence: start-up, the settings phase, the area run, the completion and the exit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "areas/area_file.h"
#include "areas/list_rewrite.h"
#include "console/console.h"
#include "console/screens.h"
#include "dos/io_failure.h"
#include "dos/run_file.h"
#include "driver/run_notes.h"
#include "settings/settings.h"

namespace flbanner {

enum class RunMode { interactive, unattended };

// "XQJ" as the first word of the command tail (exactly, case-sensitive) means unattended.
RunMode runModeFromCommandTail(std::string_view commandTail);

// Owns the settings, the open area file, the run file, the run mode and the run state for the
// whole run, and lends them to the calls it makes. Every way out ends the process; a run-time
// failure is told where the run stood.
class Program final : private FailureAdvice {
 public:
  Program(std::string_view commandTail, Console& console);
  [[noreturn]] void run();

 private:
  void claimFolder();
  void runSettingsPhase();
  void loadSettings();
  void orderAreaRange();
  void runAreas();
  void takeBatchResults(const std::vector<RewriteResult>& results);
  // What the run does with an area's result: counted, told, and the end where a list is
  // missing.
  void takeResult(RewriteResult result, const AreaRecord& record);
  void noteIfBoxLeftBehind(RewriteResult result, const AreaRecord& record);
  // The summary line, when it was asked for.
  void noteSummaryIfWanted() const;
  std::string adviceFor(int code, const FailureDetail& detail) override;

  // How far the run has come, for the advice on a failure.
  enum class Stage { claim, settings, areas, closing };

  Console& console_;
  RunMode mode_;
  Settings settings_;
  AreaFile areaFile_;
  RunFile runFile_;
  ListBatch batch_{runFile_};
  // An area whose result comes later: staged in the batch, or kept open by a writer.
  struct AreaAtHand {
    std::int16_t area;
    std::int16_t recordIndex;
    AreaRecord record;
  };
  std::vector<AreaAtHand> staged_;    // in the batch, in the order staged
  std::vector<AreaAtHand> keptOpen_;  // to be tried again once the other areas are done
  // Signed 16-bit, as the DOS program kept them: they wrap.
  std::int16_t recordIndex_ = 0;
  std::int16_t area_ = 0;
  std::uint8_t confirmKey_ = 0;
  Stage stage_ = Stage::claim;
  RunTally tally_;
  bool boxLeftBehindNoted_ = false;
  // a list kept changing under the run, or was kept open by a writer, and was not rewritten
  bool listLeftAsItIs_ = false;
};

// Binds the console to the terminal and runs the program.
[[noreturn]] void realMain(int argc, const char* const* argv);

}  // namespace flbanner
