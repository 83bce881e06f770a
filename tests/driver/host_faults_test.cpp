// Every call a run makes of its host, made to fail or to stop the machine in turn, through the
// faulty twin of the host: after a rerun with nothing wrong, every list holds its whole new
// text, the faulted run's status told what happened, and nothing outside the BBS changed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "areas/copy_back_record.h"
#include "dos/io_failure.h"
#include "dos/run_file.h"
#include "platform/failure_codes.h"
#include "support/bbs_folder.h"
#include "support/faulted_run.h"
#include "support/faulty_host.h"
#include "support/hold_granted.h"
#include "support/numbered_areas.h"

namespace flbanner {
namespace {

using platform::CallKind;
using platform::FaultyHost;
using platform::HostOutcome;
using platform::HostStatus;
using testing::BbsFolder;
using testing::FaultedRun;
using testing::FaultPlan;
using testing::fileLines;
using testing::headerOf;
using testing::killAt;
using testing::listOf;
using testing::workOf;

constexpr int kAreas = 5;

// Under the sanitizers a forked run costs many times more, and on Windows a run is a process
// started anew; there the loops still try every call, with fewer fates and faults: the memory
// checks and the other host need every path, not every combination.
#if defined(FLBANNER_SANITIZED) || defined(_WIN32)
constexpr bool kEveryCombination = false;
#else
constexpr bool kEveryCombination = true;
#endif
// Area 1's list is small, so that its record holds the whole new text; area 2's is too big
// for that, so that its copy back comes from its work file. Areas 3 and 5 (big) were rewritten
// the night before, so the run writes nothing for them until their new text differs from the
// list: area 3's header lines take as many bytes as the new box, but break elsewhere, so only
// its header is written over (a header cut off halfway would be read as other lines); area 5 has a
// line ended by a CR alone, which the copy ends with CR LF, so its work file gets the lines before
// it from the list, read again. Area 4, small too, waits with area 3 in one batch: its whole
// text and area 3's header go to the disk together.
int linesOf(int area) {
  static constexpr int kLines[] = {0, 4, 4000, 2500, 7, 2500};
  return kLines[area];
}
// Six header lines old and new, so that a list holds the same text whether a run reached it
// or not, and a rerun over a new list gives it again. Area 2's old list is longer than its new
// text, so that a copy back cut off before the cut leaves old bytes behind; area 1's shorter.
int oldHeaderWidth(int area) { return area == 1 ? 3 : 120; }

std::string keptOf(int area) { return "c/A" + std::to_string(area) + "/KEPT.BBS"; }
std::string oldList(int area) {
  if (area == 3) {
    const std::size_t size = headerOf(area, linesOf(area)).size();
    std::string header;
    for (int i = 0; i < 5; ++i) header += std::string(10, 'h') + "\r\n";
    return header + std::string(size - header.size() - 2, 'h') + "\r\n" + fileLines(linesOf(area));
  }
  if (area == 5) {
    std::string lines = fileLines(linesOf(area));
    lines.erase(lines.find("\r\n", lines.size() / 2) + 1, 1);
    return headerOf(area, linesOf(area)) + lines;
  }
  const std::string line(oldHeaderWidth(area), 'h');
  std::string header;
  for (int i = 0; i < 6; ++i) header += line + "\r\n";
  return header + fileLines(linesOf(area));
}
std::string newList(int area) { return headerOf(area, linesOf(area)) + fileLines(linesOf(area)); }

class HostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    bbs_.areas(testing::numberedAreas(kAreas));
    outside_.write("outside.txt", "the sysop's own file\r\n");
    ASSERT_LE(newList(1).size(), kJournalledTextLimit);
    ASSERT_GT(newList(2).size(), kJournalledTextLimit);
    ASSERT_GT(newList(3).size(), kJournalledTextLimit);
    ASSERT_LE(newList(4).size(), kJournalledTextLimit);
    ASSERT_GT(newList(5).size(), kJournalledTextLimit);
    ASSERT_NE(oldList(5), newList(5));
  }

  void resetBbs(const char* removeBackups) const {
    testing::resetNumberedAreas(bbs_, kAreas, 6, removeBackups, oldList);
  }

  FaultedRun run(const FaultPlan& plan) const { return runThroughTwin(bbs_.path(), plan); }

  // Every list is new, the work files are as the setting says, and nothing else is left.
  void expectAllDone(bool workKept, const std::string& what, bool runFileGone = true) const {
    for (int a = 1; a <= kAreas; ++a) {
      // Compared whole, told short: a list runs to thousands of lines.
      EXPECT_TRUE(bbs_.read(listOf(a)) == newList(a)) << what << ", area " << a << "'s list";
      if (workKept) {
        EXPECT_TRUE(bbs_.read(workOf(a)) == newList(a)) << what << ", area " << a << "'s work file";
      } else {
        EXPECT_FALSE(bbs_.exists(workOf(a))) << what << ", area " << a;
      }
    }
    if (runFileGone) {
      EXPECT_FALSE(bbs_.exists(kRunFileName)) << what;
    }
    EXPECT_EQ(outside_.read("outside.txt"), "the sysop's own file\r\n") << what;
  }

  // A run with nothing wrong: the same run through a twin that plans no fault.
  int cleanRun() const { return run({}).status; }

  // Runs with the fault, then again without; false once the fault was never met.
  bool runFaultedThenClean(const char* removeBackups, const std::string& what,
                           const FaultPlan& plan,
                           const std::function<void(const FaultedRun&)>& judge) {
    resetBbs(removeBackups);
    const FaultedRun faulted = run(plan);
    if (!faulted.faultMet) {
      EXPECT_EQ(faulted.status, 0) << what;
      return false;
    }
    judge(faulted);
    EXPECT_EQ(cleanRun(), 0) << what;
    expectAllDone(removeBackups[0] == 'N', what + ", after the rerun");
    return !HasFailure();
  }

  // The run file holds a copy back's record (not an empty slot).
  bool recordPending() const { return testing::recordPending(bbs_); }

  std::vector<std::string> lists() const {
    std::vector<std::string> out;
    for (int a = 1; a <= kAreas; ++a) out.push_back(bbs_.read(listOf(a)));
    return out;
  }

  // After a run that a break ended: each list is as it was before that run or holds its whole
  // new text, never a copy back cut off.
  void expectNoListCutOff(const std::vector<std::string>& before, const std::string& what) const {
    for (int a = 1; a <= kAreas; ++a) {
      const std::string list = bbs_.read(listOf(a));
      EXPECT_TRUE(list == before[a - 1] || list == newList(a))
          << what << ": area " << a << "'s list was left cut off";
    }
  }

