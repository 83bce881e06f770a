/*
 * Feeds keys to a scripted terminal and checks what the console makes of them. Keys queued by type
 * and pressExtended wait until getKey, readKeyboardLine or standardInput takes them, so one test
 * can queue several reads ahead. Echo is checked against the screen picture. The line read last
 * also matters, because the recall keys copy from it. Cases that end the process run inside
 * EXPECT_EXIT, which leaves the other tests running.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "dos/io_failure.h"
#include "support/console_fixture.h"
#include "support/screen_picture.h"

namespace flbanner {
namespace {

using testing::rowText;

class ConsoleTest : public testing::ConsoleFixture {};

TEST_F(ConsoleTest, KeysWithoutACharacterCodeGiveZeroThenTheScanCode) {
  terminal_.type("a");
  terminal_.pressExtended(59);
  terminal_.type("b");
  EXPECT_EQ(console_.getKey(), 'a');
  EXPECT_EQ(console_.getKey(), 0);
  EXPECT_EQ(console_.getKey(), 59);
  EXPECT_EQ(console_.getKey(), 'b');
}

TEST_F(ConsoleTest, TypedLinesAreEditedAndEchoed) {
  struct Case {
    const char* what;
    std::string keys;  // ends with Enter
    std::string line;
    std::string echo;
  };
  const Case cases[] = {
      {"plain", "abc\r", "abc", "abc"},
      {"backspace and ctrl-s", "abcd\b\x13x\r", "abx", "abx"},
      {"esc and ctrl-a erase all", "abc\033de\001f\r", "f", "f"},
      {"backspace on nothing", "\b\bz\r", "z", "z"},
      {"control keys ignored", "a\x02\x1a\tb\r", "ab", "ab"},
      {"high bytes kept", "\x82t\xE9\r", "\x82t\xE9", "\x82t\xE9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows are counted from 1, and without a fresh screen the second case would no longer echo on
    // row 1.
    console_.clearScreen();
    terminal_.type(c.keys);
    EXPECT_EQ(console_.readKeyboardLine(), c.line + "\r\n");
    EXPECT_EQ(rowText(screen(), 1), c.echo);
    EXPECT_EQ(screen().cursorRow(), 2);
    EXPECT_EQ(screen().cursorColumn(), 1);
  }
}

// An answer longer than the row wraps; erasing back across the wrap keeps the screen equal to
// the answer.
TEST_F(ConsoleTest, ErasingAcrossAWrappedAnswerKeepsTheScreenEqualToIt) {
  console_.clearScreen();
  // From column 46, 35 letters fill row 21 up to column 80, so "bc" falls on row 22. Three
  // backspaces take c, b and the last a, and Z lands in column 80.
  console_.moveCursor(46, 21);
  terminal_.type(std::string(35, 'a') + "bc" + "\b\b\bZ\r");  // "bc" on row 22, then back onto 21
  EXPECT_EQ(console_.readKeyboardLine(), std::string(34, 'a') + "Z\r\n");
  EXPECT_EQ(rowText(screen(), 21), std::string(45, ' ') + std::string(34, 'a') + "Z");
  EXPECT_EQ(rowText(screen(), 22), "");
}

TEST_F(ConsoleTest, CtrlDAndCtrlFRecallFromThePreviousLine) {
  terminal_.type("Brackwater\r");
  console_.readKeyboardLine();
  terminal_.type("\x04\x04\r");  // Ctrl-D: one character
  EXPECT_EQ(console_.readKeyboardLine(), "Br\r\n");
  terminal_.type("\x06\r");  // Ctrl-F: all that is left of "Br"
  EXPECT_EQ(console_.readKeyboardLine(), "Br\r\n");
  // Recall goes on from the position reached: X stands in place of B, so Ctrl-F adds only the "r"
  // of "Br".
  terminal_.type("X\x06\r");
  EXPECT_EQ(console_.readKeyboardLine(), "Xr\r\n");
}

// Code 72 is also the letter H, so dropping just the leading zero would give "aHb".
TEST_F(ConsoleTest, FunctionKeysAreIgnoredInTypedLines) {
  terminal_.type("a");
  terminal_.pressExtended(72);
  terminal_.type("b\r");
  EXPECT_EQ(console_.readKeyboardLine(), "ab\r\n");
  terminal_.type("c");
  EXPECT_EQ(console_.getKey(), 'c');  // no scan code left pending
}

TEST_F(ConsoleTest, ATypedLineHoldsAt126Characters) {
  // The last four of the 130 are dropped, not queued behind the line, so one backspace leaves 125.
  terminal_.type(std::string(130, 'x') + "\b\r");
  EXPECT_EQ(console_.readKeyboardLine(), std::string(125, 'x') + "\r\n");
}

TEST_F(ConsoleTest, StandardInputReadsTypedLines) {
  terminal_.type("\r   \r 42 rest\rname\r");
  EXPECT_EQ(console_.standardInput().readInteger(), 42);  // blank lines are passed over
  console_.standardInput().skipLine();
  EXPECT_EQ(console_.standardInput().readString(), Text("name"));
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(ConsoleTest, ABreakEndsWithCaretCAndStatus255) {
  EXPECT_EXIT(
      {
        terminal_.breakWhenKeysRunOut();
        console_.getKey();
      },
      ::testing::ExitedWithCode(255), "");
}

TEST_F(ConsoleTest, ABreakIsActedOnAtTheNextOutputWithCaretC) {
  terminal_.printScreenOnRestore();
  EXPECT_EXIT(
      {
        console_.clearScreen();
        console_.write("abc");
        terminal_.requestBreak();
        console_.write("never shown");
      },
      ::testing::ExitedWithCode(255), "screen row 1: abc\\^C\n");
}

TEST_F(ConsoleTest, NoKeyboardEndsWithStatus1) {
  terminal_.setKeyboard(false);
  EXPECT_EXIT(console_.getKey(), ::testing::ExitedWithCode(1), "flbanner: no keyboard: ");
}

}  // namespace
}  // namespace flbanner
