/*
 * Carries out a fault plan in the child process and brings the outcome back to the parent. The
 * child builds a faulty twin over the native host, sets the planned faults on it, makes it the
 * host in use and runs the program; however the run ends, by return, end hook or planned crash, it
 * passes through one function that writes a line of four numbers and leaves with std::_Exit. The
 * parent turns that line and the exit status into a result. A plan can also travel as a line of
 * text, whose writer and reader must keep the same field order.
 */
#include "support/faulted_run.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "console/console.h"
#include "dos/dos_files.h"
#include "dos/program_end.h"
#include "dos/run_file.h"
#include "driver/program.h"
#include "platform/breaks.h"
#include "support/scripted_terminal.h"

#if defined(FLBANNER_COVERAGE)
extern "C" void __gcov_dump();
#endif

namespace flbanner::testing {
namespace {

// The child's twin and the file it tells the parent through, for the end hook and the crash.
platform::FaultyHost* gTwin = nullptr;
std::filesystem::path gReport;

// Whether the fault was met, how many files had unsynced changes at a crash, the call that
// first synced the run file, and how many calls the run made.
void tell() {
  // When the report cannot be opened, nothing is written, and readReport leaves faultMet false.
  if (std::FILE* report = std::fopen(gReport.string().c_str(), "w")) {
    std::fprintf(report, "%d %d %d %d\n", gTwin->faultMet() ? 1 : 0, gTwin->unsyncedFilesAtCrash(),
                 gTwin->firstSyncOf(kRunFileName), gTwin->calls());
    std::fclose(report);
  }
}

#if defined(FLBANNER_COVERAGE)
// The coverage counts, which std::_Exit would not write.
extern "C" void __gcov_dump();
#endif

// std::_Exit runs no destructors and no exit handlers, so the static twin and terminal are never
// torn down, and the end of the process makes no further host calls.
[[noreturn]] void tellAndEnd(int status) {
  tell();
#if defined(FLBANNER_COVERAGE)
  // The run's counts, which _Exit would drop, as a coverage build's ordinary exit writes them.
  __gcov_dump();
#endif
  std::_Exit(status);
}

void makeLeftBehind(platform::FaultyHost& twin, const std::string& name) {
  platform::OpenRequest request;
  request.access = platform::OpenRequest::Access::write;
  request.create = true;
  request.exclusive = true;
  platform::FileHandle file;
  std::size_t put = 0;
  // Going through the twin makes the file an unsynced change that a later crash can undo. A file
  // costs three counted calls: open, write and close.
  if (!twin.open(name, request, file).ok() ||
      !twin.write(file, reinterpret_cast<const std::uint8_t*>("x"), 1, put).ok() ||
      !twin.close(file).ok()) {
    std::_Exit(121);
  }
}

// A symbolic link of another user's at `at`, to `target`.
void plantLink(const std::filesystem::path& target, const std::filesystem::path& at,
               bool toFolder) {
  std::error_code error;
  if (toFolder) {
    std::filesystem::create_directory_symlink(target, at, error);
  } else {
    std::filesystem::create_symlink(target, at, error);
  }
#if !defined(_WIN32)
  // lchown changes the owner of the link itself, not of its target, and a group of -1 leaves the
  // group alone. The result is dropped, as changing an owner needs root.
  static_cast<void>(::lchown(at.c_str(), kSwappingUser, static_cast<gid_t>(-1)));
#endif
}

// Another user's doing, from the BBS folder (the current folder of the run).
void swapForLinks(FaultPlan::Swapped swapped) {
  std::error_code error;
  std::vector<std::filesystem::path> areas;
  // The areas are gathered before anything is renamed, so that the walk does not meet the entries
  // the swap makes. A name with a dot is no area here, which also leaves out folders already moved
  // to <name>.KEPT.
  for (const auto& area : std::filesystem::directory_iterator("c", error)) {
    const std::string name = area.path().filename().string();
    if (!std::filesystem::is_symlink(area.path(), error) && name.find('.') == std::string::npos) {
      areas.push_back(area.path());
    }
  }
  for (const std::filesystem::path& area : areas) {
    switch (swapped) {
      case FaultPlan::Swapped::list: {
        const std::filesystem::path list = area / "SFFILES.BBS";
        if (std::filesystem::is_symlink(list, error) || !std::filesystem::exists(list, error)) {
          // Goes on to the next area: a list that is missing or already a link is left as it is.
          continue;
        }
        std::filesystem::rename(list, area / "KEPT.BBS", error);
        // A link's target is read from the folder that holds the link: from c/<area>, two steps up
        // is the BBS folder. The area's own link lies in c, so it needs one step.
        plantLink("../../outside.txt", list, false);
        break;
      }
      case FaultPlan::Swapped::workFile: {
        const std::filesystem::path work = area / "BSFFILES.BBS";
        std::filesystem::rename(work, area / "KEPTWORK.BBS", error);
        plantLink("../../outside.txt", work, false);
        break;
      }
      case FaultPlan::Swapped::areaFolder:
        std::filesystem::rename(area, area.string() + ".KEPT", error);
        plantLink("../outside", area, true);
        break;
    }
  }
  std::ofstream("swapped-in") << "x";
}

}  // namespace

FaultPlan killAt(int call) {
  FaultPlan plan;
  plan.crashAt = call;
  // FaultyHost::dropUnsyncedChanges takes a file past the end of this list as lost, so the list
  // must be at least as long as the number of files a run leaves unsynced.
  plan.survival.assign(16, platform::Survival::kept);
  return plan;
}

void runPlanned(const std::filesystem::path& bbs, const FaultPlan& plan,
                const std::filesystem::path& report) {
  gReport = report;
  platform::prepareNativeHost();
  std::error_code error;
  // The area walk and the twin's relative paths start from here. `bbs` and `report` are used again
  // after the change of folder, so both should be absolute.
  std::filesystem::current_path(bbs, error);
  if (error) std::_Exit(120);
  static platform::FaultyHost twin(platform::nativeHost());
  gTwin = &twin;
  static ScriptedTerminal terminal;
  terminal.setKeyboard(false);
  twin.namesNeedFolderSync = plan.namesNeedFolderSync;
  twin.deviceOffset = plan.deviceOffset;
  twin.clockStandsStill = plan.clockStandsStill;
  for (const std::string& name : plan.leftBehind) makeLeftBehind(twin, name);
  // The calls spent on leftBehind are added, so the plan counts from the run's first call: with
  // two such files calls() is 6, and a crashAt of 5 becomes the twin's call 11.
  if (plan.crashAt > 0) twin.crashAtCall(twin.calls() + plan.crashAt, plan.survival);
  if (plan.failKind) twin.failCall(*plan.failKind, plan.failNth, plan.failStatus);
  if (plan.failAt > 0) twin.failAtCall(twin.calls() + plan.failAt, plan.failStatus);
  if (plan.breakHoldsAt > 0) {
    twin.breakHoldsAtCall(twin.calls() + plan.breakHoldsAt,
                          plan.uploadAtTheBreak ? kUploadAtTheBreak : "");
  }
  twin.onCrash = [] { tellAndEnd(platform::FaultyHost::kCrashedStatus); };
  if (plan.beforeCall || plan.swapForLinksAt > 0) {
    const int before = twin.calls();
    // `plan` is held by reference, which is sound because this function never returns. The swap
    // comes before the plan's own hook, which gets the call's number within the run.
    twin.beforeCall = [&plan, before](int call, platform::CallKind kind) {
      if (plan.swapForLinksAt > 0 && call == before + plan.swapForLinksAt) {
        swapForLinks(plan.swapped);
      }
      if (plan.beforeCall) plan.beforeCall(call - before, kind);
    };
  }
  if (plan.breakAtTheFailure) {
    twin.onFailure = [] {
      platform::requestBreak();
      terminal.requestBreak();
    };
  }
  platform::useHost(&twin);
  dos::DriveTable drives;
  drives.roots['C' - 'A'] = (bbs / "c").string();
  dos::useDriveTable(drives);
  // A program that ends itself instead of returning from run() reports through the same function.
  setProgramEndHook(tellAndEnd);
  Console console(terminal);
  console.bindStandardChannels();
  Program("XQJ", console).run();
  tellAndEnd(0);
}

// Counts stand before the lists they measure, and -1 stands for no failKind, so a default plan
// starts 0 0 0 0 0 -1 0 0. Blanks separate the fields, so a leftBehind name must hold none.
// beforeCall and standardErrorTo are not carried.
std::string encodePlan(const FaultPlan& plan) {
  std::ostringstream line;
  line << plan.leftBehind.size();
  for (const std::string& name : plan.leftBehind) line << ' ' << name;
  line << ' ' << plan.namesNeedFolderSync << ' ' << plan.deviceOffset << ' ' << plan.crashAt << ' '
       << plan.survival.size();
  for (const platform::Survival fate : plan.survival) line << ' ' << static_cast<int>(fate);
  line << ' ' << (plan.failKind ? static_cast<int>(*plan.failKind) : -1) << ' ' << plan.failNth
       << ' ' << plan.failAt << ' ' << static_cast<int>(plan.failStatus.outcome) << ' '
       << plan.failStatus.failure << ' ' << plan.breakAtTheFailure << ' ' << plan.swapForLinksAt
       << ' ' << static_cast<int>(plan.swapped) << ' ' << plan.asUser << ' ' << plan.breakHoldsAt
       << ' ' << plan.uploadAtTheBreak << ' ' << plan.clockStandsStill;
  return line.str();
}

FaultPlan decodePlan(const std::string& text) {
  std::istringstream line(text);
  FaultPlan plan;
  std::size_t count = 0;
  line >> count;
  plan.leftBehind.resize(count);
  for (std::string& name : plan.leftBehind) line >> name;
  line >> plan.namesNeedFolderSync >> plan.deviceOffset >> plan.crashAt >> count;
  for (std::size_t i = 0; i < count; ++i) {
    int fate = 0;
    line >> fate;
    plan.survival.push_back(static_cast<platform::Survival>(fate));
  }
  int kind = -1;
  int outcome = 0;
  int swapped = 0;
  line >> kind >> plan.failNth >> plan.failAt >> outcome >> plan.failStatus.failure >>
      plan.breakAtTheFailure >> plan.swapForLinksAt >> swapped >> plan.asUser >>
      plan.breakHoldsAt >> plan.uploadAtTheBreak >> plan.clockStandsStill;
  plan.swapped = static_cast<FaultPlan::Swapped>(swapped);
  if (kind >= 0) plan.failKind = static_cast<platform::CallKind>(kind);
  plan.failStatus.outcome = static_cast<platform::HostOutcome>(outcome);
  // A stream that has failed once stays failed, so this one check covers all the reads above.
  if (!line) std::_Exit(122);
  return plan;
}

FaultedRun readReport(const std::filesystem::path& report, int status) {
  FaultedRun out;
  out.status = status;
  if (std::FILE* file = std::fopen(report.string().c_str(), "r")) {
    int met = 0;
    if (std::fscanf(file, "%d %d %d %d", &met, &out.unsyncedFiles, &out.runFileSynced,
                    &out.calls) == 4) {
      out.faultMet = met == 1;
    }
    std::fclose(file);
  }
  std::error_code ignored;
  // Removed after reading, so that a later run that writes no report is not credited with this
  // one's.
  std::filesystem::remove(report, ignored);
  return out;
}

}  // namespace flbanner::testing