  // Every list, every work file and the run file, as they stand (nothing: not there).
  using BbsFiles = std::map<std::string, std::optional<std::string>>;
  BbsFiles files() const {
    BbsFiles out;
    std::vector<std::string> names = {kRunFileName};
    for (int a = 1; a <= kAreas; ++a) {
      names.push_back(listOf(a));
      names.push_back(workOf(a));
    }
    for (const std::string& name : names) {
      out[name] = bbs_.exists(name) ? std::optional<std::string>(bbs_.read(name)) : std::nullopt;
    }
    return out;
  }
  void restore(const BbsFiles& saved) const {
    for (const auto& [name, bytes] : saved) {
      if (bytes) {
        bbs_.write(name, *bytes);
      } else {
        std::filesystem::remove(bbs_.path() / name);
      }
    }
  }
  // A kill at each call in turn that leaves a copy back's record on the disk, each followed by
  // `then` (given the call); how many there were.
  int forEachKillLeavingARecord(const std::function<void(int call)>& then) {
    int kills = 0;
    for (int call = 1; !HasFailure(); ++call) {
      resetBbs("N");
      if (!run(killAt(call)).faultMet) break;
      if (!recordPending()) continue;
      ++kills;
      then(call);
    }
    return kills;
  }
  // The kills that leave a record: the first and the last of each stretch that leaves the
  // same record, and every one that leaves a list neither old nor new.
  std::vector<int> crashPointsLeavingARecord(const char* removeBackups) const {
    const auto aListIsTorn = [this] {
      for (int a = 1; a <= kAreas; ++a) {
        const std::string list = bbs_.read(listOf(a));
        if (list != oldList(a) && list != newList(a)) return true;
      }
      return false;
    };
    std::vector<int> crashPoints;
    std::string recordBefore;
    for (int crashAt = 1;; ++crashAt) {
      resetBbs(removeBackups);
      const bool met = run(killAt(crashAt)).faultMet;
      const std::string record = met && recordPending() ? bbs_.read(kRunFileName) : "";
      if (record != recordBefore && !recordBefore.empty() && crashPoints.back() != crashAt - 1) {
        crashPoints.push_back(crashAt - 1);
      }
      if (!record.empty() && (record != recordBefore || aListIsTorn())) {
        crashPoints.push_back(crashAt);
      }
      recordBefore = record;
      if (!met) return crashPoints;
    }
  }
  // What another program, the BBS, adds to a list.
  void upload(int area, const std::string& line) const {
    bbs_.write(listOf(area), bbs_.read(listOf(area)) + line);
  }

  BbsFolder bbs_;
  testing::TempFolder outside_;
};

constexpr const char* kUpload = "UPLOAD.ZIP    1234 12-26-26 Sent while no run was working\r\n";

// The fates of the files with unsynced changes, the i-th one given by the i-th base-3 digit.
std::vector<platform::Survival> fates(int combination, int files) {
  std::vector<platform::Survival> out;
  for (int i = 0; i < files; ++i, combination /= 3) {
    out.push_back(static_cast<platform::Survival>(combination % 3));
  }
  return out;
}

// Every combination of fates for that many files, or (kEveryCombination off) all lost, all
// kept and all torn.
std::vector<int> combinationsFor(int files) {
  int every = 1;
  int allKept = 0;
  for (int i = 0; i < files; ++i) {
    allKept += every;
    every *= 3;
  }
  if (!kEveryCombination)
    return files == 0 ? std::vector<int>{0} : std::vector<int>{0, allKept, 2 * allKept};
  std::vector<int> out(static_cast<std::size_t>(every));
  for (int i = 0; i < every; ++i) out[static_cast<std::size_t>(i)] = i;
  return out;
}

// The loops over every call are cut into slices that ctest runs side by side: slice s of n
// tries calls s + 1, s + 1 + n, s + 1 + 2n and so on, until a call the run no longer makes. A
// slice that tries nothing fails, so that no call goes untried unseen.
constexpr int kSlices = 8;
struct Slice {
  int index = 0;
  int first() const { return index + 1; }
  static int next(int call) { return call + kSlices; }
};
// `tried`: the calls of the slice that met their fault.
void expectTried(int tried, const Slice& slice) {
  EXPECT_GT(tried, 0) << "slice " << slice.index << " of " << kSlices << " tried nothing";
}
std::string sliceName(int slice) { return "Slice" + std::to_string(slice); }
std::string removeName(const char* removeBackups) {
  return std::string("Remove") + (removeBackups[0] == 'y' ? "Yes" : "No");
}

// At every call, every combination of the files with unsynced changes losing them, keeping
// them or torn; with names that last as they are made, and with names that last only once
// their folder is synced.
struct CrashCase {
  bool namesNeedFolderSync;
  const char* removeBackups;
  int slice;
};
class HostCrashes : public HostFaults, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(HostCrashes, ACrashAtEveryCallLeavesEveryListWholeAfterTheRerun) {
  const auto [namesNeedFolderSync, removeBackups, sliceIndex] = GetParam();
  const Slice slice{sliceIndex};
  int crashes = 0;
  for (int call = slice.first(); !HasFailure(); call = Slice::next(call)) {
    // The first crash at this call tells how many files have unsynced changes then.
    int unsyncedFiles = 0;
    bool met = true;
    std::vector<int> combinations = {0};
    for (std::size_t tried = 0; met && tried < combinations.size() && !HasFailure(); ++tried) {
      const int combination = combinations[tried];
      const std::string what = "crash at call " + std::to_string(call) + ", fates " +
                               std::to_string(combination) + ", remove " + removeBackups +
                               (namesNeedFolderSync ? ", names need their folder synced" : "");
      FaultPlan plan;
      plan.namesNeedFolderSync = namesNeedFolderSync;
      plan.crashAt = call;
      plan.survival = fates(combination, unsyncedFiles);
      met = runFaultedThenClean(removeBackups, what, plan, [&](const FaultedRun& run) {
        EXPECT_EQ(run.status, FaultyHost::kCrashedStatus) << what;
        unsyncedFiles = run.unsyncedFiles;
      });
      if (tried == 0) combinations = combinationsFor(unsyncedFiles);
      if (met) ++crashes;
    }
    if (!met) break;
  }
  expectTried(crashes, slice);
}

std::vector<CrashCase> crashCases() {
  std::vector<CrashCase> out;
  for (const bool namesNeedFolderSync : {false, true}) {
    // Under the sanitizers names that need their folder synced add combinations, not paths.
    if (namesNeedFolderSync && !kEveryCombination) continue;
    for (const char* removeBackups : {"y", "N"}) {
      for (int slice = 0; slice < kSlices; ++slice) {
        out.push_back({namesNeedFolderSync, removeBackups, slice});
      }
    }
  }
  return out;
}
INSTANTIATE_TEST_SUITE_P(Slices, HostCrashes, ::testing::ValuesIn(crashCases()),
                         [](const ::testing::TestParamInfo<CrashCase>& row) {
                           return std::string(row.param.namesNeedFolderSync ? "NamesSynced"
                                                                            : "NamesLast") +
                                  removeName(row.param.removeBackups) + sliceName(row.param.slice);
                         });

