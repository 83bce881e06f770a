// The drive table that names are resolved through (dos_files.h): the drives' host folders, the
// DOS current directory's place in them, what the lookup learned of folders, and where a DOS
// name starts in them, its components read as DOS reads them. Internal to the name lookup.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_files.h"
#include "dos/dos_name_form.h"
#include "dos/folder_cache.h"

namespace flbanner::dos::names {

inline bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The DOS current directory: where the current folder stands in the drive table.
struct CurrentDirectory {
  int drive = -1;                  // the current drive's index, or -1: the folder is a root
  std::string root;                // the current drive's host folder, or the current folder
  std::vector<std::string> parts;  // host names from that root down to the current folder
};

struct InstalledTable {
  DriveTable drives;
  CurrentDirectory current;
  FolderCache folders;
  // The lengths of the current directory's components as DOS holds them, once they were needed.
  std::optional<std::vector<std::size_t>> currentLengths;
};

// The installed table, or before one is installed a table of no drives, in which the current
// folder is a root (placed anew at each call).
InstalledTable& tableInUse();
FolderCache& foldersInUse();
bool tableInstalled();

// One component still to be looked up, or (`known`) a host name taken from the current folder.
struct Component {
  std::string name;
  bool known = false;
};

// Where a name starts: the host folder of its drive's root and the components below it.
struct Start {
  int failure = 0;
  int drive = -1;  // the drive's index, or -1: the current folder stands as a root of its own
  std::string root;
  std::vector<Component> components;
  std::string_view rest;  // the name after its drive
  std::string message;    // where the failure stands
};

Start startOf(std::string_view dosName, const InstalledTable& table);

// The components of a name in turn: `up(levels)` for one of dots (levelsUp), `into(part)` for
// any other, which gives false to end the walk.
template <typename Up, typename Into>
void forEachComponent(std::string_view rest, Up up, Into into) {
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty()) continue;
    if (const std::optional<int> levels = levelsUp(part)) {
      up(*levels);
    } else if (!into(part)) {
      return;
    }
  }
}

// Components of dots are taken as DOS takes them, by name ("..." is two folders up): up from a
// drive's root stays there, so no name leaves the drive's folder, as none leaves a drive mounted
// in an emulator.
void appendComponents(std::vector<Component>& components, std::string_view rest);

}  // namespace flbanner::dos::names
