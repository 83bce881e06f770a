// Reading the parameters of an ANSI control sequence, for the tests that replay terminal output.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace flbanner::testing {

// Reads "n;n;..." from bytes[at] on (missing numbers are 0) and returns where it stopped.
inline std::size_t readAnsiParameters(const std::string& bytes, std::size_t at,
                                      std::vector<int>& parameters) {
  parameters.assign(1, 0);
  while (at < bytes.size() &&
         (std::isdigit(static_cast<unsigned char>(bytes[at])) || bytes[at] == ';')) {
    if (bytes[at] == ';') {
      parameters.push_back(0);
    } else {
      parameters.back() = parameters.back() * 10 + (bytes[at] - '0');
    }
    ++at;
  }
  return at;
}

}  // namespace flbanner::testing