// A run killed before it needed a record leaves what it made behind, its folder never synced:
// its run file, and a work file it had begun. The next run, started before the file system put
// those names on the disk, finds the files there and takes them over. A power cut during that
// run's copy backs must still find their records and the work files they rely on: that a file
// stood there at the open does not put its name on the disk.
class FilesLeftBehind : public HostFaults,
                        public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(FilesLeftBehind, HoldTheRecordsThroughAPowerCut) {
  int crashes = 0;
  for (int call = 1; !HasFailure(); ++call) {
    const std::string what = "crash at call " + std::to_string(call) + " of the run after, " +
                             std::to_string(GetParam().size()) + " files left";
    // Every change of the run stays as it stands; only the names not synced go.
    FaultPlan plan = killAt(call);
    plan.leftBehind = GetParam();
    plan.namesNeedFolderSync = true;
    const bool met = runFaultedThenClean("y", what, plan, [&](const FaultedRun& run) {
      EXPECT_EQ(run.status, FaultyHost::kCrashedStatus) << what;
    });
    if (!met) break;
    ++crashes;
  }
  EXPECT_GT(crashes, 40);
}
INSTANTIATE_TEST_SUITE_P(Killed, FilesLeftBehind,
                         ::testing::Values(std::vector<std::string>{kRunFileName},
                                           std::vector<std::string>{kRunFileName, workOf(2)}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& row) {
                           return row.param.size() == 1 ? "RunFile" : "RunFileAndWorkFile";
                         });

struct Failure {
  const char* name;
  HostStatus status;
};
const Failure kFailures[] = {
    {"HardwareError", HostStatus::failedWith(failure::kGeneralFailure)},
    {"Interrupted", HostStatus::because(HostOutcome::interrupted, 0)},
    {"DiskFull", HostStatus::failedWith(failure::kDiskWrite)},
    {"AccessDenied", HostStatus::failedWith(failure::kAccessDenied)},
};
struct FailureCase {
  const Failure* fault;
  const char* removeBackups;
};
class HostFailures : public HostFaults, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HostFailures, AFailureAtEveryCallOfEveryKindIsToldAndNeverLosesAList) {
  const auto [fault, removeBackups] = GetParam();
  int failures = 0;
  for (std::size_t kind = 0; kind < platform::kCallKinds && !HasFailure(); ++kind) {
    const auto callKind = static_cast<CallKind>(kind);
    for (int nth = 1; !HasFailure(); ++nth) {
      const std::string what = std::string(fault->name) + " at " +
                               platform::callKindName(callKind) + " call " + std::to_string(nth) +
                               ", remove " + removeBackups;
      FaultPlan plan;
      plan.failKind = callKind;
      plan.failNth = nth;
      plan.failStatus = fault->status;
      const bool met = runFaultedThenClean(removeBackups, what, plan, [&](const FaultedRun& run) {
        // A run that says it did every area did them; one that failed says so with the
        // failure's code, or as a list it could not open.
        const bool failedSync = fault->status.outcome != HostOutcome::interrupted &&
                                (callKind == CallKind::sync || callKind == CallKind::syncFolder);
        if (run.status == 0) {
          // Every sync's failure is a failure: the data may not be on the disk.
          EXPECT_FALSE(failedSync) << what << ": a failed sync passed for success";
          // An empty run file left behind is harmless: the next run takes it over.
          expectAllDone(removeBackups[0] == 'N', what + ", a run that says it is done", false);
        } else if (fault->status.outcome == HostOutcome::interrupted) {
          ADD_FAILURE() << what << ": an interruption ended the run with " << run.status;
        } else {
          EXPECT_TRUE(run.status == fault->status.failure || run.status == 1)
              << what << ": status " << run.status;
        }
      });
      if (!met) break;
      ++failures;
    }
  }
  EXPECT_GT(failures, 40);
}

std::vector<FailureCase> failureCases() {
  std::vector<FailureCase> out;
  for (const Failure& fault : kFailures) {
    // Under the sanitizers a hardware error and an interruption take every path there is.
    if (!kEveryCombination && &fault - kFailures >= 2) break;
    for (const char* removeBackups : {"y", "N"}) out.push_back({&fault, removeBackups});
  }
  return out;
}
INSTANTIATE_TEST_SUITE_P(Kinds, HostFailures, ::testing::ValuesIn(failureCases()),
                         [](const ::testing::TestParamInfo<FailureCase>& row) {
                           return row.param.fault->name + removeName(row.param.removeBackups);
                         });

// A break (Ctrl-C, SIGTERM) that comes while a call is interrupted, at every call in turn:
// one that comes during a copy back waits until the list is whole and its record cleared, and
// the program then ends with the break's status.
class BreaksDuringCalls : public HostFaults,
                          public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(BreaksDuringCalls, ABreakWhileACallIsInterruptedWaitsUntilTheListIsWhole) {
  const auto [removeBackups, sliceIndex] = GetParam();
  const Slice slice{sliceIndex};
  int breaks = 0;
  for (int call = slice.first(); !HasFailure(); call = Slice::next(call)) {
    const std::string what =
        "a break at call " + std::to_string(call) + ", remove " + std::string(removeBackups);
    FaultPlan plan;
    plan.failAt = call;
    plan.failStatus = HostStatus::because(HostOutcome::interrupted, 0);
    plan.breakAtTheFailure = true;
    resetBbs(removeBackups);
    const std::vector<std::string> before = lists();
    const FaultedRun broken = run(plan);
    if (!broken.faultMet) break;
    ++breaks;
    if (broken.status == 0) {
      // The break came after the last list was done, and no output came after it.
      expectAllDone(removeBackups[0] == 'N', what + ", a run that says it is done", false);
    } else {
      EXPECT_EQ(broken.status, 255) << what;
    }
    expectNoListCutOff(before, what);
    EXPECT_FALSE(recordPending()) << what << ": a copy back's record was left";
    EXPECT_EQ(cleanRun(), 0) << what;
    expectAllDone(removeBackups[0] == 'N', what + ", after the rerun");
  }
  expectTried(breaks, slice);
}
INSTANTIATE_TEST_SUITE_P(Slices, BreaksDuringCalls,
                         ::testing::Combine(::testing::Values("y", "N"),
                                            ::testing::Range(0, kSlices)),
                         [](const auto& row) {
                           return removeName(std::get<0>(row.param)) +
                                  sliceName(std::get<1>(row.param));
                         });

