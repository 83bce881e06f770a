// The interface to a real display and keyboard. The console keeps the screen model; a terminal
// only shows it and supplies keys. The headless one shows nothing and has no keyboard, so the
// program runs the same with no terminal at all (cron, CI).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/screen.h"

namespace flbanner {

// A key as the PC keyboard gives it: its character code, or 0 and a scan code for keys
// without one (function and cursor keys).
struct KeyPress {
  std::uint8_t character = 0;
  std::uint8_t scanCode = 0;
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

enum class KeyWait { pressed, interrupted, noKeyboard };
// What a key wait is for: a key that answers at once, or the next key of a typed line.
enum class KeyWaitFor { aKey, aTypedLine };

class Terminal {
 public:
  virtual ~Terminal() = default;

  virtual bool hasKeyboard() const = 0;
  // Why there is no keyboard, for the message that ends a run needing one.
  virtual std::string whyNoKeyboard() const { return "no terminal is attached"; }
  // Shows the screen; only what changed since the last call needs to go out.
  virtual void present(Screen& screen) = 0;
  virtual void beep() = 0;
  // Waits for a key; `interrupted` when a break arrives first.
  virtual KeyWait waitForKey(KeyPress& key, KeyWaitFor what) = 0;
  // Between the blocks of a long job: a continue or a resize noted since the last present is
  // answered now (the whole screen drawn again) instead of at the job's end. Quick when there
  // is none; draws nothing else.
  virtual void catchUp(Screen&) {}
  // Waits; may return early when a break arrives.
  virtual void sleep(int milliseconds) = 0;
  // A break (Ctrl-C, or SIGINT, SIGTERM, SIGHUP) has been noted and not yet acted on.
  virtual bool breakRequested() = 0;
  // Leaves the display and keyboard as they were found. Safe to call more than once.
  virtual void restore() = 0;
};

enum class TerminalUse { interactive, unattended };

// The controlling terminal (/dev/tty) when the process has one, whatever standard input and
// output are redirected to; else the headless terminal. An unattended run started outside the
// terminal's foreground gets the headless one; an interactive one waits, stopped, until it is
// brought to the foreground. A run stopped and continued, or resized, gets its modes back and
// its whole screen drawn again; moved to the background it draws nothing until it is back.
// Either way breaks (SIGINT, SIGTERM, SIGHUP; an ignored SIGINT or SIGHUP stays ignored) are
// noted from now on, and interrupt a blocking open or read.
std::unique_ptr<Terminal> openProgramTerminal(TerminalUse use);
std::unique_ptr<Terminal> openHeadlessTerminal();

}  // namespace flbanner
