// Debian's DOSBox, run headless for the emulator tests.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace flbanner::testing {

bool dosBoxInstalled();

// Runs DOSBox in `work` with drive C: at `driveC` and these commands, then exits; false when it
// could not run (its log is in work/dosbox.log). It is waited for, with a wide limit for a
// stuck emulator.
bool runDosBox(const std::filesystem::path& work, const std::filesystem::path& driveC,
               const std::vector<std::string>& commands);

}  // namespace flbanner::testing
