// Runs of the binary as a user other than root, where the test runs as root: root may read and
// write any file, so a fault of permissions shows only to another user.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace flbanner::testing {

inline constexpr unsigned kOtherUser = 65534;  // nobody

// As root: hands the folder and all in it to nobody, lets nobody pass the folders above it, and
// gives the wrapper that runs the binary as nobody. Otherwise: nothing, and no wrapper.
inline std::vector<std::string> handToOtherUserIfRoot(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return {};
  for (std::filesystem::path at = folder; at != at.parent_path(); at = at.parent_path()) {
    std::filesystem::permissions(at, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (::lchown(entry.path().c_str(), kOtherUser, kOtherUser) != 0) return {"false"};
  }
  if (::lchown(folder.c_str(), kOtherUser, kOtherUser) != 0) return {"false"};
  const std::string id = std::to_string(kOtherUser);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

}  // namespace flbanner::testing
