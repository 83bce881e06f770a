#include <signal.h>

#include <cerrno>
#include <initializer_list>

#include "platform/breaks.h"

namespace flbanner::platform {
namespace {

// Shared with the signal handler, so plain data only.
volatile sig_atomic_t gBreakNoted = 0;
void (*gWake)() = nullptr;

void noteBreak(int) {
  const int saved = errno;
  gBreakNoted = 1;
  if (gWake != nullptr) gWake();
  errno = saved;
}

// Without SA_RESTART: a break ends a run blocked in an open or a read, which sees EINTR and
// hands the break on (fileWaitInterrupted).
void installBreak(int signal) {
  struct sigaction action {};
  action.sa_handler = noteBreak;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

// A signal ignored at start (nohup's SIGHUP, the SIGINT that a shell ignores for a script's
// background job) stays ignored: that choice is the caller's.
bool ignoredAtStart(int signal) {
  struct sigaction old {};
  return ::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN;
}

}  // namespace

void watchBreakSignals(void (*wake)()) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  gWake = wake;
  for (int signal : {SIGINT, SIGHUP}) {
    if (!ignoredAtStart(signal)) installBreak(signal);
  }
  installBreak(SIGTERM);  // always a break: the way to stop a run cleanly
}

bool breakRequested() { return gBreakNoted != 0; }

void requestBreak() { gBreakNoted = 1; }

}  // namespace flbanner::platform