// A kill that leaves a copy back cut off (at the start, in the middle and at the end of each
// area's copy back), then every failing call, every interruption (alone and with a break) and
// every crash of the run that recovers it, then a clean run: the recovery never gives the
// record up on an error, never empties the work file that holds the only whole copy, a break
// waits until the list it is copying back is whole, and every list ends up whole.
struct RecoveryFault {
  const char* name;
  FaultPlan (*plan)(int call);
};
FaultPlan failingAt(int call, HostStatus status, bool withABreak = false) {
  FaultPlan plan;
  plan.failAt = call;
  plan.failStatus = status;
  plan.breakAtTheFailure = withABreak;
  return plan;
}
const RecoveryFault kRecoveryFaults[] = {
    {"HardwareError",
     [](int call) { return failingAt(call, HostStatus::failedWith(failure::kGeneralFailure)); }},
    {"Interrupted",
     [](int call) { return failingAt(call, HostStatus::because(HostOutcome::interrupted, 0)); }},
    {"InterruptedWithABreak",
     [](int call) {
       return failingAt(call, HostStatus::because(HostOutcome::interrupted, 0), true);
     }},
    {"Crash",
     [](int call) {
       FaultPlan plan;
       plan.crashAt = call;
       return plan;
     }},
};
// The crash points are sliced, each slice taking every kRecoverySlices-th.
constexpr int kRecoverySlices = 4;
struct RecoveryCase {
  const RecoveryFault* fault;
  const char* removeBackups;
  int slice;
};
class RecoveryFaults : public HostFaults, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryFaults, AFaultInTheRecoveringRunKeepsTheRecordUntilACleanRunFinishesIt) {
  const auto [fault, removeBackups, slice] = GetParam();
  const std::vector<int> crashPoints = crashPointsLeavingARecord(removeBackups);
  ASSERT_GE(crashPoints.size(), 4u);
  int recoveries = 0;
  for (std::size_t point = slice; point < crashPoints.size(); point += kRecoverySlices) {
    const int crashAt = crashPoints[point];
    // The recovery ends with the run file's first sync, which puts the empty slot on the disk;
    // the calls after it are those of any run.
    resetBbs(removeBackups);
    run(killAt(crashAt));
    const int recoveryCalls = run({}).runFileSynced;
    ASSERT_GT(recoveryCalls, 0);
    for (int call = 1; call <= recoveryCalls && !HasFailure(); ++call) {
      const std::string what = std::string(fault->name) + " at call " + std::to_string(call) +
                               " of the run after a crash at call " + std::to_string(crashAt) +
                               ", remove " + removeBackups;
      resetBbs(removeBackups);
      run(killAt(crashAt));
      const std::vector<std::string> afterTheCrash = lists();
      const FaultedRun recovering = run(fault->plan(call));
      if (!recovering.faultMet) break;
      ++recoveries;
      if (fault->plan(call).breakAtTheFailure) {
        EXPECT_EQ(recovering.status, 255) << what;
        expectNoListCutOff(afterTheCrash, what);
      } else if (recovering.status == 0) {
        expectAllDone(removeBackups[0] == 'N', what + ", a run that says it is done", false);
      } else if (recovering.status != FaultyHost::kCrashedStatus) {
        EXPECT_EQ(recovering.status, failure::kGeneralFailure) << what;
      }
      EXPECT_EQ(cleanRun(), 0) << what;
      expectAllDone(removeBackups[0] == 'N', what + ", after a clean run");
    }
  }
  EXPECT_GT(recoveries, 0) << "slice " << slice << " of " << kRecoverySlices << " tried nothing";
}

// At every call in turn of a run, and of a run that finishes a copy back a kill left, the host
// breaks every hold in force, as the kernel breaks a lease at the end of its lease-break time
// (a copy back that outlasted it: a slow disk, a stopped process, a suspended machine), and
// the writer it lets in appends an upload, or writes nothing. A run never ends with status 0
// over a write it may have lost: wherever a hold broke during a copy back it ends with status
// 1 and keeps the record; wherever it ends with status 0, the upload is in a list. Without an
// upload, a clean run then finishes every list.
struct HoldBreakCase {
  bool upload;
  bool recovering;
  int slice;
};
class HoldBreaks : public HostFaults, public ::testing::WithParamInterface<HoldBreakCase> {};

TEST_P(HoldBreaks, AHoldBrokenAtAnyCallNeverEndsARunWithStatusZeroOverAWriteItMayHaveLost) {
  if (!testing::holdGranted(bbs_.path())) GTEST_SKIP() << "this host holds no writer off a list";
  const auto [upload, recovering, sliceIndex] = GetParam();
  const Slice slice{sliceIndex};
  // A run's calls are sliced; so are the pairs of a kill and a call of the run after it.
  const std::vector<int> starts = recovering ? crashPointsLeavingARecord("N") : std::vector{0};
  int pair = 0;
  int broken = 0;
  int stopped = 0;
  for (const int killAt : starts) {
    const auto start = [&] {
      resetBbs("N");
      if (killAt != 0) run(testing::killAt(killAt));
    };
    // A recovery ends with the run file's first sync; the calls after it are those of any run.
    start();
    const FaultedRun clean = run({});
    const int lastCall = killAt != 0 ? clean.runFileSynced + 1 : clean.calls;
    for (int call = recovering ? 1 : slice.first(); call <= lastCall && !HasFailure();
         call = recovering ? call + 1 : Slice::next(call)) {
      if (recovering && pair++ % kRecoverySlices != sliceIndex) continue;
      const std::string what =
          "holds broken at call " + std::to_string(call) + (upload ? ", an upload" : "") +
          (killAt == 0 ? "" : " of the run after a kill at call " + std::to_string(killAt));
      start();
      FaultPlan plan;
      plan.breakHoldsAt = call;
      plan.uploadAtTheBreak = upload;
      const FaultedRun faulted = run(plan);
      if (!faulted.faultMet) continue;  // no hold was in force then
      ++broken;
      if (faulted.status == 0) {
        if (upload) {
          int listsWithIt = 0;
          for (const std::string& list : lists()) {
            if (list.find(testing::kUploadAtTheBreak) != std::string::npos) ++listsWithIt;
          }
          EXPECT_EQ(listsWithIt, 1) << what << ": a run said it was done over a lost upload";
        } else {
          expectAllDone(true, what + ", a run that says it is done", false);
        }
        continue;
      }
      ++stopped;
      EXPECT_EQ(faulted.status, 1) << what;
      EXPECT_TRUE(recordPending()) << what << ": the record was not kept";
      if (upload) continue;
      EXPECT_EQ(cleanRun(), 0) << what;
      expectAllDone(true, what + ", after the rerun");
    }
  }
  expectTried(broken, slice);
  EXPECT_GT(stopped, 0) << "slice " << slice.index << ": no hold broke during a copy back";
}

