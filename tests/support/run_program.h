// Runs the real flbanner binary in a folder, without a controlling terminal (as cron would).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace flbanner::testing {

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string standardOutput;
  std::string standardError;
};

// Environment entries ("NAME=value") are added to a clean environment holding PATH.
ProgramRun runFlbanner(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {});

// The binary started in the background (no terminal, output discarded), to be signalled.
class RunningProgram {
 public:
  // `ignored`: signals the program starts with ignored, as nohup or a script's background job
  // would start it.
  RunningProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {},
                 const std::vector<int>& ignored = {});
  ~RunningProgram();
  void signal(int number) const;
  // The exit status, or 128 + signal.
  int wait();

 private:
  int pid_ = -1;
  int status_ = -1;
};

}  // namespace flbanner::testing
