// The renderer by its effect: its output replayed into a small virtual terminal must equal the
// screen model, after a full redraw and after any run of partial updates.
#include "console/renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "support/ansi_parameters.h"

namespace flbanner {
namespace {

// Understands just what a renderer may send: CUP, ED 2, SGR, DECAWM, and UTF-8 or ASCII text.
// Any other control byte fails the test: no screen byte may reach a terminal as a control. A
// cursor move past its edge stops at the edge, as a real terminal's does.
class VirtualTerminal {
 public:
  explicit VirtualTerminal(int columns = 80, int rows = 25)
      : columns_(columns), rows_(rows), cells_(rows, std::vector<Glyph>(columns)) {}

  // The attribute is in BIOS form, as in the screen model: foreground in bits 0 to 3, background
  // in bits 4 to 6, blink in bit 7.
  struct Glyph {
    char32_t codePoint = U' ';
    std::uint8_t attribute = 0x07;
  };

  // Keeps no partial sequence between calls, so each call must be given whole sequences and whole
  // characters.
  void feed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        i = escape(bytes, i);
      } else if (c < 0x20 || c == 0x7F) {
        ADD_FAILURE() << "control byte " << int(c) << " sent to the terminal";
        ++i;
      } else {
        char32_t cp = c;
        std::size_t length = 1;
        // The highest lead bytes are tested first, since 0xE2 would also pass the test for 0xC0.
        if (c >= 0xF0)
          cp = c & 0x07, length = 4;
        else if (c >= 0xE0)
          cp = c & 0x0F, length = 3;
        else if (c >= 0xC0)
          cp = c & 0x1F, length = 2;
        // Each following byte adds six bits: E2 95 94 starts as 2, becomes 0x95, then 0x2554, the
        // double corner.
        for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
        i += length;
        print(cp);
      }
    }
  }

  const Glyph& at(int column, int row) const { return cells_[row - 1][column - 1]; }
  int column() const { return column_; }
  int row() const { return row_; }
  bool autowrap() const { return autowrap_; }

 private:
  void print(char32_t cp) {
    cells_[row_ - 1][column_ - 1] = {cp, attribute()};
    // In the last column the cursor stays put, which matches a real terminal only with autowrap
    // off. With it on, a character there could wrap the next one or scroll the picture, so it
    // counts as a failure.
    if (column_ < columns_)
      ++column_;
    else
      EXPECT_FALSE(autowrap_) << "autowrap left on";
  }

  std::uint8_t attribute() const {
    // ANSI and BIOS number the colours with red and blue exchanged: ANSI 1 is red, BIOS 4. After
    // "0;97;44" the foreground is 7 plus 8 for bright and the background 4 becomes 1, giving 0x1F.
    static constexpr int kBiosOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    int foreground = kBiosOfAnsi[foreground_ % 8] + (bright_ || bold_ ? 8 : 0);
    return static_cast<std::uint8_t>(foreground | (kBiosOfAnsi[background_] << 4) |
                                     (blink_ ? 0x80 : 0));
  }

  // Reads one sequence starting at the ESC and returns the index just past its final byte, where
  // feed goes on.
  std::size_t escape(const std::string& bytes, std::size_t i) {
    EXPECT_EQ(bytes.at(i + 1), '[');
    std::size_t j = i + 2;
    const bool privateMode = bytes[j] == '?';
    if (privateMode) ++j;
    std::vector<int> params;
    j = testing::readAnsiParameters(bytes, j, params);
    const char final = bytes.at(j);
    if (privateMode) {
      EXPECT_EQ(params[0], 7);
      autowrap_ = final == 'h';
    } else if (final == 'H') {
      // A missing or zero parameter means 1, the top or left edge.
      row_ = std::min(params.size() > 0 && params[0] ? params[0] : 1, rows_);
      column_ = std::min(params.size() > 1 && params[1] ? params[1] : 1, columns_);
    } else if (final == 'J') {
      // Erased cells take the current colours, so a renderer that clears before setting its
      // attribute leaves a background the comparison will catch. The cursor does not move.
      for (auto& r : cells_)
        for (auto& g : r) g = {U' ', attribute()};
    } else if (final == 'm') {
      // Parameters act from left to right, so a 0 must come first. It is also the only one that
      // ends bold or blink; 30 to 37 end just the brightness set by 90 to 97.
      for (int p : params) {
        if (p == 0)
          foreground_ = 7, background_ = 0, bright_ = bold_ = blink_ = false;
        else if (p == 1)
          bold_ = true;
        else if (p == 5)
          blink_ = true;
        else if (p >= 30 && p <= 37)
          foreground_ = p - 30, bright_ = false;
        else if (p >= 90 && p <= 97)
          foreground_ = p - 90, bright_ = true;
        else if (p >= 40 && p <= 47)
          background_ = p - 40;
        else
          ADD_FAILURE() << "SGR " << p;
      }
    } else {
      ADD_FAILURE() << "sequence ending in " << final;
    }
    return j + 1;
  }

  int columns_, rows_;
  std::vector<std::vector<Glyph>> cells_;
  int column_ = 1, row_ = 1;
  int foreground_ = 7, background_ = 0;
  bool bright_ = false, bold_ = false, blink_ = false, autowrap_ = true;
};