std::vector<HoldBreakCase> holdBreakCases() {
  std::vector<HoldBreakCase> out;
  for (const bool upload : {false, true}) {
    for (const bool recovering : {false, true}) {
      // Under the sanitizers and on Windows the recovering runs take no path of their own.
      if (recovering && !kEveryCombination) continue;
      for (int slice = 0; slice < (recovering ? kRecoverySlices : kSlices); ++slice) {
        out.push_back({upload, recovering, slice});
      }
    }
  }
  return out;
}
INSTANTIATE_TEST_SUITE_P(Slices, HoldBreaks, ::testing::ValuesIn(holdBreakCases()),
                         [](const ::testing::TestParamInfo<HoldBreakCase>& row) {
                           return std::string(row.param.upload ? "Upload" : "NoUpload") +
                                  (row.param.recovering ? "Recovering" : "") +
                                  sliceName(row.param.slice);
                         });

// Another user swaps an entry of every area for a link of theirs out of the drive between any
// two calls of a run, or of a run that finishes a copy back a kill left: each list, the work
// file's name, or the area's folder. The walk judged one entry and the open gets another,
// unless both go through the folder the walk opened. Nothing outside the drive changes,
// whichever call it comes before, and a run that ends with status 0 leaves every list (where
// the swap moved it) holding its old text or its new one.
struct LinkSwapCase {
  FaultPlan::Swapped swapped;
  bool recovering;
};
class LinkSwaps : public HostFaults, public ::testing::WithParamInterface<LinkSwapCase> {
 protected:
  static constexpr const char* kOutside = "the sysop's password file\r\n";

  // The BBS as a run after a kill at `killAt` (0: none) finds it, with no swap left of an
  // earlier run, and what lies outside the drive.
  void startFrom(int killAt) const {
    for (int a = 1; a <= kAreas; ++a) {
      const std::filesystem::path folder = bbs_.path() / ("c/A" + std::to_string(a));
      if (std::filesystem::is_symlink(folder)) std::filesystem::remove(folder);
      std::filesystem::remove_all(folder.string() + ".KEPT");
      for (const char* name : {"SFFILES.BBS", "KEPT.BBS", "BSFFILES.BBS", "KEPTWORK.BBS"}) {
        std::filesystem::remove(folder / name);
      }
    }
    std::filesystem::remove(bbs_.path() / "swapped-in");
    bbs_.write("outside.txt", kOutside);
    bbs_.write("outside/SFFILES.BBS", kOutside);
    resetBbs("N");
    if (killAt != 0) {
      run(testing::killAt(killAt));
      EXPECT_TRUE(recordPending()) << "the kill at call " << killAt << " left no record";
      return;
    }
    // Last night's work files, kept, but area 1's: the run makes that one anew, and opens each
    // other again to empty it.
    for (int a = 2; a <= kAreas; ++a) bbs_.write(workOf(a), "last night's work file\r\n");
  }

  // The list of `area` where the swap left it.
  std::string realListOf(int area) const {
    const std::string folder = "c/A" + std::to_string(area);
    if (bbs_.exists(folder + ".KEPT/SFFILES.BBS")) return bbs_.read(folder + ".KEPT/SFFILES.BBS");
    if (bbs_.exists(keptOf(area))) return bbs_.read(keptOf(area));
    return bbs_.read(listOf(area));
  }

  bool outsideUnchanged() const {
    int entries = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(bbs_.path() / "outside")) {
      ++entries;
    }
    return entries == 1 && bbs_.read("outside/SFFILES.BBS") == kOutside &&
           bbs_.read("outside.txt") == kOutside;
  }
};

TEST_P(LinkSwaps, AnEntrySwappedForALinkBetweenAnyTwoCallsLeadsNowhereOutside) {
#if defined(_WIN32)
  GTEST_SKIP() << "links of another user's are a POSIX host's";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's needs root to make";
#endif
  const auto [swapped, recovering] = GetParam();
  const std::vector<int> starts = recovering ? crashPointsLeavingARecord("N") : std::vector{0};
  int swaps = 0;
  for (const int killAt : starts) {
    // A recovery ends with the run file's first sync; the calls after it are those of any run.
    int lastCall = std::numeric_limits<int>::max();
    if (killAt != 0) {
      startFrom(killAt);
      lastCall = run({}).runFileSynced + 1;
    }
    for (int call = 1; call <= lastCall && !HasFailure(); ++call) {
      const std::string what =
          "a link swapped in before call " + std::to_string(call) +
          (killAt == 0 ? "" : " of the run after a kill at call " + std::to_string(killAt));
      startFrom(killAt);
      FaultPlan plan;
      plan.swapForLinksAt = call;
      plan.swapped = swapped;
      const FaultedRun swappedRun = run(plan);
      EXPECT_NE(swappedRun.status, FaultyHost::kCrashedStatus) << what;
      EXPECT_TRUE(outsideUnchanged()) << what << ": a file outside the drive was written";
      if (!bbs_.exists("swapped-in")) break;  // the run ended before that call
      ++swaps;
      if (swappedRun.status == 0) {
        for (int a = 1; a <= kAreas; ++a) {
          const std::string list = realListOf(a);
          EXPECT_TRUE(list == oldList(a) || list == newList(a))
              << what << ": area " << a << "'s list is left neither old nor new";
        }
      }
    }
  }
  EXPECT_GT(swaps, 20);
}

const char* nameOf(FaultPlan::Swapped swapped) {
  switch (swapped) {
    case FaultPlan::Swapped::list:
      return "List";
    case FaultPlan::Swapped::workFile:
      return "WorkFile";
    case FaultPlan::Swapped::areaFolder:
      return "AreaFolder";
  }
  return "";
}
INSTANTIATE_TEST_SUITE_P(Swaps, LinkSwaps,
                         ::testing::Values(LinkSwapCase{FaultPlan::Swapped::list, false},
                                           LinkSwapCase{FaultPlan::Swapped::list, true},
                                           LinkSwapCase{FaultPlan::Swapped::workFile, false},
                                           LinkSwapCase{FaultPlan::Swapped::workFile, true},
                                           LinkSwapCase{FaultPlan::Swapped::areaFolder, false},
                                           LinkSwapCase{FaultPlan::Swapped::areaFolder, true}),
                         [](const ::testing::TestParamInfo<LinkSwapCase>& row) {
                           return std::string(nameOf(row.param.swapped)) +
                                  (row.param.recovering ? "Recovering" : "");
                         });

