#include <cstdlib>
#include <fstream>
#include <string>

#include "support/dos_box.h"

namespace flbanner::testing {

bool dosBoxInstalled() { return std::system("command -v dosbox > /dev/null 2>&1") == 0; }

bool nasmInstalled() { return std::system("command -v nasm > /dev/null 2>&1") == 0; }

bool underCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

bool runDosBox(const std::filesystem::path& work, const std::filesystem::path& driveC,
               const std::vector<std::string>& commands) {
  std::string conf = "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\nmount c \"" +
                     driveC.string() + "\"\nc:\n";
  for (const std::string& command : commands) conf += command + "\n";
  conf += "echo done> C:\\DONE.TXT\nexit\n";
  std::ofstream(work / "dosbox.conf", std::ios::binary) << conf;
  std::filesystem::remove(driveC / "DONE.TXT");
  // Well inside ctest's limit for a test, so that a stuck emulator is this run's failure (and
  // the test's skip or failure), not a killed test. FLBANNER_DOSBOX_SECONDS shortens it to try
  // a stuck emulator by hand.
  const char* seconds = std::getenv("FLBANNER_DOSBOX_SECONDS");
  const std::string limit = seconds != nullptr ? seconds : "90";
  const std::string run = "cd '" + work.string() +
                          "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " + limit +
                          " dosbox -conf dosbox.conf -noconsole > dosbox.log 2>&1";
  return std::system(run.c_str()) == 0 && std::filesystem::exists(driveC / "DONE.TXT");
}

}  // namespace flbanner::testing