// The ASSERTs leave only this function at the first wrong cell, so a caller that loops has to
// check for a fatal failure itself. The model's cursor is pulled in to the terminal's edge before
// it is compared.
void expectSame(const VirtualTerminal& terminal, const Screen& screen, bool utf8, int columns = 80,
                int rows = 25) {
  for (int row = 1; row <= rows; ++row) {
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = screen.cell(column, row);
      const char32_t glyph = utf8 ? cp437::toUnicode(cell.character)
                                  : static_cast<char32_t>(cp437::toAscii(cell.character));
      ASSERT_EQ(terminal.at(column, row).codePoint, glyph) << column << "," << row;
      ASSERT_EQ(terminal.at(column, row).attribute, cell.attribute) << column << "," << row;
    }
  }
  EXPECT_EQ(terminal.column(), std::min(screen.cursorColumn(), columns));
  EXPECT_EQ(terminal.row(), std::min(screen.cursorRow(), rows));
}

void put(Screen& screen, std::string_view bytes) {
  // The cast keeps bytes from 0x80 up positive where char is signed.
  for (char c : bytes) screen.put(static_cast<std::uint8_t>(c));
}

TEST(Renderer, FullRedrawThenPartialUpdatesMatchTheModel) {
  for (const RenderStyle style : {RenderStyle{true, Palette::sixteen}, RenderStyle{false, Palette::eight}}) {
    Screen screen;
    Renderer renderer(style);
    VirtualTerminal terminal;
    terminal.feed(renderer.startSequence());
    EXPECT_FALSE(terminal.autowrap());
    screen.setBackground(1);
    // Adding 16 asks for blink, so with background 1 the cells get attribute 0x9E.
    screen.setForeground(14 + 16);
    // The "\x1b[2J" here is screen content: it must arrive as an arrow glyph and three characters,
    // not clear the terminal.
    put(screen, "\xC9\xCD\xBB Esc:\x1b[2J bell-less \x01\x7F\xFF");
    screen.moveCursor(75, 25);
    put(screen, "corner");  // writes cell (80,25) and scrolls the model
    terminal.feed(renderer.render(screen));
    expectSame(terminal, screen, style.utf8);

    screen.moveCursor(10, 10);
    screen.setForeground(1);
    put(screen, "changed");
    const std::string partial = renderer.render(screen);
    // Seven letters, a cursor move and a colour fit in 80 bytes, while a redraw of 2000 cells
    // cannot, so this proves that only the changes were sent.
    EXPECT_LT(partial.size(), 80u);
    terminal.feed(partial);
    expectSame(terminal, screen, style.utf8);

    EXPECT_EQ(renderer.render(screen), "");  // nothing changed, nothing sent
    terminal.feed(std::string(Renderer::kEndSequence));
    EXPECT_TRUE(terminal.autowrap());
  }
}

