// Every call a run makes of its host, made to fail or to stop the machine in turn, through the
// faulty twin of the host: after a rerun with nothing wrong, every list holds its whole new
// text, the faulted run's status told what happened, and nothing outside the BBS changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "areas/copy_back.h"
#include "console/console.h"
#include "dos/dos_files.h"
#include "dos/io_failure.h"
#include "dos/run_file.h"
#include "driver/program.h"
#include "support/faulty_host.h"
#include "support/bbs_folder.h"
#include "support/scripted_terminal.h"

namespace flbanner {
namespace {

using platform::CallKind;
using platform::FaultyHost;
using platform::HostOutcome;
using platform::HostStatus;
using testing::BbsFolder;
using testing::fileLines;
using testing::headerBytes;
using testing::ordinaryArea;

constexpr int kAreas = 4;

// Under the sanitizers a forked run costs many times more; there the loops still try every
// call, with fewer fates and faults: the memory checks need every path, not every combination.
#ifdef FLBANNER_SANITIZED
constexpr bool kEveryCombination = false;
#else
constexpr bool kEveryCombination = true;
#endif
// Area 1's list is small, so that its record holds the whole new text; area 2's is too big
// for that, so that its copy back comes from its work file. Areas 3 and 4 (big) were rewritten
// the night before, so the run writes nothing for them until their new text differs from the
// list: area 3's header lines take as many bytes as the new box, but break elsewhere, so only
// its header is written over (a header cut off halfway would be read as other lines); area 4 has a line ended by a CR alone, which the copy ends with CR LF, so its
// work file gets the lines before it from the list, read again.
int linesOf(int area) {
  static constexpr int kLines[] = {0, 4, 4000, 2500, 2500};
  return kLines[area];
}
// Six header lines old and new, so that a list holds the same text whether a run reached it
// or not, and a rerun over a new list gives it again. Area 2's old list is longer than its new
// text, so that a copy back cut off before the cut leaves old bytes behind; area 1's shorter.
int oldHeaderWidth(int area) { return area == 1 ? 3 : 120; }

std::string listOf(int area) { return "c/A" + std::to_string(area) + "/SFFILES.BBS"; }
std::string workOf(int area) { return "c/A" + std::to_string(area) + "/BSFFILES.BBS"; }
std::string headerOf(int area, int count) {
  return headerBytes("BBS", "Area " + std::to_string(area), area, count);
}
std::string oldList(int area) {
  if (area == 3) {
    const std::size_t size = headerOf(area, linesOf(area)).size();
    std::string header;
    for (int i = 0; i < 5; ++i) header += std::string(10, 'h') + "\r\n";
    return header + std::string(size - header.size() - 2, 'h') + "\r\n" + fileLines(linesOf(area));
  }
  if (area == 4) {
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

struct FaultedRun {
  int status = -1;
  bool faultMet = false;
  int unsyncedFiles = 0;  // at a crash
  int runFileSynced = 0;  // the call that first synced the run file
};

// The child's twin and the pipe it tells the parent through, for the end hook.
FaultyHost* gTwin = nullptr;
int gTellParent = -1;

// Tells the parent whether the fault was met and, at a crash, how many files had unsynced
// changes.
void tell() {
  const int told[3] = {gTwin != nullptr && gTwin->faultMet() ? 1 : 0,
                       gTwin != nullptr ? gTwin->unsyncedFilesAtCrash() : 0,
                       gTwin != nullptr ? gTwin->firstSyncOf(kRunFileName) : 0};
  [[maybe_unused]] const ssize_t written = ::write(gTellParent, told, sizeof told);
}

[[noreturn]] void tellAndEnd(int status) {
  tell();
  std::_Exit(status);
}

// One unattended run in a child process, in the BBS folder, through the twin set up by `plan`.
FaultedRun runThroughTwin(const BbsFolder& bbs, const std::function<void(FaultyHost&)>& plan) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeEnds[0]);
    gTellParent = pipeEnds[1];
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
    if (::chdir(bbs.path().c_str()) != 0) std::_Exit(120);
    static FaultyHost twin(platform::nativeHost());
    twin.onCrash = [] {
      tell();
      std::_Exit(FaultyHost::kCrashedStatus);
    };
    plan(twin);
    gTwin = &twin;
    platform::useHost(&twin);
    dos::DriveTable drives;
    drives.roots['C' - 'A'] = (bbs.path() / "c").string();
    dos::useDriveTable(drives);
    setProgramEndHook(tellAndEnd);
    testing::ScriptedTerminal terminal;
    terminal.setKeyboard(false);
    Console console(terminal);
    console.bindStandardChannels();
    Program("XQJ", console).run();
  }
  ::close(pipeEnds[1]);
  FaultedRun out;
  int told[3] = {0, 0, 0};
  out.faultMet = ::read(pipeEnds[0], told, sizeof told) == sizeof told && told[0] == 1;
  out.unsyncedFiles = told[1];
  out.runFileSynced = told[2];
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return out;
}

class HostFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<AreaRecord> records;
    for (int a = 1; a <= kAreas; ++a) {
      records.push_back(ordinaryArea("Area " + std::to_string(a), "A" + std::to_string(a)));
    }
    bbs_.areas(records);
    outside_.write("outside.txt", "the sysop's own file\r\n");
    ASSERT_LE(newList(1).size(), kJournalledTextLimit);
    ASSERT_GT(newList(2).size(), kJournalledTextLimit);
    ASSERT_GT(newList(3).size(), kJournalledTextLimit);
    ASSERT_GT(newList(4).size(), kJournalledTextLimit);
    ASSERT_NE(oldList(4), newList(4));
  }

  void resetBbs(const char* removeBackups) const {
    bbs_.settings(
        {.headerLines = "6", .lastArea = std::to_string(kAreas), .removeBackups = removeBackups});
    for (int a = 1; a <= kAreas; ++a) {
      bbs_.write(listOf(a), oldList(a));
      std::filesystem::remove(bbs_.path() / workOf(a));
    }
    std::filesystem::remove(bbs_.path() / kRunFileName);
  }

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

  // A run with nothing wrong: the same run through a twin that plans no fault (in a forked
  // child, which is cheaper than starting the binary, and the sanitizers' builds feel it).
  int cleanRun() const {
    return runThroughTwin(bbs_, [](FaultyHost&) {}).status;
  }

  // Runs with the fault, then again without; false once the fault was never met.
  bool runFaultedThenClean(const char* removeBackups, const std::string& what,
                           const std::function<void(FaultyHost&)>& plan,
                           const std::function<void(const FaultedRun&)>& judge) {
    resetBbs(removeBackups);
    const FaultedRun faulted = runThroughTwin(bbs_, plan);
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
  bool recordPending() const {
    return bbs_.exists(kRunFileName) && bbs_.read(kRunFileName).rfind("FLBRUN02", 0) == 0;
  }

  // A kill at the call: every unsynced change stays as it is, as the kernel keeps it.
  static std::function<void(FaultyHost&)> killAt(int call) {
    return [call](FaultyHost& twin) {
      twin.crashAtCall(call, std::vector<platform::Survival>(8, platform::Survival::kept));
    };
  }

  BbsFolder bbs_;
  testing::TempFolder outside_;
};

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

