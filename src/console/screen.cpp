/*
 * Applies writes, cursor moves and scrolling to an in-memory grid of cells. After construction,
 * every cell change passes through setCell, which notes the row as changed for the renderer. The
 * window bounds clearing, wrapping and scrolling; the cursor is held in screen positions and stays
 * inside the window.
 */
#include "console/screen.h"

namespace flbanner {

Screen::Screen() { cells_.fill(Cell{}); }

void Screen::setCell(int column, int row, Cell value) {
  Cell& target = cells_[index(column, row)];
  // Writing what a cell already holds marks no row, so a repeated draw of the same text gives the
  // renderer nothing to send.
  if (target == value) return;
  target = value;
  changedRows_ |= 1u << (row - 1);
}

void Screen::clearScreen() {
  for (int row = top_; row <= bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) setCell(column, row, {' ', attribute_});
  }
  cursorColumn_ = left_;
  cursorRow_ = top_;
}

void Screen::setForeground(std::uint8_t colour) {
  // The background bits are kept. Colour 30 on blue (0x10) gives 0x10 | 0x0E | 0x80 = 0x9E:
  // yellow, blinking.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (colour & 0x0F) |
                                         (colour > 15 ? kBlinkBit : 0));
}

void Screen::setBackground(std::uint8_t colour) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

void Screen::moveCursor(int column, int row) {
  if (column < 1 || row < 1 || column > right_ - left_ + 1 || row > bottom_ - top_ + 1) return;
  cursorColumn_ = left_ + column - 1;
  cursorRow_ = top_ + row - 1;
}

void Screen::clearToEndOfLine() {
  for (int column = cursorColumn_; column <= right_; ++column) {
    setCell(column, cursorRow_, {' ', attribute_});
  }
}

void Screen::setWindow(int left, int top, int right, int bottom) {
  if (left > right || top > bottom || left < 1 || top < 1 || right > kColumns || bottom > kRows) {
    return;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cursorColumn_ = left_;
  cursorRow_ = top_;
}

void Screen::scrollUp() {
  // Going downwards, each row is read before it is itself overwritten; the other order would copy
  // the bottom row everywhere.
  for (int row = top_; row < bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      setCell(column, row, cell(column, row + 1));
    }
  }
  for (int column = left_; column <= right_; ++column) setCell(column, bottom_, {' ', attribute_});
}

void Screen::lineFeed() {
  if (cursorRow_ < bottom_) {
    ++cursorRow_;
  } else {
    scrollUp();
  }
}

bool Screen::put(std::uint8_t byte) {
  switch (byte) {
    case 0x07:
      return true;
    case 0x08:
      if (cursorColumn_ > left_) --cursorColumn_;
      return false;
    case 0x0A:
      lineFeed();
      return false;
    case 0x0D:
      cursorColumn_ = left_;
      return false;
    default:
      setCell(cursorColumn_, cursorRow_, {byte, attribute_});
      // The wrap comes with the glyph, not with the next one, so drawing in the window's bottom
      // right cell scrolls it at once.
      if (++cursorColumn_ > right_) {
        cursorColumn_ = left_;
        lineFeed();
      }
      return false;
  }
}

std::string Screen::rowText(int row) const {
  std::string text;
  for (int column = 1; column <= kColumns; ++column) {
    text.push_back(static_cast<char>(cell(column, row).character));
  }
  return text;
}

}  // namespace flbanner
