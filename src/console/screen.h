// The 80x25 text screen as the PC keeps it: cells of a code page 437 byte and an attribute, a
// window, a cursor and the current attribute. Nothing here talks to a real display.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace flbanner {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Attribute bits: 0-3 foreground, 4-6 background, 7 blink.
inline constexpr std::uint8_t kLightGreyOnBlack = 0x07;
inline constexpr std::uint8_t kBlinkBit = 0x80;

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  Screen();

  // Screen positions, 1-based, column first.
  const Cell& cell(int column, int row) const { return cells_[index(column, row)]; }
  int cursorColumn() const { return cursorColumn_; }
  int cursorRow() const { return cursorRow_; }
  std::uint8_t attribute() const { return attribute_; }
  int windowLeft() const { return left_; }
  int windowTop() const { return top_; }
  int windowRight() const { return right_; }
  int windowBottom() const { return bottom_; }

  // Blanks the window in the current attribute; cursor to the window's (1, 1).
  void clearScreen();
  // Bits 0-3; a colour above 15 uses its low four bits and sets blink, else blink is cleared.
  void setForeground(std::uint8_t colour);
  // Bits 4-6 from the colour's low three bits.
  void setBackground(std::uint8_t colour);
  // Window-relative; a position outside the window is ignored.
  void moveCursor(int column, int row);
  // Blanks from the cursor to the window's right edge; the cursor stays.
  void clearToEndOfLine();
  // Screen positions; ignored when invalid, else the cursor goes to the window's (1, 1).
  void setWindow(int left, int top, int right, int bottom);

  // Draws one byte of standard output at the cursor. CR, LF, BS and BEL act; every other byte
  // is drawn as its glyph. Returns true for BEL, which the caller sounds.
  bool put(std::uint8_t byte);

  // Rows changed since the last markPresented, bit n for row n + 1.
  std::uint32_t changedRows() const { return changedRows_; }
  void markPresented() { changedRows_ = 0; }

  // The characters of one row as bytes, for tests and diagnostics.
  std::string rowText(int row) const;

 private:
  static int index(int column, int row) { return (row - 1) * kColumns + (column - 1); }
  void setCell(int column, int row, Cell value);
  void lineFeed();
  void scrollUp();

  std::array<Cell, kColumns * kRows> cells_;
  int left_ = 1, top_ = 1, right_ = kColumns, bottom_ = kRows;
  int cursorColumn_ = 1, cursorRow_ = 1;
  std::uint8_t attribute_ = kLightGreyOnBlack;
  std::uint32_t changedRows_ = (1u << kRows) - 1;
};

}  // namespace flbanner