// At every call, every combination of the files with unsynced changes losing them, keeping
// them or torn; with names that last as they are made, and with names that last only once
// their folder is synced.
TEST_F(HostFaults, ACrashAtEveryCallLeavesEveryListWholeAfterTheRerun) {
  for (const bool namesNeedFolderSync : {false, true}) {
    if (namesNeedFolderSync && !kEveryCombination) continue;
    for (const char* removeBackups : {"y", "N"}) {
      int crashes = 0;
      for (int call = 1; !HasFailure(); ++call) {
        // The first crash at this call tells how many files have unsynced changes then.
        int unsyncedFiles = 0;
        bool met = true;
        std::vector<int> combinations = {0};
        for (std::size_t tried = 0; met && tried < combinations.size() && !HasFailure(); ++tried) {
          const int combination = combinations[tried];
          const std::string what = "crash at call " + std::to_string(call) + ", fates " +
                                   std::to_string(combination) + ", remove " + removeBackups +
                                   (namesNeedFolderSync ? ", names need their folder synced" : "");
          met = runFaultedThenClean(
              removeBackups, what,
              [&](FaultyHost& twin) {
                twin.namesNeedFolderSync = namesNeedFolderSync;
                twin.crashAtCall(call, fates(combination, unsyncedFiles));
              },
              [&](const FaultedRun& run) {
                EXPECT_EQ(run.status, FaultyHost::kCrashedStatus) << what;
                unsyncedFiles = run.unsyncedFiles;
              });
          if (tried == 0) combinations = combinationsFor(unsyncedFiles);
          if (met) ++crashes;
        }
        if (!met) break;
      }
      EXPECT_GT(crashes, 40) << "remove " << removeBackups;
    }
  }
}

