#include "driver/program.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "areas/box_left_behind.h"
#include "areas/list_rewrite.h"
#include "areas/recovery.h"
#include "dos/dos_files.h"
#include "dos/io_failure.h"
#include "dos/notices.h"
#include "dos/program_end.h"
#include "dos/run_file.h"
#include "dos/text.h"
#include "driver/run_notes.h"
#include "settings/settings_dialog.h"

namespace flbanner {

RunMode runModeFromCommandTail(std::string_view commandTail) {
  return commandWord(commandTail, 1) == Text("XQJ") ? RunMode::unattended : RunMode::interactive;
}

Program::Program(std::string_view commandTail, Console& console)
    : console_(console), mode_(runModeFromCommandTail(commandTail)) {
  setFailureAdvice(this);
}

void Program::loadSettings() {
  TextFile settingsFile;
  if (const int code = openSettings(settingsFile); code != 0) {
    if (!console_.hasKeyboard()) noteSettingsFileUnopened(code);
    runSettingsDialog(console_, settings_);
    settingsFile.openRead();
    checkIo();
  }
  // A file cut short would put wrong numbers and no name in every header: said before any
  // list, and an unattended run, which no one reviews, stops there.
  if (const int linesHeld = readSettings(settingsFile, settings_); linesHeld < 4) {
    const bool runStops = mode_ == RunMode::unattended;
    noteSettingsCutShort(settingsFile.hostPath(), linesHeld, runStops);
    if (runStops) endProgram(1);
  }
  settingsFile.close();
  checkIo();
}

void Program::orderAreaRange() {
  if (settings_.lastArea < settings_.firstArea) {
    std::swap(settings_.lastArea, settings_.firstArea);
  }
}

void Program::runSettingsPhase() {
  do {
    showReviewHead(console_);
    loadSettings();
    orderAreaRange();
    showReviewBody(console_, {settings_.firstArea, settings_.lastArea, settings_.headerLines,
                              settings_.bbsName.view(), settings_.removeBackups.view()});
    if (mode_ == RunMode::interactive) {
      showContinuePrompt(console_);
      confirmKey_ = upperCase(console_.getKey());
      if (confirmKey_ != 'Y') {
        runSettingsDialog(console_, settings_);
        // The answers go to the run in order even when they are not reviewed again.
        orderAreaRange();
      }
    }
  } while (mode_ == RunMode::interactive && confirmKey_ == 'N');
}

void Program::runAreas() {
  if (settings_.firstArea > settings_.lastArea) return;
  for (std::int32_t area = settings_.firstArea; area <= settings_.lastArea; ++area) {
    area_ = static_cast<std::int16_t>(area);
    const AreaRecord record = readAreaRecord(areaFile_, recordIndex_);
    showProgress(console_, record.sectionName.view(), record.cdRom,
                 static_cast<std::int16_t>(recordIndex_ + 1), settings_.lastArea);
    const RewriteResult result = rewriteList(settings_, record, area_, runFile_, AreaPass::first,
                                             &batch_);
    if (result == RewriteResult::staged) staged_.push_back({area_, recordIndex_, record});
    // What the batch wrote meanwhile comes before this area.
    takeBatchResults(batch_.takeCommitted());
    if (result == RewriteResult::listLeftForLater) {
      keptOpen_.push_back({area_, recordIndex_, record});
    } else if (result != RewriteResult::staged) {
      // A missing list stops the run: the lists before it are written first, as they were for
      // the DOS program.
      if (result == RewriteResult::listUnavailable) takeBatchResults(batch_.commit());
      takeResult(result, record);
    }
    recordIndex_ = static_cast<std::int16_t>(recordIndex_ + 1);
  }
  takeBatchResults(batch_.commit());
  // A list a writer kept open (an upload in progress) is tried again once every other area is
  // done: by then the upload has had the time of the whole run to end.
  for (const AreaAtHand& later : keptOpen_) {
    area_ = later.area;
    showProgress(console_, later.record.sectionName.view(), later.record.cdRom,
                 static_cast<std::int16_t>(later.recordIndex + 1), settings_.lastArea);
    takeResult(rewriteList(settings_, later.record, area_, runFile_, AreaPass::again),
               later.record);
  }
}

// The results of the staged areas a commit wrote, the first of those staged, in their order.
void Program::takeBatchResults(const std::vector<RewriteResult>& results) {
  const std::int16_t current = area_;
  for (std::size_t i = 0; i < results.size(); ++i) {
    const AreaAtHand& staged = staged_[i];
    area_ = staged.area;
    if (results[i] == RewriteResult::listLeftForLater) {
      keptOpen_.push_back(staged);
    } else {
      takeResult(results[i], staged.record);
    }
  }
  staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(results.size()));
  area_ = current;
}

