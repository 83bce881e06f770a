// Debian's DOSBox, run headless for the emulator tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace flbanner::testing {

bool dosBoxInstalled();

// Runs DOSBox in `work` with drive C: at `driveC` and these commands, then exits; false when it
// could not run (its log is in work/dosbox.log). It is waited for, with a wide limit for a
// stuck emulator.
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
