// Debian's DOSBox, run headless for the emulator tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace flbanner::testing {

bool dosBoxInstalled();
bool nasmInstalled();
// Assembles `source`, a DOS program of the emulator tests whose %include files stand beside it,
// with nasm into the .COM file `program`, with these definitions ("LINES=300", nasm's -D);
// false when nasm fails.
bool assembleDosProgram(const std::filesystem::path& source, const std::filesystem::path& program,
                        const std::vector<std::string>& definitions = {});
// CI=true in the environment: a test that cannot reach DOSBox fails instead of skipping.
bool underCi();

// Runs DOSBox in `work` with drive C: at `driveC` and these commands, then exits; false when it
// could not run or did not finish (its log is in work/dosbox.log). It is waited for, with a
// wide limit for a stuck emulator.
bool runDosBox(const std::filesystem::path& work, const std::filesystem::path& driveC,
               const std::vector<std::string>& commands);

// One call of the probe (emulator/data/probe.asm) on a DOS name: '@' opens it and reads it, '+'
// creates it, '-' erases it.
struct DosProbe {
  char kind;
  std::string name;
};

// Runs the probes in turn in DOSBox, with drive C: at `driveC` (the probe is put there, and its
// answers in C:\OUT), after `first` (mounts, a change of folder). Gives each probe's answer:
// what the open read, "+" or "-", or "!" and the DOS error code in hex; nothing, with `why`
// said, when DOSBox did not answer them all. An answer is one line: the files read must hold
// no line end.
std::optional<std::vector<std::string>> runProbes(const std::filesystem::path& work,
                                                  const std::filesystem::path& driveC,
                                                  const std::vector<std::string>& first,
                                                  const std::vector<DosProbe>& probes,
                                                  std::string& why);
// The DOS code of an answer: 0 for a name that opened, was made or was erased.
int probeCode(const std::string& answer);
// Every file and folder below `root`, by its path from there, each file with its bytes, but
// what runProbes put in the emulator's drive C: (found at `driveC`, a path from `root`: "" or
// "c/") and the emulator's own files: what a probe run and its twin must leave alike.
std::set<std::string> probedTree(const std::filesystem::path& root, const std::string& driveC);

// The same emulator run, started in the background, for a test that works beside it.
class RunningDosBox {
 public:
  RunningDosBox(const std::filesystem::path& work, const std::filesystem::path& driveC,
                const std::vector<std::string>& commands);
  ~RunningDosBox();  // a run still going is ended
  RunningDosBox(const RunningDosBox&) = delete;
  RunningDosBox& operator=(const RunningDosBox&) = delete;
  // Whether the emulator has exited; does not wait.
  bool exited();
  // Waits for it to exit (the wide limit holds); true when it ran every command.
  bool wait();

 private:
  std::filesystem::path driveC_;
  int pid_ = -1;
  int status_ = -1;
};

}  // namespace flbanner::testing

// Ends the test when `present` is false: a failure under CI (a differential test must not pass
// by not running), a skip that says why anywhere else.
#define FLBANNER_NEED(present, why)                        \
  do {                                                     \
    if (!(present)) {                                      \
      if (::flbanner::testing::underCi()) FAIL() << (why); \
      GTEST_SKIP() << (why);                               \
    }                                                      \
  } while (false)

#define FLBANNER_NEED_DOSBOX()                          \
  FLBANNER_NEED(::flbanner::testing::dosBoxInstalled(), \
                "dosbox is not installed (scripts/install-deps)")
#define FLBANNER_NEED_NASM()                          \
  FLBANNER_NEED(::flbanner::testing::nasmInstalled(), \
                "nasm is not installed (scripts/install-deps)")
