// A terminal for tests: keys come from a script, the screen is only kept in the model, and
// beeps, sleeps and presents are counted.
#pragma once

#include <cstdio>
#include <deque>
#include <string>
#include <string_view>

#include "console/terminal.h"
#include "support/trimmed.h"

namespace flbanner::testing {

class ScriptedTerminal : public Terminal {
 public:
  // Plain characters; use pressExtended for keys without a character code.
  void type(std::string_view characters) {
    for (char c : characters) keys_.push_back({static_cast<std::uint8_t>(c), 0});
  }
  void pressExtended(std::uint8_t scanCode) { keys_.push_back({0, scanCode}); }
  // A break arrives when the script has no key left and one more is wanted.
  void breakWhenKeysRunOut() { breakAtEnd_ = true; }
  void setKeyboard(bool present) { keyboard_ = present; }
  void requestBreak() { breakAtEnd_ = breakNoted_ = true; }
  // Forgets the keys still to come, so that a table row's keys are its own: a death test's
  // child reads its copy of the script, and the parent's copy is never used up.
  void clearKeys() { keys_.clear(); }
  // At restore, writes the screen's non-blank rows to standard error, for death tests.
  void printScreenOnRestore() { printOnRestore_ = true; }

  int beeps = 0;
  int sleptMilliseconds = 0;
  int keysRead = 0;
  bool restored = false;
  // The screen as it stood when the last key was asked for.
  Screen screenAtLastKeyWait;

  bool hasKeyboard() const override { return keyboard_; }
  void present(Screen& screen) override {
    screen.markPresented();
    lastScreen_ = &screen;
  }
  void beep() override { ++beeps; }
  KeyWait waitForKey(KeyPress& key, KeyWaitFor) override {
    if (lastScreen_ != nullptr) screenAtLastKeyWait = *lastScreen_;
    if (!keyboard_) return KeyWait::noKeyboard;
    if (keys_.empty()) {
      breakNoted_ = true;
      return breakAtEnd_ ? KeyWait::interrupted : KeyWait::noKeyboard;
    }
    key = keys_.front();
    keys_.pop_front();
    ++keysRead;
    return KeyWait::pressed;
  }
  void sleep(int milliseconds) override { sleptMilliseconds += milliseconds; }
  bool breakRequested() override { return breakAtEnd_ && breakNoted_; }
  void restore() override {
    restored = true;
    if (!printOnRestore_ || lastScreen_ == nullptr) return;
    for (int row = 1; row <= Screen::kRows; ++row) {
      const std::string text = withoutTrailingBlanks(lastScreen_->rowText(row));
      if (!text.empty()) std::fprintf(stderr, "screen row %d: %s\n", row, text.c_str());
    }
  }

 private:
  std::deque<KeyPress> keys_;
  bool keyboard_ = true;
  bool breakAtEnd_ = false;
  bool breakNoted_ = false;
  bool printOnRestore_ = false;
  const Screen* lastScreen_ = nullptr;
};

}  // namespace flbanner::testing
