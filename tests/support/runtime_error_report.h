// The run-time error report as DOS prints it: "Runtime error 003 at 1A2B:0040." and CR LF,
// the location in upper-case hexadecimal. Checked by hand, as GoogleTest's regular expressions
// on Windows have no character classes.
#pragma once

#include <gmock/gmock.h>

#include <cstdio>
#include <string>

namespace flbanner::testing {

inline bool isRuntimeErrorReport(const std::string& text, int code) {
  char number[4];
  std::snprintf(number, sizeof number, "%03d", code);
  const std::string start = std::string("Runtime error ") + number + " at ";
  const std::string shape = start + "HHHH:HHHH.\r\n";
  if (text.size() != shape.size() || text.compare(0, start.size(), start) != 0) return false;
  for (std::size_t i = start.size(); i < shape.size(); ++i) {
    const char c = text[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    if (shape[i] == 'H' ? !hex : c != shape[i]) return false;
  }
  return true;
}

MATCHER_P(IsRuntimeErrorReport, code, "is the run-time error report of code " + std::to_string(code)) {
  return isRuntimeErrorReport(arg, code);
}

}  // namespace flbanner::testing
