#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string_view>

#include "support/run_program.h"
#include "support/traced_run.h"

namespace flbanner::testing {
namespace {

// Only the traced calls stop the program (seccomp), so a traced run is barely slower.
std::vector<std::string> strace(const std::string& output, const std::string& calls) {
  return {"strace", "-f", "--seccomp-bpf", "-y", "-o", output, "-e", "trace=" + calls};
}

long numberOf(const std::string& call) {
  static const std::map<std::string, long> kNumbers = {
      {"write", SYS_write},
      {"pwrite64", SYS_pwrite64},
      {"pread64", SYS_pread64},
      {"openat", SYS_openat},
      {"fdatasync", SYS_fdatasync},
      {"copy_file_range", SYS_copy_file_range},
      {"ftruncate", SYS_ftruncate},
      {"unlinkat", SYS_unlinkat},
#ifdef SYS_unlink
      {"unlink", SYS_unlink},
#endif
  };
  const auto found = kNumbers.find(call);
  return found == kNumbers.end() ? -1 : found->second;
}

// In the child: every call numbered `number` stops the process for its tracer before it is
// made (SECCOMP_RET_TRACE); nothing else does.
void stopForTracerAt(long number) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    ::_exit(126);
  }
}

// A sanitizer writes to pipes of its own as it starts (to probe memory): no step of the run.
bool onAPipe(const std::string& line, std::size_t open) {
  return line.substr(open, line.find_first_of(",)", open) - open).find("<pipe:") !=
         std::string::npos;
}

bool onAPipe(pid_t pid, std::uint64_t descriptor) {
  char target[64] = {};
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor);
  return ::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
         std::string_view(target).starts_with("pipe:");
}

// LeakSanitizer cannot work in a traced process.
std::vector<std::string> tracedEnvironment(std::vector<std::string> environment) {
  environment.push_back("ASAN_OPTIONS=detect_leaks=0");
  return environment;
}

}  // namespace

std::string whyNoTrace() {
  static const std::string why = [] {
    if (std::system("strace -V > /dev/null 2>&1") != 0) return "strace is not installed";
    if (std::system("strace -f --seccomp-bpf -o /dev/null -e trace=none true 2> /dev/null") != 0)
      return "strace cannot trace here (ptrace or seccomp is not allowed)";
    return "";
  }();
  return why;
}

std::vector<TracedCall> traceRun(const std::filesystem::path& folder,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment,
                                 const std::string& calls) {
  const std::filesystem::path output =
      std::filesystem::temp_directory_path() / ("flbanner-trace-" + std::to_string(::getpid()));
  const ProgramRun run =
      runFlbanner(folder, arguments, tracedEnvironment(environment), strace(output, calls));
  std::vector<TracedCall> traced;
  std::map<std::string, int> seen;
  std::ifstream trace(output);
  for (std::string line; std::getline(trace, line);) {
    // "1234  name(arguments) = result"; signals, exits and resumed calls are no calls.
    const auto start = line.find_first_not_of(' ', line.find(' '));
    const auto open = line.find('(');
    if (start == std::string::npos || open == std::string::npos || open <= start) continue;
    const std::string name = line.substr(start, open - start);
    if (!std::isalpha(static_cast<unsigned char>(name[0])) || onAPipe(line, open)) continue;
    // A coverage build's counters, which it writes as it exits, are none of the run's files.
    if (line.find(".gcda>") != std::string::npos) continue;
    traced.push_back({name, ++seen[name], line});
  }
  std::filesystem::remove(output);
  if (run.status != 0) traced.clear();
  return traced;
}

// Not strace: a signal it is to inject is lost under --seccomp-bpf, and without that every call
// of the run stops the program (a sanitizer's start makes hundreds). Here only the calls of one
// name stop it: `entering` runs as the chosen one is entered, `made` once it has been made.
static int runTracedAt(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const TracedCall& call,
                       const std::function<void(pid_t)>& entering,
                       const std::function<void(pid_t)>& made, const std::vector<int>& ignored) {
  const long number = numberOf(call.name);
  if (number < 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);  // until the tracer has set its options
    stopForTracerAt(number);
    execInBackground(folder, arguments, tracedEnvironment(environment), ignored);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           PTRACE_O_TRACESECCOMP | PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  int calls = 0;
  int passOn = 0;  // a signal on its way to the program, handed on
  __ptrace_request resume = PTRACE_CONT;
  for (;;) {
    ::ptrace(resume, child, nullptr, passOn);
    passOn = 0;
    resume = PTRACE_CONT;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) || WIFSIGNALED(status)) return exitStatusOf(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      __ptrace_syscall_info info{};
      ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
      if (!onAPipe(child, info.seccomp.args[0]) && ++calls == call.occurrence) {
        if (entering) entering(child);
        if (made) resume = PTRACE_SYSCALL;  // to its return
      }
    } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      made(child);  // the call is made; the next step has not come
    } else if (status >> 16 == 0) {
      passOn = WSTOPSIG(status);
    }
  }
}

int runSignalledAfter(const std::filesystem::path& folder,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment, const TracedCall& call,
                      int signal, const std::vector<int>& ignored) {
  return runTracedAt(
      folder, arguments, environment, call, nullptr,
      [signal](pid_t child) { ::kill(child, signal); }, ignored);
}

int runActingBefore(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment, const TracedCall& call,
                    const std::function<void()>& act) {
  return runTracedAt(folder, arguments, environment, call, [&act](pid_t) { act(); }, nullptr, {});
}

}  // namespace flbanner::testing
