/*
 * Looks into another process in two ways. The query functions read a fresh snapshot from /proc at
 * each call, so their answer may be out of date as soon as it is returned; a process that is gone
 * yields empty text, which they report as nothing or false. SystemCallHold instead controls the
 * process through ptrace, whose requests work only while it is stopped: attached_ and stopped_
 * record this, and waitForStop() updates them after each resume or interrupt. Both ways fill the
 * same SystemCall, so the poll tests serve either.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/system_calls.h"
#include "support/wait_until.h"

namespace flbanner::testing {
namespace {

bool isPoll(const SystemCall& call) {
#ifdef SYS_poll
  // Some architectures have no poll call, only ppoll, so the number is tested only where it is
  // defined.
  if (call.number == SYS_poll) return true;
#endif
  return call.number == SYS_ppoll;
}

// poll takes milliseconds (negative: no limit), ppoll a timespec (none: no limit).
bool hasTimeLimit(const SystemCall& call) {
  if (call.number == SYS_ppoll) return call.arguments[2] != 0;
  // The limit is an int in a 64-bit register, so only its low half counts: 0xFFFFFFFF is -1, no
  // limit.
  return static_cast<std::int32_t>(call.arguments[2]) >= 0;
}

std::string procText(int pid, const char* file) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool isOpen(const SystemCall& call) {
#ifdef SYS_open
  if (call.number == SYS_open) return true;
#endif
  return call.number == SYS_openat;
}

// Up to `size` bytes at `address` in the memory of the process.
std::string memoryOf(int pid, std::uint64_t address, std::size_t size) {
  const int memory = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
  if (memory < 0) return "";
  std::string bytes(size, '\0');
  // A read that reaches unmapped memory may return fewer bytes than asked for, and a failed one
  // returns -1, which becomes an empty string.
  const ssize_t n = ::pread(memory, bytes.data(), size, static_cast<off_t>(address));
  ::close(memory);
  bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return bytes;
}

// The path an open was given; a name relative to an open folder, joined to that folder's path.
std::string pathOpened(int pid, const SystemCall& call) {
  // openat has the folder's descriptor first and the path second; open starts with the path.
  const std::uint64_t address = call.number == SYS_openat ? call.arguments[1] : call.arguments[0];
  const std::string bytes = memoryOf(pid, address, 4096);
  const std::string name = bytes.substr(0, bytes.find('\0'));
  const bool relativeToFolder = call.number == SYS_openat &&
                                static_cast<int>(call.arguments[0]) != AT_FDCWD &&
                                !name.starts_with('/');
  if (!relativeToFolder) return name;
  return fileOfDescriptor(pid, static_cast<std::uint32_t>(call.arguments[0])) + "/" + name;
}

}  // namespace

bool isPollWithTimeLimit(const SystemCall& call) { return isPoll(call) && hasTimeLimit(call); }

bool isPollWithoutTimeLimit(const SystemCall& call) { return isPoll(call) && !hasTimeLimit(call); }

std::chrono::milliseconds pollTimeLimit(int pid, const SystemCall& call) {
  if (call.number != SYS_ppoll) {
    return std::chrono::milliseconds(static_cast<std::int32_t>(call.arguments[2]));
  }
  timespec limit{};
  const std::string bytes = memoryOf(pid, call.arguments[2], sizeof limit);
  // If the memory cannot be read in full, the limit stays zero.
  if (bytes.size() == sizeof limit) std::memcpy(&limit, bytes.data(), sizeof limit);
  return std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::seconds(limit.tv_sec) + std::chrono::nanoseconds(limit.tv_nsec));
}

bool canInspect(int pid) {
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/syscall").c_str(), O_RDONLY);
  if (fd < 0) return false;
  char byte;
  // Reading a byte is the real test, since the open may succeed where the read is refused.
  const bool readable = ::read(fd, &byte, 1) == 1;
  ::close(fd);
  return readable;
}

// /proc/<pid>/syscall: "running", or the call's number and six arguments in hex (then the
// stack and instruction pointers); -1 when blocked outside a call.
std::optional<SystemCall> blockedCall(int pid) {
  std::istringstream fields(procText(pid, "syscall"));
  SystemCall call;
  // The word "running" fails to parse as a number and so ends here, as does the empty text of a
  // process that is gone.
  if (!(fields >> call.number) || call.number < 0) return std::nullopt;
  for (auto& argument : call.arguments) {
    std::string hex;
    if (!(fields >> hex)) return std::nullopt;
    argument = std::stoull(hex, nullptr, 16);
  }
  return call;
}

bool isOpening(int pid, const std::string& path) {
  const auto call = blockedCall(pid);
  if (!call || !isOpen(*call)) return false;
  return pathOpened(pid, *call).ends_with(path);
}

// /proc/<pid>/stat: "pid (name) state ...", where the name may hold blanks and parentheses.
bool isStopped(int pid) {
  const std::string stat = procText(pid, "stat");
  // The last parenthesis ends the name, whatever the name holds: in "12 (a) b) T 1" the state is
  // two characters after it. A process held by ptrace shows a small t and does not count.
  const auto end = stat.rfind(')');
  return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
}

// /proc/<pid>/status: "SigPnd:" for the thread, "ShdPnd:" for the process, masks in hex.
bool hasPendingSignal(int pid, int signal) {
  std::istringstream lines(procText(pid, "status"));
  // Signal 1 is bit 0 of the mask, so SIGTERM, 15, is bit 14, or 0x4000.
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
    if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
  }
  return false;
}

std::string fileOfDescriptor(int pid, std::uint64_t descriptor) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor), error);
  return error ? "" : target.string();
}

SystemCallHold::SystemCallHold(int pid) : pid_(pid) {
  // Killed, not left stopped, should the test itself die while holding it.
  if (::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    return;
  }
  attached_ = true;
  // PTRACE_SEIZE attaches without stopping the process, so the interrupt has to follow, and its
  // stop must be collected before any other request.
  int status = 0;
  ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
  waitForStop(status);
}

SystemCallHold::~SystemCallHold() { release(); }

bool SystemCallHold::waitForStop(int& status) {
  // WNOHANG keeps waitpid from blocking, so that waitUntil can give up on a process that never
  // stops.
  const bool stopped =
      waitUntil([&] { return ::waitpid(pid_, &status, __WALL | WNOHANG) == pid_; });
  if (stopped && (WIFEXITED(status) || WIFSIGNALED(status))) {
    // The process has ended and been reaped, so release() has nothing left to detach.
    attached_ = false;
    return false;
  }
  stopped_ = stopped;
  return stopped;
}

std::optional<SystemCall> SystemCallHold::runUntilEntering(
    const std::function<bool(const SystemCall&)>& wanted) {
  int passOn = 0;  // a signal on its way to the process, handed on
  while (attached_ && stopped_) {
    if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, passOn) != 0) return std::nullopt;
    // Cleared before the wait, so that if no stop comes release() knows it must interrupt the
    // process first.
    stopped_ = false;
    passOn = 0;
    int status = 0;
    if (!waitForStop(status)) return std::nullopt;
    // PTRACE_O_TRACESYSGOOD adds 0x80 to the stops at system calls, which tells them from a real
    // SIGTRAP.
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return std::nullopt;
      // Each call stops the process twice, on entry and on return; returns are passed over.
      if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
      SystemCall call;
      call.number = static_cast<long>(info.entry.nr);
      for (std::size_t i = 0; i < call.arguments.size(); ++i)
        call.arguments[i] = info.entry.args[i];
      if (wanted(call)) return call;
    } else if (status >> 16 == 0) {
      // A plain signal stop: the signal is delivered with the next resume, or the process would
      // never get it. Ptrace's own event stops have bits above 16 set and carry no signal to hand
      // on.
      passOn = WSTOPSIG(status);
    }
  }
  return std::nullopt;
}

void SystemCallHold::release() {
  if (!attached_) return;
  // A running process cannot be detached, so it is stopped first.
  if (!stopped_) {
    int status = 0;
    ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
    if (!waitForStop(status)) return;
  }
  ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  attached_ = false;
  stopped_ = false;
}

}  // namespace flbanner::testing
