// A fresh temporary folder that the test works in (it becomes the current directory), removed
// afterwards, with helpers to write and read files byte for byte.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace flbanner::testing {

class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes `bytes` to `relative` (folders made as needed) and returns the full path.
  std::filesystem::path write(const std::string& relative, std::string_view bytes) const;
  std::string read(const std::string& relative) const;
  bool exists(const std::string& relative) const;
  // Which of `names` the folder `relative` lists first in the host's directory order, as a DOS
  // emulator reads it.
  std::string firstListed(const std::string& relative, const std::vector<std::string>& names) const;
  // Whether names differing only in case are different files here (not on Windows).
  bool hostIsCaseSensitive() const;

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
  bool borrowed_ = false;  // a death test's child working in its parent's folder
};

std::string readFile(const std::filesystem::path& path);

}  // namespace flbanner::testing
