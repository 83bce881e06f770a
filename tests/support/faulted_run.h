// One unattended run of the program ("XQJ") in a BBS folder, through the faulty twin of the
// host, in a process of its own (a crash or a kill ends it there, as it would end the program):
// what fault the twin plans is data, so that the run can be started the same way on every host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/faulty_host.h"

namespace flbanner::testing {

struct FaultPlan {
  // The files made through the twin (one byte each) before the run, as a run killed before it
  // synced anything would have left them; the calls below are counted after them.
  std::vector<std::string> leftBehind;
  bool namesNeedFolderSync = false;
  std::uint64_t deviceOffset = 0;
  bool clockStandsStill = false;  // as FaultyHost::clockStandsStill
  int crashAt = 0;                // 0: none
  std::vector<platform::Survival> survival;
  std::optional<platform::CallKind> failKind;  // the failNth-th call of this kind fails
  int failNth = 0;
  int failAt = 0;  // or the failAt-th call of any kind (0: none)
  platform::HostStatus failStatus;
  // Ctrl-C comes just as the failing call returns (an interruption, as a signal makes one).
  bool breakAtTheFailure = false;
  // Runs before each call of the run (numbered as crashAt numbers them, and its kind): another
  // program's turn between two calls. Only a forked child runs it; one started anew gets the
  // rest of the plan as a line of text.
  std::function<void(int call, platform::CallKind kind)> beforeCall;
  // Just before this call (counted as crashAt is; 0: never), another user swaps an entry of
  // each area (c/*/...) for a symbolic link of theirs out of the drive, as `swapped` says which,
  // and leaves the file swapped-in in the BBS folder to tell that it came.
  int swapForLinksAt = 0;
  enum class Swapped : std::uint8_t {
    // The list (SFFILES.BBS), moved to KEPT.BBS beside it; the link leads to outside.txt in
    // the BBS folder.
    list,
    // The work file's name (BSFFILES.BBS), the work file, where there is one, moved to
    // KEPTWORK.BBS; the link leads to outside.txt.
    workFile,
    // The area's folder, moved to <name>.KEPT beside it; the link leads to the folder
    // outside in the BBS folder.
    areaFolder,
  };
  Swapped swapped = Swapped::list;
  // The user the run runs as, where the host has owners and the test is root: the child takes
  // that user (and group of the same number) before the run; 0 keeps the test's own.
  std::uint32_t asUser = 0;
  // At this call (counted as crashAt is; 0: never) every hold in force breaks, as a lease does
  // at the end of the kernel's lease-break time, and with `uploadAtTheBreak` the writer it lets
  // in appends kUploadAtTheBreak to each held list.
  int breakHoldsAt = 0;
  bool uploadAtTheBreak = false;
  // Where a forked child's standard error goes (empty: nowhere); as beforeCall, only a forked
  // child has it.
  std::filesystem::path standardErrorTo;
};

inline constexpr const char* kUploadAtTheBreak = "BREAKER.ZIP  42 sent as the hold broke\r\n";

// The user who owns the links swapped in (nobody), where the host has owners.
inline constexpr std::uint32_t kSwappingUser = 65534;

// A plan that kills the run at the call: every unsynced change stays as it is, as the kernel
// keeps it.
FaultPlan killAt(int call);

struct FaultedRun {
  int status = -1;  // exit status, or 128 + signal
  bool faultMet = false;
  int unsyncedFiles = 0;  // at a crash
  int runFileSynced = 0;  // the call that first synced the run file, or 0
  int calls = 0;          // how many host calls the run made, those of leftBehind among them
};

FaultedRun runThroughTwin(const std::filesystem::path& bbs, const FaultPlan& plan);

// The child's side, shared by every host: runs the program through a twin set up by the plan
// and ends the process, having written what it tells the parent to `report`.
[[noreturn]] void runPlanned(const std::filesystem::path& bbs, const FaultPlan& plan,
                             const std::filesystem::path& report);

// The plan as one line of decimal numbers and names, and back, for a child started anew.
std::string encodePlan(const FaultPlan& plan);
FaultPlan decodePlan(const std::string& line);

// What the child wrote to `report` (faultMet stays false when it wrote nothing).
FaultedRun readReport(const std::filesystem::path& report, int status);

}  // namespace flbanner::testing
