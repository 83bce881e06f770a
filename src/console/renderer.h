// Turns the screen model into ANSI terminal output, sending only the cells that changed since
// the last frame. Every byte of the screen goes out as a glyph, never as a control byte.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace flbanner {

// What the terminal makes of colours: none (bright text as bold, a background other than black
// as reverse video), eight (bright foregrounds as bold with 30-37), or sixteen (as 90-97).
enum class Palette { none, eight, sixteen };

struct RenderStyle {
  bool utf8 = true;  // else ASCII look-alikes
  Palette palette = Palette::sixteen;
};

class Renderer {
 public:
  explicit Renderer(RenderStyle style = {}) : style_(style) {}

  // What the terminal needs first: autowrap off (so cell (80,25) never scrolls) and a clear.
  std::string startSequence() const;
  // The bytes that bring the terminal from the last frame to this screen; the first frame draws
  // every cell. Marks the screen's rows as presented.
  std::string render(Screen& screen);
  // Colours reset and autowrap on; the cursor stays where the program left it. A constant, so
  // that a signal handler can send it.
  static constexpr std::string_view kEndSequence = "\x1b[0m\x1b[?7h";

  // What goes to the terminal as the program leaves it, after the last render: every cell on
  // black (the drawn text, the blanks between its words, the run that ends each row, and each
  // row wholly blank) in the terminal's own colours, so that a light-themed terminal shows no
  // black block behind the last screen's text and no white text on its white, while text on
  // another background keeps its colours; and the cursor at column 1 of the row below the last
  // row drawn on, so that the shell goes on below the last screen.
  std::string handBack(const Screen& screen) const;

  // Forgets what the terminal shows, so that the next render draws every cell.
  void invalidate() { haveFrame_ = false; }

  // The terminal's size. No cell outside it is ever sent (a terminal clamps such cells onto its
  // last row and column, over what is there); the screen model stays 80x25, and a change of
  // size draws every visible cell again.
  void setTerminalSize(int columns, int rows);
  bool terminalIsSmallerThanTheScreen() const {
    return visibleColumns_ < Screen::kColumns || visibleRows_ < Screen::kRows;
  }
  // A cell outside the terminal has something on it: a glyph, or a background other than black.
  bool hidesSomething(const Screen& screen) const;

 private:
  void appendGlyph(std::string& out, std::uint8_t character) const;
  void appendOnOwnBackground(std::string& out, const Screen& screen, int row, int lastColumn) const;

  RenderStyle style_;
  std::array<Cell, Screen::kColumns * Screen::kRows> sent_{};
  bool haveFrame_ = false;
  int sentCursorColumn_ = 0, sentCursorRow_ = 0;
  int sentAttribute_ = -1;
  int visibleColumns_ = Screen::kColumns, visibleRows_ = Screen::kRows;
};

// The SGR sequence for a PC attribute (BIOS colour order mapped to ANSI order).
std::string attributeSequence(std::uint8_t attribute, Palette palette);

}  // namespace flbanner
