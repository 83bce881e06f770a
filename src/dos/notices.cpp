#include "dos/notices.h"

#include <cstdio>
#include <string>

namespace flbanner {
namespace {

// Process-wide because notices come from every layer, and the hold is the driver's to start
// and the way out's to end.
bool gHoldNotices = false;
std::string gHeldNotices;

void writeStandardError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void writeNotice(std::string_view text) {
  const std::string line = "flbanner: " + std::string(text) + "\n";
  if (gHoldNotices) {
    gHeldNotices += line;
  } else {
    writeStandardError(line);
  }
}

void holdNoticesUntilExit() { gHoldNotices = true; }

void writeHeldNotices() {
  gHoldNotices = false;
  if (gHeldNotices.empty()) return;
  writeStandardError(gHeldNotices);
  gHeldNotices.clear();
}

}  // namespace flbanner
