// Ctrl-Break on Windows: Ctrl-C and Ctrl-Break at the console, and the console window closed,
// the user logging off or the system shutting down, which count as a hang-up. Windows calls
// the handler on a thread of its own; the program acts on the break where it can stop cleanly,
// as on any host.
#include <windows.h>

#include <atomic>

#include "platform/breaks.h"

namespace flbanner::platform {
namespace {

// Shared with the console control handler, which Windows runs on a thread of its own.
std::atomic<bool> gBreakNoted{false};
void (*gWake)() = nullptr;

void noteBreak() {
  gBreakNoted = true;
  if (gWake != nullptr) gWake();
}

BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      noteBreak();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the process once this returns: it waits here instead, while the program
      // finishes the list being rewritten and exits (within the few seconds Windows allows).
      noteBreak();
      ::Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void watchBreakSignals(void (*wake)()) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  gWake = wake;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

bool breakRequested() { return gBreakNoted; }

void requestBreak() { gBreakNoted = true; }

}  // namespace flbanner::platform
