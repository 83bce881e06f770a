#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "support/run_program.h"

namespace flbanner::testing {

namespace {

// How many test folders this process has made: the nth of a death test's child is the nth of
// its parent.
int gFoldersMade = 0;

// A death test's statement runs in a child process. Where GoogleTest cannot fork (Windows) the
// child starts the test again from its beginning, and makes its folders again: it works in the
// parent's instead, handed down in the environment, so that the parent finds what the
// statement did.
bool inADeathTestChild() { return !GTEST_FLAG_GET(internal_run_death_test).empty(); }

}  // namespace

TempFolder::TempFolder() : previous_(std::filesystem::current_path()) {
  const std::string handedDown = "FLBANNER_TEST_FOLDER_" + std::to_string(++gFoldersMade);
  if (const char* parents = std::getenv(handedDown.c_str()); parents && inADeathTestChild()) {
    path_ = parents;
    borrowed_ = true;
    std::filesystem::current_path(path_);
    return;
  }
  // A new folder of a random name, made by this test alone (as mkdtemp does, on any host).
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; path_.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("cannot make a temporary folder");
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("flbanner-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) path_ = candidate;
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace);
  setTestEnvironment(handedDown, path_.string());
  std::filesystem::current_path(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
  if (borrowed_) return;
  // Make read-only leftovers removable.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempFolder::write(const std::string& relative, std::string_view bytes) const {
  const std::filesystem::path full = path_ / relative;
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return full;
}

std::string TempFolder::read(const std::string& relative) const {
  return readFile(path_ / relative);
}

bool TempFolder::exists(const std::string& relative) const {
  return std::filesystem::exists(path_ / relative);
}

std::string TempFolder::firstListed(const std::string& relative,
                                    const std::vector<std::string>& names) const {
  for (const auto& entry : std::filesystem::directory_iterator(path_ / relative)) {
    const std::string name = entry.path().filename().string();
    if (std::find(names.begin(), names.end(), name) != names.end()) return name;
  }
  return {};
}

bool TempFolder::hostIsCaseSensitive() const {
  const std::filesystem::path probe = write("case-probe", "");
  const bool sensitive = !std::filesystem::exists(path_ / "CASE-PROBE");
  std::filesystem::remove(probe);
  return sensitive;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace flbanner::testing
