// The screen model as pictures: the text of rows, and the attributes of rows as hex digits
// (background, foreground) per cell, so that a failing test shows what is on the screen.
#pragma once

#include <string>

#include "console/screen.h"

namespace flbanner::testing {

// Row text with trailing blanks removed.
std::string rowText(const Screen& screen, int row);
// Each cell's attribute as two hex digits, the cells separated by nothing; columns first..last.
std::string attributeRow(const Screen& screen, int row, int first, int last);
// Rows first..last as text, one line each, trailing blanks removed.
std::string screenText(const Screen& screen, int first = 1, int last = Screen::kRows);

}  // namespace flbanner::testing
