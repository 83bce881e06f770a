// The list copy exactly as the DOS program did it, one character at a time: the reference that
// the run-wise TextFile::copyLinesTo must match.
#pragma once

#include <cstdint>

#include "dos/text_file.h"

namespace flbanner::testing {

inline std::int64_t copyLinesOneByOne(TextFile& in, TextFile& out) {
  std::int64_t lines = 0;
  while (!in.atEof()) {
    while (!in.atEol()) out.writeChar(in.readChar());
    in.skipLine();
    out.writeEol();
    ++lines;
  }
  return lines;
}

}  // namespace flbanner::testing
