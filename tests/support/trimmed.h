// Text as a screen row reads: without its trailing blanks.
#pragma once

#include <string>

namespace flbanner::testing {

inline std::string withoutTrailingBlanks(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace flbanner::testing