// A run killed before it needed a record leaves what it made behind, its folder never synced:
// its run file, and a work file it had begun. The next run, started before the file system put
// those names on the disk, finds the files there and takes them over. A power cut during that
// run's copy backs must still find their records and the work files they rely on: that a file
// stood there at the open does not put its name on the disk.
TEST_F(HostFaults, FilesLeftByAKilledRunHoldTheRecordsThroughAPowerCut) {
  const std::vector<std::vector<std::string>> leftBehind = {{kRunFileName},
                                                            {kRunFileName, workOf(2)}};
  for (const std::vector<std::string>& left : leftBehind) {
    int crashes = 0;
    for (int call = 1; !HasFailure(); ++call) {
      const std::string what = "crash at call " + std::to_string(call) + " of the run after, " +
                               std::to_string(left.size()) + " files left";
      const bool met = runFaultedThenClean(
          "y", what,
          [&](FaultyHost& twin) {
            twin.namesNeedFolderSync = true;
            for (const std::string& name : left) {
              platform::OpenRequest request;
              request.access = platform::OpenRequest::Access::write;
              request.create = true;
              request.exclusive = true;
              platform::FileHandle file;
              std::size_t put = 0;
              if (!twin.open(name, request, file).ok() ||
                  !twin.write(file, reinterpret_cast<const std::uint8_t*>("x"), 1, put).ok() ||
                  !twin.close(file).ok()) {
                std::_Exit(121);
              }
            }
            // Every change of the run stays as it stands; only the names not synced go.
            twin.crashAtCall(twin.calls() + call,
                             std::vector<platform::Survival>(16, platform::Survival::kept));
          },
          [&](const FaultedRun& run) {
            EXPECT_EQ(run.status, FaultyHost::kCrashedStatus) << what;
          });
      if (!met) break;
      ++crashes;
    }
    EXPECT_GT(crashes, 40);
  }
}

TEST_F(HostFaults, AFailureAtEveryCallOfEveryKindIsToldAndNeverLosesAList) {
  struct Fault {
    const char* name;
    HostStatus status;
  };
  const Fault faults[] = {
      {"hardware error", HostStatus::failedWith(failure::kGeneralFailure)},
      {"interrupted", HostStatus::because(HostOutcome::interrupted, 0)},
      {"disk full", HostStatus::failedWith(failure::kDiskWrite)},
      {"access denied", HostStatus::failedWith(failure::kAccessDenied)},
  };
  for (const char* removeBackups : {"y", "N"}) {
    for (const Fault& fault : faults) {
      if (!kEveryCombination && &fault - faults >= 2) break;
      for (std::size_t kind = 0; kind < platform::kCallKinds && !HasFailure(); ++kind) {
        const auto callKind = static_cast<CallKind>(kind);
        for (int nth = 1; !HasFailure(); ++nth) {
          const std::string what = std::string(fault.name) + " at " +
                                   platform::callKindName(callKind) + " call " +
                                   std::to_string(nth) + ", remove " + removeBackups;
          const bool met = runFaultedThenClean(
              removeBackups, what,
              [&](FaultyHost& twin) { twin.failCall(callKind, nth, fault.status); },
              [&](const FaultedRun& run) {
                // A run that says it did every area did them; one that failed says so with
                // the failure's code, or as a list it could not open.
                const bool failedSync =
                    fault.status.outcome != HostOutcome::interrupted &&
                    (callKind == CallKind::sync || callKind == CallKind::syncFolder);
                if (run.status == 0) {
                  // Every sync's failure is a failure: the data may not be on the disk.
                  EXPECT_FALSE(failedSync) << what << ": a failed sync passed for success";
                  // An empty run file left behind is harmless: the next run takes it over.
                  expectAllDone(removeBackups[0] == 'N', what + ", a run that says it is done",
                                false);
                } else if (fault.status.outcome == HostOutcome::interrupted) {
                  ADD_FAILURE() << what << ": an interruption ended the run with " << run.status;
                } else {
                  EXPECT_TRUE(run.status == fault.status.failure || run.status == 1)
                      << what << ": status " << run.status;
                }
              });
          if (!met) break;
        }
      }
    }
  }
}

}  // namespace
}  // namespace flbanner

