// A console on a scripted terminal, bound to the standard channels as the program binds it.
#pragma once

#include <gtest/gtest.h>

#include "console/console.h"
#include "support/scripted_terminal.h"
#include "textfile/io_failure.h"

namespace flbanner::testing {

class ConsoleFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    takeIoFailure();
    console_.bindStandardChannels();
  }
  void TearDown() override { takeIoFailure(); }
  const Screen& screen() const { return console_.screen(); }

  ScriptedTerminal terminal_;
  Console console_{terminal_};
};

}  // namespace flbanner::testing
