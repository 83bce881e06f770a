// Runs the real flbanner binary in a folder, without a controlling terminal (as cron would).
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace flbanner::testing {

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string standardOutput;
  std::string standardError;
};

// Environment entries ("NAME=value") are added to a clean environment holding PATH.
ProgramRun runFlbanner(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment = {});

}  // namespace flbanner::testing