namespace flbanner {
namespace {

// A kill that leaves a copy back cut off (at the start, in the middle and at the end of each
// area's copy back), then every failing call, every interruption and every crash of the run
// that recovers it, then a clean run: the recovery never gives the record up on an error, never
// empties the work file that holds the only whole copy, and every list ends up whole.
TEST_F(HostFaults, AFaultInTheRecoveringRunKeepsTheRecordUntilACleanRunFinishesIt) {
  struct Fault {
    const char* name;
    std::function<void(FaultyHost&, int)> plan;
  };
  const Fault faults[] = {
      {"hardware error",
       [](FaultyHost& twin, int call) {
         twin.failAtCall(call, HostStatus::failedWith(failure::kGeneralFailure));
       }},
      {"interrupted",
       [](FaultyHost& twin, int call) {
         twin.failAtCall(call, HostStatus::because(HostOutcome::interrupted, 0));
       }},
      {"crash", [](FaultyHost& twin, int call) { twin.crashAtCall(call); }},
  };
  int recoveries = 0;
  for (const char* removeBackups : {"y", "N"}) {
    // The kills that leave a record: the first and the last of each stretch that leaves the
    // same record, and every one that leaves a list neither old nor new.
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
      const bool met = runThroughTwin(bbs_, killAt(crashAt)).faultMet;
      const std::string record = met && recordPending() ? bbs_.read(kRunFileName) : "";
      if (record != recordBefore && !recordBefore.empty() && crashPoints.back() != crashAt - 1) {
        crashPoints.push_back(crashAt - 1);
      }
      if (!record.empty() && (record != recordBefore || aListIsTorn())) {
        crashPoints.push_back(crashAt);
      }
      recordBefore = record;
      if (!met) break;
    }
    ASSERT_GE(crashPoints.size(), 4u) << "remove " << removeBackups;

    for (const int crashAt : crashPoints) {
      // The recovery ends with the run file's first sync, which puts the empty slot on the disk;
      // the calls after it are those of any run.
      resetBbs(removeBackups);
      runThroughTwin(bbs_, killAt(crashAt));
      const int recoveryCalls = runThroughTwin(bbs_, [](FaultyHost&) {}).runFileSynced;
      ASSERT_GT(recoveryCalls, 0);
      for (const Fault& fault : faults) {
        if (!kEveryCombination && std::string(fault.name) == "interrupted") continue;
        for (int call = 1; call <= recoveryCalls && !HasFailure(); ++call) {
          const std::string what = std::string(fault.name) + " at call " + std::to_string(call) +
                                   " of the run after a crash at call " + std::to_string(crashAt) +
                                   ", remove " + removeBackups;
          resetBbs(removeBackups);
          runThroughTwin(bbs_, killAt(crashAt));
          const FaultedRun recovering =
              runThroughTwin(bbs_, [&](FaultyHost& twin) { fault.plan(twin, call); });
          if (!recovering.faultMet) break;
          ++recoveries;
          if (recovering.status == 0) {
            expectAllDone(removeBackups[0] == 'N', what + ", a run that says it is done", false);
          } else if (recovering.status != FaultyHost::kCrashedStatus) {
            EXPECT_EQ(recovering.status, failure::kGeneralFailure) << what;
          }
          EXPECT_EQ(cleanRun(), 0) << what;
          expectAllDone(removeBackups[0] == 'N', what + ", after a clean run");
        }
      }
    }
  }
  EXPECT_GT(recoveries, 100);
}

}  // namespace
}  // namespace flbanner

namespace flbanner {
namespace {

// A kill in each copy back, then a run on a machine that numbers its disks anew: the record
// does not depend on device numbers, and the copy back is finished.
TEST_F(HostFaults, ACopyBackCutOffIsFinishedOnADiskWithANewDeviceNumber) {
  int finished = 0;
  for (int call = 1; !HasFailure(); ++call) {
    resetBbs("N");
    if (!runThroughTwin(bbs_, killAt(call)).faultMet) break;
    if (!recordPending()) continue;
    // The rest of the run after the recovery is the same as any run's.
    EXPECT_EQ(runThroughTwin(bbs_, [](FaultyHost& twin) { twin.deviceOffset = 7; }).status, 0)
        << "killed at call " << call;
    expectAllDone(true, "killed at call " + std::to_string(call) + ", a new device number");
    ++finished;
  }
  EXPECT_GT(finished, 4);
}

}  // namespace
}  // namespace flbanner