std::vector<RecoveryCase> recoveryCases() {
  std::vector<RecoveryCase> out;
  for (const RecoveryFault& fault : kRecoveryFaults) {
    if (!kEveryCombination && std::string(fault.name) == "Interrupted") continue;
    for (const char* removeBackups : {"y", "N"}) {
      for (int slice = 0; slice < kRecoverySlices; ++slice) {
        out.push_back({&fault, removeBackups, slice});
      }
    }
  }
  return out;
}
INSTANTIATE_TEST_SUITE_P(Faults, RecoveryFaults, ::testing::ValuesIn(recoveryCases()),
                         [](const ::testing::TestParamInfo<RecoveryCase>& row) {
                           return row.param.fault->name + removeName(row.param.removeBackups) +
                                  sliceName(row.param.slice);
                         });

#if !defined(_WIN32)
// A run file that a run as root left holding a record when it was killed, in a tree given to
// the BBS's user since (the work files root's too), a list cut off: his run takes the run file
// over (a copy of his own takes its name) and finishes the copy back. Every failing call,
// interruption and crash of that run keeps the record until a clean run of his finishes it, and
// nothing of the take-over is left behind.
TEST_F(HostFaults, ARunFileTakenOverKeepsItsRecordThroughEveryFault) {
  if (::geteuid() != 0) GTEST_SKIP() << "a run file of root's in another user's tree needs root";
  const char* const removeBackups = "N";
  const std::vector<int> crashPoints = crashPointsLeavingARecord(removeBackups);
  ASSERT_FALSE(crashPoints.empty());
  const auto ownEverything = [&](std::uint32_t user, bool butRootsFiles) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs_.path())) {
      const std::string name = entry.path().filename().string();
      if (butRootsFiles && (name == kRunFileName || name == "BSFFILES.BBS")) continue;
      ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0) << entry.path();
    }
    ASSERT_EQ(::lchown(bbs_.path().c_str(), user, user), 0);
  };
  const auto leaveRootsRecord = [&](int crashAt) {
    ownEverything(0, false);
    std::filesystem::remove(bbs_.path() / "FLBANNER.NEW");
    resetBbs(removeBackups);
    run(killAt(crashAt));
    ASSERT_TRUE(recordPending());
    ownEverything(testing::kSwappingUser, true);
  };
  // Two kills that leave a list cut off: only the record can finish it.
  std::vector<int> cutOff;
  for (const int crashAt : crashPoints) {
    if (cutOff.size() == 2) break;
    resetBbs(removeBackups);
    run(killAt(crashAt));
    for (int a = 1; a <= kAreas; ++a) {
      const std::string list = bbs_.read(listOf(a));
      if (list != oldList(a) && list != newList(a)) {
        cutOff.push_back(crashAt);
        break;
      }
    }
  }
  ASSERT_FALSE(cutOff.empty());
  FaultPlan asTheUser;
  asTheUser.asUser = testing::kSwappingUser;
  int tried = 0;
  for (const int crashAt : cutOff) {
    leaveRootsRecord(crashAt);
    const int calls = run(asTheUser).runFileSynced;
    ASSERT_GT(calls, 0);
    for (const RecoveryFault& fault : kRecoveryFaults) {
      for (int call = 1; call <= calls && !HasFailure(); ++call) {
        const std::string what = std::string(fault.name) + " at call " + std::to_string(call) +
                                 " of the take-over after a kill at call " +
                                 std::to_string(crashAt);
        leaveRootsRecord(crashAt);
        FaultPlan plan = fault.plan(call);
        plan.asUser = testing::kSwappingUser;
        const FaultedRun faulted = run(plan);
        if (!faulted.faultMet) break;
        ++tried;
        if (plan.breakAtTheFailure) {
          EXPECT_EQ(faulted.status, 255) << what;
        } else if (faulted.status != 0 && faulted.status != FaultyHost::kCrashedStatus) {
          EXPECT_EQ(faulted.status, failure::kGeneralFailure) << what;
        }
        EXPECT_EQ(run(asTheUser).status, 0) << what;
        expectAllDone(true, what + ", after a clean run");
        EXPECT_FALSE(bbs_.exists("FLBANNER.NEW")) << what;
      }
    }
  }
  ownEverything(0, false);
  EXPECT_GT(tried, 0);
}
#endif

// A kill in each copy back, then a run on a machine that numbers its disks anew: the record
// does not depend on device numbers, and the copy back is finished.
TEST_F(HostFaults, ACopyBackCutOffIsFinishedOnADiskWithANewDeviceNumber) {
  const int finished = forEachKillLeavingARecord([&](int call) {
    // The rest of the run after the recovery is the same as any run's.
    FaultPlan renumbered;
    renumbered.deviceOffset = 7;
    EXPECT_EQ(run(renumbered).status, 0) << "killed at call " << call;
    expectAllDone(true, "killed at call " + std::to_string(call) + ", a new device number");
  });
  EXPECT_GT(finished, 4);
}

// A kill in each copy back, then the tree copied to another disk, as a sysop restores it: every
// list is another file with the same bytes. The record judges the list by what it holds, and the
// copy back is finished.
TEST_F(HostFaults, ACopyBackCutOffIsFinishedInAListCopiedToAnotherFile) {
  const int finished = forEachKillLeavingARecord([&](int call) {
    for (int a = 1; a <= kAreas; ++a) {
      // Made beside the old one and renamed over it: surely another file.
      bbs_.write(listOf(a) + ".NEW", bbs_.read(listOf(a)));
      std::filesystem::rename(bbs_.path() / (listOf(a) + ".NEW"), bbs_.path() / listOf(a));
    }
    const auto rerun = bbs_.run();
    EXPECT_EQ(rerun.status, 0) << "killed at call " << call << ": " << rerun.standardError;
    expectAllDone(true, "killed at call " + std::to_string(call) + ", the lists copied");
  });
  EXPECT_GT(finished, 4);
}

