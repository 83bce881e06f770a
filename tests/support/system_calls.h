// The program at its system calls, for tests that must act at an exact step of a run whatever
// the machine's speed: the call a process is blocked in (read from /proc), and a process held
// by ptrace as it enters a chosen call.
//
// Both need ptrace access to the process: a child of the test always has it; a process started
// elsewhere (in a tmux pane) needs root or kernel.yama.ptrace_scope 0.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace flbanner::testing {

struct SystemCall {
  long number = -1;  // SYS_openat, ...
  std::array<std::uint64_t, 6> arguments{};
};

// poll or ppoll, as a key wait blocks: with a time limit (the wait for the rest of an escape
// sequence), or without one (a wait for the next key).
bool isPollWithTimeLimit(const SystemCall& call);
bool isPollWithoutTimeLimit(const SystemCall& call);
// The time limit of such a poll that `pid` makes.
std::chrono::milliseconds pollTimeLimit(int pid, const SystemCall& call);

// True when this test may look into the process (see above).
bool canInspect(int pid);
// The call `pid` sleeps in; nullopt while it runs, outside a call, or once it is gone.
std::optional<SystemCall> blockedCall(int pid);
// Blocked in an open of a path that ends with `path` (a FIFO without a writer: an open that
// cannot go on by itself).
bool isOpening(int pid, const std::string& path);
// Stopped by a signal (SIGSTOP, SIGTSTP), as ps shows "T".
bool isStopped(int pid);
// `signal` is on its way to the process, not yet handled (a held process keeps it so).
bool hasPendingSignal(int pid, int signal);
// The file an open descriptor of the process stands for, as /proc shows it ("/dev/pts/3").
std::string fileOfDescriptor(int pid, std::uint64_t descriptor);

// Attached by ptrace, the process is held; it goes on when the hold ends.
class SystemCallHold {
 public:
  // Attaches to `pid` and stops it wherever it is.
  explicit SystemCallHold(int pid);
  ~SystemCallHold();
  SystemCallHold(const SystemCallHold&) = delete;
  SystemCallHold& operator=(const SystemCallHold&) = delete;

  bool attached() const { return attached_; }
  // Lets the process run until it enters a call that `wanted` accepts, and holds it there, the
  // call not yet made. Nothing when the process ended first or no such call came by the event
  // deadline.
  std::optional<SystemCall> runUntilEntering(const std::function<bool(const SystemCall&)>& wanted);
  // Detaches: the process goes on (into the call it was held at).
  void release();

 private:
  bool waitForStop(int& status);
  int pid_;
  bool attached_ = false;
  bool stopped_ = false;
};

}  // namespace flbanner::testing
