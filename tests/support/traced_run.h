// The system calls a run makes, in order (strace), and runs that a signal reaches just after a
// chosen one of them (ptrace). A call of the run is an exact moment, whatever the machine's
// speed: the Nth fdatasync comes after the same steps every time.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace flbanner::testing {

struct TracedCall {
  std::string name;    // "fdatasync"
  int occurrence = 0;  // 1 for the run's first call of that name (on a file, not a pipe)
  std::string line;    // as strace shows it, descriptors with their files (-y)
  bool touches(const std::string& file) const { return line.find(file) != std::string::npos; }
};

// The calls by which a run changes files: the moments between them are those at which a test
// cuts the run off.
inline constexpr const char* kFileSteps =
    "write,pwrite64,fdatasync,copy_file_range,ftruncate,unlink";

// Why a traced run cannot be had here (strace missing, or ptrace forbidden); empty when it can.
std::string whyNoTrace();

// The calls named in `calls` ("fdatasync,unlink") that a run makes, in order; empty when the
// run could not be traced.
std::vector<TracedCall> traceRun(const std::filesystem::path& folder,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::string& calls);

// The exit status of a run that `signal` reaches just after the program made `call` (so before
// its next step), or 128 + signal; `ignored` as for RunningProgram.
int runSignalledAfter(const std::filesystem::path& folder,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const TracedCall& call,
                      int signal, const std::vector<int>& ignored = {});

// The exit status of a run that is held as it enters its `call.occurrence`-th call of that name
// (before the call is made) while `act` runs: another program's turn at that exact moment.
int runActingBefore(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const TracedCall& call,
                    const std::function<void()>& act);

}  // namespace flbanner::testing