// A kill just after area 1's list was first written over, its record synced; then one byte of
// the record changed, at each offset of the slot in turn. The slot holds one whole copy of the
// record, the list is not as the copy back found it, so the next run stops before any list is
// touched and keeps every file, with a line naming the list. With the slot as it was, the run
// after finishes every area.
TEST_F(HostFaults, ADamagedRecordAfterAKillAtTheCutStopsTheRunAndKeepsEveryFile) {
  int call = 1;
  for (;; ++call) {
    resetBbs("N");
    ASSERT_TRUE(run(killAt(call)).faultMet) << "no kill came after area 1's list was written";
    if (recordPending() && bbs_.read(listOf(1)) != oldList(1)) break;
  }
  const BbsFiles atTheCut = files();
  const std::string slot = *atTheCut.at(kRunFileName);
  const std::size_t recordLength =
      static_cast<unsigned char>(slot[8]) + 256u * static_cast<unsigned char>(slot[9]);
  const std::size_t slotSize = 2 * (8 + 4 + recordLength + 8);
  ASSERT_LE(slotSize, slot.size());
  // Under the sanitizers and on Windows a run costs many times more: every seventh offset.
  const std::size_t stride = kEveryCombination ? 1 : 7;
  int tried = 0;
  for (std::size_t offset = 0; offset < slotSize; offset += stride) {
    const std::string what = "byte " + std::to_string(offset) + " of the slot changed";
    BbsFiles damaged = atTheCut;
    (*damaged[kRunFileName])[offset] ^= 0x40;
    restore(damaged);
    const auto rerun = bbs_.run();
    ++tried;
    EXPECT_EQ(rerun.status, 1) << what << ": " << rerun.standardError;
    EXPECT_THAT(rerun.standardError, ::testing::HasSubstr("C:\\A1\\sffiles.bbs")) << what;
    EXPECT_THAT(rerun.standardError, ::testing::HasSubstr("Check the list by hand")) << what;
    EXPECT_TRUE(files() == damaged) << what << ": a file was touched";
    if (HasFailure()) break;
  }
  EXPECT_GT(tried, 100);
  restore(atTheCut);
  EXPECT_EQ(cleanRun(), 0);
  expectAllDone(true, "the slot as it was");
}

// A kill at each call after a record is on the disk, then the BBS adds an upload to every list
// (the small journalled one, the big ones copied from their work files, the one written over in
// its header), at the end it finds: the next run tells the upload from what the kill left
// (untouched, cut off anywhere, finished), finishes the copy back with the upload after the new
// text, does every area and ends with status 0: every file line once, the upload once, counted.
TEST_F(HostFaults, AnUploadAfterAKillWithARecordOnTheDiskIsKeptAfterTheNewText) {
  int keptAfterACut = 0;
  const int withRecord = forEachKillLeavingARecord([&](int call) {
    const std::string what = "killed at call " + std::to_string(call);
    for (int a = 1; a <= kAreas; ++a) upload(a, kUpload);
    const auto rerun = bbs_.run();
    EXPECT_EQ(rerun.status, 0) << what << ": " << rerun.standardError;
    EXPECT_EQ(rerun.standardError.find("another program since"), std::string::npos)
        << what << ": " << rerun.standardError;
    for (int a = 1; a <= kAreas; ++a) {
      EXPECT_TRUE(bbs_.read(listOf(a)) ==
                  headerOf(a, linesOf(a) + 1) + fileLines(linesOf(a)) + kUpload)
          << what << ": area " << a;
    }
    EXPECT_FALSE(bbs_.exists(kRunFileName)) << what;
    keptAfterACut +=
        rerun.standardError.find("keeping what another program appended") != std::string::npos;
  });
  EXPECT_GT(withRecord, 4);
  EXPECT_GT(keptAfterACut, 0) << "no kill left a copy back cut off";
}

