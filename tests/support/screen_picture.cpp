/*
 * Turns cells of the screen model into strings that tests can compare, building the text of
 * several rows from that of single rows.
 */
#include "support/screen_picture.h"

#include <cstdio>

#include "support/trimmed.h"

namespace flbanner::testing {

std::string rowText(const Screen& screen, int row) {
  return withoutTrailingBlanks(screen.rowText(row));
}

std::string attributeRow(const Screen& screen, int row, int first, int last) {
  std::string out;
  for (int column = first; column <= last; ++column) {
    // Room for two digits and the terminating NUL; an attribute of 31 gives "1F".
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", screen.cell(column, row).attribute);
    out += hex;
  }
  return out;
}

std::string screenText(const Screen& screen, int first, int last) {
  std::string out;
  for (int row = first; row <= last; ++row) out += rowText(screen, row) + "\n";
  return out;
}

}  // namespace flbanner::testing
