// A console on a scripted terminal, bound to the standard channels as the program binds it.
#pragma once

#include <gtest/gtest.h>

#include "console/console.h"
#include "support/no_pending_failure.h"
#include "support/scripted_terminal.h"

namespace flbanner::testing {

class ConsoleFixture : public NoPendingFailure {
 protected:
  void SetUp() override {
    NoPendingFailure::SetUp();
    console_.bindStandardChannels();
  }
  const Screen& screen() const { return console_.screen(); }

  ScriptedTerminal terminal_;
  Console console_{terminal_};
};

}  // namespace flbanner::testing
