/*
 * Feeds bytes and window, cursor and colour calls to a Screen, then reads back its cells,
 * attributes and cursor. Each test builds its own Screen, so no state passes between tests, but
 * within a test the calls build on one another. The free rowText leaves out trailing blanks, while
 * the member keeps the full row, so checks near column 80 use the member. Positions count from 1,
 * and attributes are compared as two hex digits a cell, background before foreground.
 */
#include "console/screen.h"

#include <gtest/gtest.h>

#include "support/screen_picture.h"

namespace flbanner {
namespace {

using testing::attributeRow;
using testing::rowText;

// Drops the result of Screen::put; the BEL check calls the member itself because it needs that
// result.
void put(Screen& screen, std::string_view bytes) {
  for (char c : bytes) screen.put(static_cast<std::uint8_t>(c));
}

TEST(ScreenModel, StartsLightGreyOnBlack) {
  Screen screen;
  EXPECT_EQ(screen.attribute(), 0x07);
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.cursorRow(), 1);
}

TEST(ScreenModel, OutputWrapsAtColumn80) {
  Screen screen;
  screen.moveCursor(78, 3);
  put(screen, "abcd");
  // Index 77 is column 78: a, b and c fill columns 78 to 80 and d goes to column 1 of row 4.
  EXPECT_EQ(screen.rowText(3).substr(77), "abc");
  EXPECT_EQ(rowText(screen, 4), "d");
  EXPECT_EQ(screen.cursorColumn(), 2);
}

TEST(ScreenModel, CrLfBsAndBelActAndOtherControlBytesAreDrawn) {
  Screen screen;
  put(screen, "abc\rX");
  EXPECT_EQ(rowText(screen, 1), "Xbc");
  put(screen, "\n");
  EXPECT_EQ(screen.cursorRow(), 2);
  EXPECT_EQ(screen.cursorColumn(), 2);  // LF keeps the column
  put(screen, "\r\b\bY");
  EXPECT_EQ(rowText(screen, 2), "Y");  // BS stops at column 1
  put(screen, "Z\bW");
  EXPECT_EQ(rowText(screen, 2), "YW");  // BS moves back without erasing
  EXPECT_TRUE(screen.put(0x07));
  EXPECT_EQ(rowText(screen, 2), "YW");
  put(screen, "\x1b\x01");
  EXPECT_EQ(rowText(screen, 2), "YW\x1b\x01");  // other control bytes are glyphs
}

TEST(ScreenModel, ScrollsInsideTheWindowInTheCurrentAttribute) {
  Screen screen;
  put(screen, "outside");
  screen.setWindow(1, 20, 80, 25);
  EXPECT_EQ(screen.cursorRow(), 20);
  // Rows 20 to 25 make six lines, so a to e fill rows 20 to 24 and the cursor reaches row 25
  // without a scroll.
  for (char line = 'a'; line <= 'e'; ++line) put(screen, std::string(1, line) + "\r\n");
  screen.setBackground(1);
  // f lands on row 25 and its LF scrolls the window: a is lost, b takes row 20 and g starts the
  // new row.
  put(screen, "f\r\ng");
  EXPECT_EQ(rowText(screen, 1), "outside");
  EXPECT_EQ(rowText(screen, 20), "b");
  EXPECT_EQ(rowText(screen, 24), "f");
  EXPECT_EQ(rowText(screen, 25), "g");
  EXPECT_EQ(attributeRow(screen, 25, 2, 3), "1717");  // the new row, blanked in blue
  // Writing the last cell of the window scrolls at once.
  screen.moveCursor(80, 6);
  // Window row 6 is screen row 25 (20 + 6 - 1), so z joins g there and both move up to row 24.
  put(screen, "z");
  EXPECT_EQ(rowText(screen, 25), "");
  EXPECT_EQ(screen.rowText(24).back(), 'z');
}

TEST(ScreenModel, ForegroundsAbove15BlinkAndBackgroundsKeepTheirLowThreeBits) {
  Screen screen;
  screen.setBackground(1);
  screen.setForeground(15);
  EXPECT_EQ(screen.attribute(), 0x1F);
  screen.setForeground(14 + 16);
  // 30 is colour 14 plus 16: blink bit 0x80, background 0x10 and foreground 0x0E make 0x9E.
  EXPECT_EQ(screen.attribute(), 0x9E);
  screen.setForeground(3);
  EXPECT_EQ(screen.attribute(), 0x13);
  screen.setBackground(9);
  // 9 & 7 is 1, so the background stays as it was.
  EXPECT_EQ(screen.attribute(), 0x13);
}

TEST(ScreenModel, CursorAndWindowIgnoreInvalidPositions) {
  Screen screen;
  screen.moveCursor(10, 5);
  screen.moveCursor(81, 1);
  screen.moveCursor(0, 1);
  screen.moveCursor(1, 26);
  EXPECT_EQ(screen.cursorColumn(), 10);
  EXPECT_EQ(screen.cursorRow(), 5);
  for (auto [l, t, r, b] : {std::array{5, 1, 4, 9}, std::array{0, 1, 80, 25},
                            std::array{1, 1, 81, 25}, std::array{1, 3, 80, 2}}) {
    screen.setWindow(l, t, r, b);
  }
  EXPECT_EQ(screen.windowRight(), 80);
  // A window that is accepted sends the cursor to its top left corner; column 10 shows that the
  // refused ones left it alone.
  EXPECT_EQ(screen.cursorColumn(), 10);
  screen.setWindow(11, 6, 40, 10);
  screen.moveCursor(2, 2);
  EXPECT_EQ(screen.cursorColumn(), 12);
  EXPECT_EQ(screen.cursorRow(), 7);
  screen.moveCursor(31, 1);  // outside the 30-column window
  EXPECT_EQ(screen.cursorColumn(), 12);
}

TEST(ScreenModel, ClearsUseTheCurrentAttribute) {
  Screen screen;
  put(screen, "keep this row");
  screen.moveCursor(6, 1);
  screen.setBackground(1);
  // Clearing includes the cursor's own cell: column 6 turns 17 while the blank in column 5 keeps
  // 07.
  screen.clearToEndOfLine();
  EXPECT_EQ(rowText(screen, 1), "keep");
  EXPECT_EQ(screen.cursorColumn(), 6);
  EXPECT_EQ(attributeRow(screen, 1, 5, 6), "0717");
  screen.clearScreen();
  EXPECT_EQ(attributeRow(screen, 25, 80, 80), "17");
  EXPECT_EQ(screen.cursorColumn(), 1);
}

}  // namespace
}  // namespace flbanner