TEST(Renderer, RandomUpdatesStayInStep) {
  // The fixed seed makes a failing round come back on the next run.
  std::mt19937 random(20261222);
  Screen screen;
  Renderer renderer;
  VirtualTerminal terminal;
  terminal.feed(renderer.startSequence());
  for (int round = 0; round < 300; ++round) {
    // May be 0, which also tries a render with nothing changed.
    const int steps = static_cast<int>(random() % 20);
    for (int s = 0; s < steps; ++s) {
      switch (random() % 6) {
        case 0:
          screen.setForeground(static_cast<std::uint8_t>(random() % 32));
          break;
        case 1:
          screen.setBackground(static_cast<std::uint8_t>(random() % 8));
          break;
        case 2:
          // Columns 0 to 81 and rows 0 to 26 reach one past each edge of the screen.
          screen.moveCursor(static_cast<int>(random() % 82), static_cast<int>(random() % 27));
          break;
        case 3:
          screen.clearToEndOfLine();
          break;
        case 4:
          // Kept rare, about one step in 120, so that text and colours build up between clears.
          if (random() % 20 == 0) screen.clearScreen();
          break;
        default: {
          // Up to 119 bytes of any value, control codes included, which can run over a row's end
          // and scroll from the bottom.
          std::string bytes(random() % 120, ' ');
          for (char& c : bytes) c = static_cast<char>(random() % 256);
          put(screen, bytes);
        }
      }
    }
    terminal.feed(renderer.render(screen));
    expectSame(terminal, screen, true);
    // Once the two are out of step, later rounds would only repeat the failure.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// A terminal smaller than the screen shows the part that fits, undamaged by the rest, and the
// rest once it grows; a cursor outside it stands at its nearest edge (at 80x15, on row 15).
TEST(Renderer, ASmallTerminalGetsOnlyTheCellsThatFit) {
  // The first size cuts columns and rows, the second just the bottom row, and the third leaves the
  // cursor's row 20 outside.
  for (const auto& [columns, rows] : {std::pair{60, 20}, std::pair{80, 24}, std::pair{80, 15}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    Screen screen;
    for (int row = 1; row <= 25; ++row) {
      screen.moveCursor(1, row);
      screen.setForeground(static_cast<std::uint8_t>(row % 16));
      std::string line;
      // Neighbouring cells get different letters and neighbouring rows different colours, so a
      // cell drawn one place off shows up.
      for (int column = 1; column <= 80; ++column)
        line += static_cast<char>('A' + (row + column) % 26);
      // Row 25 stops at column 79, because a character in its last cell would scroll the model and
      // shift the pattern.
      put(screen, line.substr(0, row == 25 ? 79 : 80));
    }
    screen.moveCursor(2, 20);
    Renderer renderer;
    renderer.setTerminalSize(columns, rows);
    VirtualTerminal small(columns, rows);
    small.feed(renderer.startSequence());
    small.feed(renderer.render(screen));
    expectSame(small, screen, true, columns, rows);

    // The screen has not changed since the last render, yet the new terminal starts blank, so the
    // size change alone must bring a full redraw.
    renderer.setTerminalSize(80, 25);
    VirtualTerminal grown;
    grown.feed("\x1b[?7l");  // as the terminal was left: autowrap off
    grown.feed(renderer.render(screen));
    expectSame(grown, screen, true);
  }
}

// Hidden is what a sysop would miss: a glyph, or a background other than black; a blank on
// black is what the terminal shows there anyway.
TEST(Renderer, ASmallTerminalHidesOnlyCellsWithSomethingOnThem) {
  struct Case {
    int column, row;
    std::uint8_t attribute;
    char character;
    bool hidden;
  };
  // The cells sit on both sides of the limit: column 61 is the first outside a 60-column terminal,
  // and (60,20) the last inside. Bright or blinking colours on a blank do not count, as 0x0F and
  // 0x8E show, but the blue background of 0x17 does.
  for (const Case& c : {Case{1, 25, 0x07, 'x', true}, Case{80, 25, 0x0F, ' ', false},
                        Case{1, 25, 0x17, ' ', true}, Case{61, 1, 0x07, 'x', true},
                        Case{61, 1, 0x8E, ' ', false}, Case{60, 20, 0x07, 'x', false}}) {
    SCOPED_TRACE(std::to_string(c.column) + "," + std::to_string(c.row));
    Screen screen;
    screen.moveCursor(c.column, c.row);
    screen.setForeground(c.attribute & 0x0F);
    screen.setBackground((c.attribute >> 4) & 0x07);
    // Blink goes in through the foreground: 0x8E becomes 14 + 16 = 30.
    if (c.attribute & kBlinkBit) screen.setForeground((c.attribute & 0x0F) + 16);
    screen.put(static_cast<std::uint8_t>(c.character));
    Renderer renderer;
    // Before any size is set, the whole screen counts as fitting.
    EXPECT_FALSE(renderer.hidesSomething(screen));
    // Row 25 is tried with only the bottom row cut off, the other cells with 60 by 20.
    renderer.setTerminalSize(c.row == 25 ? 80 : 60, c.row == 25 ? 24 : 20);
    EXPECT_EQ(renderer.hidesSomething(screen), c.hidden);
  }
}

// Each sequence starts with 0, so its result does not depend on the colours before it. For 0x8D,
// the low three bits give magenta, bit 3 makes it 95, the background is 40 and the top bit adds 5.
TEST(Renderer, AttributesMapFromBiosToAnsiColoursWithBlackDrawnAsBlack) {
  EXPECT_EQ(attributeSequence(0x07, Palette::sixteen), "\x1b[0;37;40m");
  EXPECT_EQ(attributeSequence(0x1F, Palette::sixteen), "\x1b[0;97;44m");  // white on blue
  EXPECT_EQ(attributeSequence(0x04, Palette::sixteen), "\x1b[0;31;40m");  // red
  // With eight colours bit 3 becomes bold: 0x0E is BIOS 6 plus 8, hence 1 and 33.
  EXPECT_EQ(attributeSequence(0x0E, Palette::eight), "\x1b[0;1;33;40m");
  EXPECT_EQ(attributeSequence(0x8D, Palette::sixteen), "\x1b[0;95;40;5m");
  EXPECT_EQ(attributeSequence(0x00, Palette::sixteen), "\x1b[0;30;40m");
  // Without colours: bright as bold, a background as reverse video, and no colour at all.
  EXPECT_EQ(attributeSequence(0x07, Palette::none), "\x1b[0m");
  // Background 1 is not black, so it turns into reverse video, 7; 0x8D has a black one and gets no
  // 7.
  EXPECT_EQ(attributeSequence(0x1F, Palette::none), "\x1b[0;1;7m");
  EXPECT_EQ(attributeSequence(0x8D, Palette::none), "\x1b[0;1;5m");
}

}  // namespace
}  // namespace flbanner
