// Ctrl-Break on this machine: Ctrl-C at the terminal, SIGINT, SIGTERM and SIGHUP from outside
// (SIGINT and SIGHUP only where they were not ignored when the program started), and a
// terminal that goes away.
//
// A break is noted when it comes and acted on where the program can stop cleanly: at the next
// key wait or output of the console, and in a file wait (an open or a read that blocks: a
// FIFO, a hung network mount) that the break cut short, unless a BreaksHeldOff is alive (the
// copy back, which must finish).
#pragma once

namespace flbanner::platform {

// Whoever ends the program on a break (the console, which puts the terminal back first).
class BreakHandler {
 public:
  virtual void actOnBreak() = 0;

 protected:
  ~BreakHandler() = default;
};

// Installs the break signals once. `wake`, async-signal-safe, is called from the handler so
// that a wait for keys sees the break at once; it may be nullptr.
void watchBreakSignals(void (*wake)());
bool breakRequested();
// A break from inside the program (the terminal went away: a hang-up).
void requestBreak();

// The handler a file wait hands a break to (nullptr: none, the wait goes on).
void setBreakHandler(BreakHandler* handler);
// A file wait was cut short by a signal: a pending break is handed to the handler now.
void fileWaitInterrupted();

class BreaksHeldOff {
 public:
  BreaksHeldOff();
  ~BreaksHeldOff();
  BreaksHeldOff(const BreaksHeldOff&) = delete;
  BreaksHeldOff& operator=(const BreaksHeldOff&) = delete;
};

}  // namespace flbanner::platform
