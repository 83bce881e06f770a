#include "console/renderer.h"

#include <algorithm>

#include "console/cp437.h"

namespace flbanner {
namespace {

// BIOS colour bits are blue 1, green 2, red 4; ANSI numbers red 1, green 2, blue 4.
constexpr int kAnsiOfBios[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr int kShortGap = 4;

bool sameAttribute(const Screen& screen, int row, int from, int to, int attribute) {
  for (int c = from; c < to; ++c) {
    if (screen.cell(c, row).attribute != attribute) return false;
  }
  return true;
}

bool isBlank(const Cell& cell) {
  return cell.character == ' ' || cell.character == 0 || cell.character == 0xFF;
}

// Something a sysop would miss if it were not shown: a glyph, or a background other than black,
// which stands for the terminal's own.
bool showsSomething(const Cell& cell) { return !isBlank(cell) || (cell.attribute & 0x70) != 0; }

void appendCursorMove(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// The sequence of an attribute on black, in the terminal's own colours: its foreground on its
// background is legible whatever its theme, where the attribute's foreground (white, yellow)
// may be the colour of a light background. Brightness stays as bold, blinking as blinking.
std::string inOwnColours(std::uint8_t attribute) {
  std::string sequence = "\x1b[0";
  if ((attribute & 0x08) != 0) sequence += ";1";
  if ((attribute & kBlinkBit) != 0) sequence += ";5";
  return sequence + "m";
}

}  // namespace

std::string attributeSequence(std::uint8_t attribute, Palette palette) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  std::string out = "\x1b[0";
  if (palette == Palette::none) {
    if (foreground >= 8) out += ";1";
    if (background != 0) out += ";7";
  } else {
    if (foreground >= 8 && palette == Palette::sixteen) {
      out += ";" + std::to_string(90 + kAnsiOfBios[foreground & 7]);
    } else {
      if (foreground >= 8) out += ";1";
      out += ";" + std::to_string(30 + kAnsiOfBios[foreground & 7]);
    }
    out += ";" + std::to_string(40 + kAnsiOfBios[background]);
  }
  if (attribute & kBlinkBit) out += ";5";
  return out + "m";
}

std::string Renderer::startSequence() const { return "\x1b[?7l\x1b[0m\x1b[H\x1b[2J"; }

void Renderer::setTerminalSize(int columns, int rows) {
  columns = std::clamp(columns, 1, Screen::kColumns);
  rows = std::clamp(rows, 1, Screen::kRows);
  if (columns == visibleColumns_ && rows == visibleRows_) return;
  visibleColumns_ = columns;
  visibleRows_ = rows;
  invalidate();
}

bool Renderer::hidesSomething(const Screen& screen) const {
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = r > visibleRows_ ? 1 : visibleColumns_ + 1; c <= Screen::kColumns; ++c) {
      if (showsSomething(screen.cell(c, r))) return true;
    }
  }
  return false;
}

std::string Renderer::handBack(const Screen& screen) const {
  std::string out;
  int lastDrawnRow = 0;
  for (int r = 1; r <= visibleRows_; ++r) {
    int lastShown = 0;  // the column where the row's drawn text ends
    for (int c = 1; c <= visibleColumns_; ++c) {
      const Cell& cell = screen.cell(c, r);
      if (showsSomething(cell)) lastShown = c;
      if (!isBlank(cell)) lastDrawnRow = r;
    }
    appendOnOwnBackground(out, screen, r, lastShown);
    if (lastShown == visibleColumns_) continue;
    appendCursorMove(out, lastShown + 1, r);
    out += "\x1b[0m";
    out.append(static_cast<std::size_t>(visibleColumns_ - lastShown), ' ');
  }
  appendCursorMove(out, 1, std::min(lastDrawnRow + 1, visibleRows_));
  return out;
}

// Black stands for the terminal's own background: the runs of the row's drawn text on black,
// up to `lastColumn`, are drawn again in the terminal's own colours.
void Renderer::appendOnOwnBackground(std::string& out, const Screen& screen, int row,
                                     int lastColumn) const {
  int attribute = -1;
  bool inRun = false;
  for (int c = 1; c <= lastColumn; ++c) {
    const Cell& cell = screen.cell(c, row);
    if ((cell.attribute & 0x70) != 0) {
      inRun = false;
      continue;
    }
    if (!inRun) appendCursorMove(out, c, row);
    inRun = true;
    if (cell.attribute != attribute) {
      attribute = cell.attribute;
      out += inOwnColours(cell.attribute);
    }
    appendGlyph(out, cell.character);
  }
}

void Renderer::appendGlyph(std::string& out, std::uint8_t character) const {
  if (style_.utf8) {
    cp437::appendUtf8(out, cp437::toUnicode(character));
  } else {
    out.push_back(cp437::toAscii(character));
  }
}

std::string Renderer::render(Screen& screen) {
  std::string out;
  const std::uint32_t rows = haveFrame_ ? screen.changedRows() : ~0u;
  // Where the terminal's cursor stands (0 when unknown): where the last frame left it.
  int column = haveFrame_ ? sentCursorColumn_ : 0;
  int row = haveFrame_ ? sentCursorRow_ : 0;
  int attribute = haveFrame_ ? sentAttribute_ : -1;  // the terminal's; -1 when unknown
  for (int r = 1; r <= visibleRows_; ++r) {
    if ((rows & (1u << (r - 1))) == 0) continue;
    for (int c = 1; c <= visibleColumns_; ++c) {
      const Cell& cell = screen.cell(c, r);
      Cell& sent = sent_[(r - 1) * Screen::kColumns + (c - 1)];
      if (haveFrame_ && cell == sent) continue;
      if (row == r && column < c && column > 0 && c - column <= kShortGap &&
          sameAttribute(screen, r, column, c, attribute)) {
        // Rewriting a few unchanged cells is shorter than moving the cursor past them.
        for (int g = column; g < c; ++g) appendGlyph(out, screen.cell(g, r).character);
      } else if (column != c || row != r) {
        appendCursorMove(out, c, r);
      }
      if (attribute != cell.attribute) {
        out += attributeSequence(cell.attribute, style_.palette);
        attribute = cell.attribute;
      }
      appendGlyph(out, cell.character);
      sent = cell;
      // With autowrap off the cursor sticks at the last column.
      column = c < visibleColumns_ ? c + 1 : 0;
      row = r;
    }
  }
  haveFrame_ = true;
  sentAttribute_ = attribute;
  screen.markPresented();
  // A cursor outside the terminal stands at its nearest edge.
  const int cursorColumn = std::min(screen.cursorColumn(), visibleColumns_);
  const int cursorRow = std::min(screen.cursorRow(), visibleRows_);
  const bool moved = cursorColumn != sentCursorColumn_ || cursorRow != sentCursorRow_;
  if (!out.empty() || moved) {
    if (column != cursorColumn || row != cursorRow) appendCursorMove(out, cursorColumn, cursorRow);
    sentCursorColumn_ = cursorColumn;
    sentCursorRow_ = cursorRow;
  }
  return out;
}

}  // namespace flbanner
