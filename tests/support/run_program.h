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

// A run still going after this long (a fault of the program or of a test) ends by SIGALRM,
// status 128 + SIGALRM, instead of holding up the suite. A run takes well under a second.
inline constexpr unsigned kHangSeconds = 10;

// Environment entries ("NAME=value") are added to a clean environment holding PATH.
// `wrapper`: a command that runs the binary, with its arguments (strace ...).
ProgramRun runFlbanner(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {},
                       const std::vector<std::string>& wrapper = {});

// Sets a variable of this process's environment, which the processes it starts inherit.
void setTestEnvironment(const std::string& name, const std::string& value);

// The sample BBS maker writes its BBS to `folder`; its exit status.
int makeSampleBbs(const std::filesystem::path& folder);

// The binary started in the background (no terminal, output discarded), to be signalled.
class RunningProgram {
 public:
  // `ignored`: signals the program starts with ignored, as nohup or a script's background job
  // would start it.
  RunningProgram(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {},
                 const std::vector<int>& ignored = {});
  ~RunningProgram();
  int pid() const { return pid_; }
  void signal(int number) const;
  // The exit status, or 128 + signal.
  int wait();

 private:
  int pid_ = -1;
  int status_ = -1;
  void* process_ = nullptr;  // Windows: the process's handle
};

// In a child just forked: what RunningProgram's child does, then the binary. Never returns.
[[noreturn]] void execInBackground(const std::filesystem::path& folder,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment,
                                   const std::vector<int>& ignored);

// The exit status that waitpid's `status` tells of, or 128 + signal.
int exitStatusOf(int status);

}  // namespace flbanner::testing
