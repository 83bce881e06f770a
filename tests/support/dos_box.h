// Debian's DOSBox, run headless for the emulator tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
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