// The same upload after a kill, then the run that finishes the copy back with the upload kept
// is killed, or crashes (its unsynced changes lost), at each of its calls: after a clean run
// every list holds every file line once and the upload once.
TEST_F(HostFaults, AKillOrACrashWhileAnUploadIsKeptAfterTheNewTextLosesNeither) {
  int crashes = 0;
  // Under the sanitizers and on Windows a run costs many times more: every third call of the
  // recovery, each kill point starting at another, so that the kill points take every call
  // between them.
  const int stride = kEveryCombination ? 1 : 3;
  int firstCall = 1;
  for (const int killAt : crashPointsLeavingARecord("N")) {
    firstCall = firstCall % stride + 1;
    const auto afterTheKill = [&] {
      resetBbs("N");
      run(testing::killAt(killAt));
      for (int a = 1; a <= kAreas; ++a) upload(a, kUpload);
    };
    afterTheKill();
    const int recoveryCalls = run({}).runFileSynced;
    for (int call = firstCall; call <= 2 * recoveryCalls && !HasFailure(); call += stride) {
      const bool crash = call > recoveryCalls;
      const int at = crash ? call - recoveryCalls : call;
      const std::string what = std::string(crash ? "a crash" : "a kill") + " at call " +
                               std::to_string(at) + " of the run after a kill at call " +
                               std::to_string(killAt);
      afterTheKill();
      FaultPlan plan = testing::killAt(at);
      if (crash) {
        plan = {};
        plan.crashAt = at;
      }
      if (!run(plan).faultMet) continue;
      ++crashes;
      EXPECT_EQ(cleanRun(), 0) << what;
      for (int a = 1; a <= kAreas; ++a) {
        EXPECT_TRUE(bbs_.read(listOf(a)) ==
                    headerOf(a, linesOf(a) + 1) + fileLines(linesOf(a)) + kUpload)
            << what << ": area " << a;
      }
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(crashes, 0);
}

#if !defined(_WIN32)
// Another program that appends to the list again each time the recovery is about to hold it
// (between its judging and its writing): the list is judged again, three tries, and then the
// run stops keeping every file; a run once it has stopped finishes the copy back with every
// upload after the new text, each once. (The other program's turn, beforeCall, is a forked
// child's alone.)
TEST_F(HostFaults, AListWrittenAtEveryTryOfTheRecoveryStopsItKeepingEveryFile) {
  int stopped = 0;
  forEachKillLeavingARecord([&](int call) {
    const std::string what = "killed at call " + std::to_string(call);
    const std::filesystem::path folder = bbs_.path();
    FaultPlan plan;
    plan.standardErrorTo = folder / "recovery-lines";
    plan.beforeCall = [folder, appended = 0](int, platform::CallKind kind) mutable {
      if (kind != platform::CallKind::hold || appended == 3) return;
      ++appended;
      for (int a = 1; a <= kAreas; ++a) {
        std::ofstream(folder / listOf(a), std::ios::binary | std::ios::app) << kUpload;
      }
    };
    const FaultedRun recovering = run(plan);
    // Where the record settled with nothing to write, the run's own tries met the writer.
    if (bbs_.read("recovery-lines").find("kept writing the list while its copy back") !=
        std::string::npos) {
      ++stopped;
      EXPECT_EQ(recovering.status, 1) << what;
      EXPECT_TRUE(recordPending()) << what;
    }
    EXPECT_EQ(cleanRun(), 0) << what;
    for (int a = 1; a <= kAreas; ++a) {
      const std::string list = bbs_.read(listOf(a));
      const std::size_t uploads = (list.size() - newList(a).size()) / std::string(kUpload).size();
      EXPECT_TRUE(list == headerOf(a, linesOf(a) + static_cast<int>(uploads)) +
                              fileLines(linesOf(a)) +
                              [&] {
                                std::string all;
                                for (std::size_t i = 0; i < uploads; ++i) all += kUpload;
                                return all;
                              }())
          << what << ": area " << a;
    }
  });
  EXPECT_GT(stopped, 0) << "no kill left a copy back for the recovery to write";
}
#endif

// An upload bigger than a record can keep after a cut-off copy back: the run stops keeping
// every file, with a line, rather than write over it.
TEST_F(HostFaults, AnUploadTooBigForARecordAfterACutOffCopyBackStopsTheRun) {
  const std::string bigUpload(70 * 1024, 'u');
  int stopped = 0;
  forEachKillLeavingARecord([&](int call) {
    const std::string what = "killed at call " + std::to_string(call);
    for (int a = 1; a <= kAreas; ++a) upload(a, bigUpload + "\r\n");
    const std::vector<std::string> before = lists();
    const auto rerun = bbs_.run();
    if (rerun.status == 0) return;  // no list was cut off
    ++stopped;
    EXPECT_EQ(rerun.status, 1) << what;
    EXPECT_THAT(rerun.standardError, ::testing::HasSubstr("more to the list since than a record"))
        << what;
    EXPECT_TRUE(lists() == before) << what << ": a list was written";
    EXPECT_TRUE(recordPending()) << what;
  });
  EXPECT_GT(stopped, 0) << "no kill left a copy back cut off";
}

// A power cut just after area 1's record was cleared without a sync: the record comes back,
// over a list that holds its whole new text, synced. The BBS then adds an upload to that list
// and syncs it (the disk holds what it would had the upload landed before the cut). The record
// is harmless: the list holds the new text and an upload after it, so the record settles
// without a word, and the run does the area again, the upload in it. Without the upload, the
// list is finished and the record settles the same way.
TEST_F(HostFaults, ARecordOutlivingItsClearAndALaterUploadIsHarmless) {
  int outlived = 0;
  for (int call = 1; !HasFailure(); ++call) {
    resetBbs("N");
    FaultPlan plan;
    plan.crashAt = call;  // every unsynced change is lost
    if (!run(plan).faultMet) break;
    if (!recordPending() || bbs_.read(listOf(1)) != newList(1) ||
        bbs_.read(kRunFileName).find("C:\\A1\\sffiles.bbs") == std::string::npos) {
      continue;  // not area 1's record over its finished list
    }
    ++outlived;
    const std::string what = "a power cut at call " + std::to_string(call);
    const BbsFiles afterTheCut = files();
    upload(1, kUpload);
    const auto rerun = bbs_.run();
    EXPECT_EQ(rerun.status, 0) << what << ": " << rerun.standardError;
    EXPECT_EQ(rerun.standardError.find("copy back"), std::string::npos) << rerun.standardError;
    EXPECT_TRUE(bbs_.read(listOf(1)) ==
                headerOf(1, linesOf(1) + 1) + fileLines(linesOf(1)) + kUpload)
        << what;
    restore(afterTheCut);
    const auto quiet = bbs_.run();
    EXPECT_EQ(quiet.status, 0) << what;
    EXPECT_EQ(quiet.standardError.find("copy back"), std::string::npos) << quiet.standardError;
    expectAllDone(true, what + ", no upload");
  }
  EXPECT_GT(outlived, 0) << "no power cut left area 1's record over its finished list";
}

// A kill that leaves a big list cut off with its whole new text written (its old text's tail
// after it), and its work file gone: the list itself, checked against the record, holds the new
// text, and the next run cuts it to size. A list that holds less of it is left as it is, the
// run stopped with a line to check it by hand.
TEST_F(HostFaults, ABigListWhoseWorkFileIsGoneIsCutToSize) {
  int cut = 0;
  forEachKillLeavingARecord([&](int call) {
    for (const int area : {2, 4}) {
      const std::string list = bbs_.read(listOf(area));
      if (list == oldList(area) || list == newList(area)) continue;
      const std::string what =
          "killed at call " + std::to_string(call) + ", area " + std::to_string(area);
      std::filesystem::remove(bbs_.path() / workOf(area));
      const BbsFiles before = files();
      const auto rerun = bbs_.run();
      if (list.rfind(newList(area), 0) == 0) {
        ++cut;
        EXPECT_EQ(rerun.status, 0) << what << ": " << rerun.standardError;
        EXPECT_TRUE(bbs_.read(listOf(area)) == newList(area)) << what;
        EXPECT_FALSE(bbs_.exists(kRunFileName)) << what;
      } else {
        EXPECT_EQ(rerun.status, 1) << what << ": " << rerun.standardError;
        EXPECT_THAT(rerun.standardError, ::testing::HasSubstr("Check the list by hand")) << what;
        EXPECT_TRUE(files() == before) << what;
      }
    }
  });
  EXPECT_GT(cut, 0) << "no kill left a big list cut off after its whole new text";
}

// The same big list, cut off after its whole new text with its work file gone, then a power cut
// at each call of the run that cuts it to size, every unsynced change lost: the cut reaches the
// disk before the record is cleared, so a cut lost with the crash still has its record, and
// the run after cuts it again.
TEST_F(HostFaults, ACutToSizeIsOnTheDiskBeforeItsRecordIsCleared) {
  for (int call = 1;; ++call) {
    resetBbs("N");
    ASSERT_TRUE(run(killAt(call)).faultMet) << "no kill left area 2 cut off after its new text";
    const std::string list = bbs_.read(listOf(2));
    if (recordPending() && list.size() > newList(2).size() && list.rfind(newList(2), 0) == 0) break;
  }
  std::filesystem::remove(bbs_.path() / workOf(2));
  const BbsFiles atTheKill = files();
  int crashes = 0;
  for (int call = 1;; ++call) {
    const std::string what = "a power cut at call " + std::to_string(call);
    restore(atTheKill);
    FaultPlan plan;
    plan.crashAt = call;
    if (!run(plan).faultMet) break;
    ++crashes;
    const bool recordKept = testing::recordPending(bbs_, "C:\\A2\\sffiles.bbs");
    const bool cut = bbs_.read(listOf(2)) == newList(2);
    EXPECT_TRUE(recordKept || cut) << what << ": the record was cleared over a list not cut";
    EXPECT_EQ(cleanRun(), 0) << what;
    for (int a = 1; a <= kAreas; ++a) {
      EXPECT_TRUE(bbs_.read(listOf(a)) == newList(a)) << what << ", area " << a << "'s list";
    }
    // Past the recovery, the run's own copy backs are the other crash loops'.
    if (HasFailure() || (!recordKept && cut)) break;
  }
  EXPECT_GT(crashes, 0);
}

}  // namespace
}  // namespace flbanner
