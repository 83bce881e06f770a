#include <signal.h>

#include <cerrno>
#include <initializer_list>

#include "platform/breaks.h"
#include "platform/signals_posix.h"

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

bool install(int signal, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  return ::sigaction(signal, &action, nullptr) == 0;
}

}  // namespace

bool installUnlessIgnoredAtStart(int signal, void (*handler)(int), int flags) {
  struct sigaction old {};
  if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return false;
  return install(signal, handler, flags);
}

void watchBreakSignals(void (*wake)()) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  gWake = wake;
  // Without SA_RESTART: a break ends a run blocked in an open or a read, which sees EINTR and
  // hands the break on (fileWaitInterrupted).
  for (int signal : {SIGINT, SIGHUP}) installUnlessIgnoredAtStart(signal, noteBreak, 0);
  install(SIGTERM, noteBreak, 0);  // always a break: the way to stop a run cleanly
}

bool breakRequested() { return gBreakNoted != 0; }

void requestBreak() { gBreakNoted = 1; }

}  // namespace flbanner::platform