void Program::takeResult(RewriteResult result, const AreaRecord& record) {
  tally_.count(result);
  if (result == RewriteResult::listUnavailable) {
    // Before the key wait, which a run with no keyboard does not come back from.
    noteSummaryIfWanted();
    showProblem(console_);
    if (!console_.hasKeyboard()) {
      noteStoppedAtProblem(settings_.firstArea, area_, settings_.lastArea);
      endProgram(1);
    }
    console_.getKey();
    endProgram(1);
  }
  // The run goes on to the next area, and says at its end that a list was left behind.
  if (result == RewriteResult::listKeptChanging) listLeftAsItIs_ = true;
  noteIfBoxLeftBehind(result, record);
}

// One run at a time in a BBS folder; and a copy back that the last run could not finish is
// finished before anything else is done.
void Program::claimFolder() {
  std::string why;
  const RunClaim claim = runFile_.claim(why);
  switch (claim) {
    case RunClaim::claimed:
      break;
    case RunClaim::busy:
    case RunClaim::notOurs:
    case RunClaim::notTheFolderOwner:
      noteClaimRefused(claim, why);
      endProgram(1);
    case RunClaim::failed:
      checkIo();
  }
  finishInterruptedCopyBack(runFile_);
}

void Program::run() {
  claimFolder();
  stage_ = Stage::settings;
  console_.clearScreen();
  runSettingsPhase();
  if (settings_.headerLines < 1) noteHeaderLinesBelowOne(settings_.headerLines);
  if (settings_.firstArea < 1) noteFirstAreaBelowOne(settings_.firstArea);
  if (settings_.headerLines <= 1) settings_.headerLines = 1;

  if (const int code = openAreaFile(areaFile_); code != 0) {
    noteAreaFileUnopened(code);
    showMissingAreaFile(console_);
    endProgram(1);
  }
  console_.clearScreen();
  const auto firstIndex = static_cast<std::int16_t>(settings_.firstArea - 1);
  recordIndex_ = firstIndex >= 1 ? firstIndex : std::int16_t{0};
  stage_ = Stage::areas;
  runAreas();
  stage_ = Stage::closing;

  // Every area is done: the empty slot reaches the disk and the run file goes, before the run
  // says it is complete.
  runFile_.close();
  checkIo();

  showCompletion(console_, mode_ == RunMode::interactive);
  console_.clearScreen();
  closeAreaFile(areaFile_);
  noteSummaryIfWanted();
  endProgram(listLeftAsItIs_ ? 1 : 0);
}

// Once a run: the sysop needs telling once, and each later area would cost a read.
void Program::noteIfBoxLeftBehind(RewriteResult result, const AreaRecord& record) {
  if (boxLeftBehindNoted_ || result != RewriteResult::rewritten ||
      settings_.headerLines >= kHeaderBoxLines) {
    return;
  }
  if (oldBoxLeftBehind(settings_, record, area_)) {
    noteBoxLeftBehind(area_, settings_.headerLines);
    boxLeftBehindNoted_ = true;
  }
}

std::string Program::adviceFor(int code, const FailureDetail& detail) {
  switch (stage_) {
    case Stage::claim:
      return adviceAtClaim(code, detail, runFile_.holdsRecord());
    case Stage::settings:
    case Stage::closing:
      return "";
    case Stage::areas:
      if (code == failure::kReadPastEnd && detail.dosName == kAreaFileName) {
        return adviceAtAreaFileEnd(areaFile_.file.recordsBeforeEnd(), recordIndex_ + 1,
                                   settings_.firstArea, area_, settings_.lastArea);
      }
      return adviceAtArea(code, settings_.firstArea, batch_.areaAtWork().value_or(area_),
                          settings_.lastArea,
                          runFile_.holdsRecord());
  }
  return "";
}

void Program::noteSummaryIfWanted() const {
  if (summaryWanted()) writeSummary(tally_);
}

namespace {

constexpr const char* kUsage =
    "usage: flbanner [XQJ]\n"
    "\n"
    "Puts a fresh header box on the file lists of a SpitFire BBS: for each area of\n"
    "the range in flbanner.cfg, the first lines of the area's list give way to a box\n"
    "naming the BBS, the section, the area and its number of files. Run it in the\n"
    "BBS folder, where SFFAREA.DAT and flbanner.cfg are; without flbanner.cfg it\n"
    "asks for the settings and saves them.\n"
    "\n"
    "  XQJ               as the first argument: unattended, no confirmation and no\n"
    "                    final key\n"
    "  FLBANNER_DRIVE_X  the host folder of DOS drive X: (FLBANNER_DRIVE_C=~/dos)\n"
    "  FLBANNER_DRIVE_X_READONLY\n"
    "                    set to 1: drive X: is read-only, as a CD-ROM mount\n"
    "  FLBANNER_CURRENT  DOS's current drive and folder (C:\\SF), where the BBS\n"
    "                    folder is not inside the deepest drive folder\n"
    "  FLBANNER_SUMMARY  set to 1: one line at the end on what the run did\n"
    "\n"
    "Exit status: 0 every area done; 1 SFFAREA.DAT or a list missing, no keyboard,\n"
    "another run in the folder, an earlier copy back that cannot be finished, a\n"
    "list another program was let in to write during its copy back (kept for the\n"
    "next run), or a list that kept changing while it was read, or was kept open by\n"
    "another program (left as it is); 2-162 a run-time error (DOS code); 255\n"
    "Ctrl-C, or SIGINT, SIGTERM, SIGHUP. See man flbanner.\n";

// The answer on standard output, and the end. An answer that cannot be written is a failed
// write like any other file's: the DOS disk write error, 101, with a line on standard error.
[[noreturn]] void answer(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    writeNotice("cannot write the answer to standard output: " +
                describeFailure(failure::kDiskWrite));
    std::exit(failure::kDiskWrite);
  }
  std::exit(0);
}

// Linux additions, touching no file and needing no terminal: DOS batch files never pass them.
void answerLinuxOptions(int argc, const char* const* argv) {
  if (argc < 2) return;
  const std::string_view first = argv[1];
  if (first == "--help" || first == "-h") answer(kUsage);
  if (first == "--version") answer(std::string("flbanner ") + FLBANNER_VERSION + "\n");
}

}  // namespace

void realMain(int argc, const char* const* argv) {
  answerLinuxOptions(argc, argv);
  dos::prepareFileServices();
  const std::string commandTail = commandTailFromArguments(argc, argv);
  const std::unique_ptr<Terminal> terminal = openProgramTerminal(
      runModeFromCommandTail(commandTail) == RunMode::unattended ? TerminalUse::unattended
                                                                 : TerminalUse::interactive);
  // A screen on the terminal: the lines for the sysop wait until it is handed back.
  if (terminal->hasKeyboard()) holdNoticesUntilExit();
  Console console(*terminal);
  console.bindStandardChannels();
  Program program(commandTail, console);
  program.run();
}

}  // namespace flbanner
