// The drive table in use (drive_table.h): the table installed from the environment or by a
// test, the current directory's place in it, and where a DOS name starts.
#include "dos/drive_table.h"

#include <cctype>
#include <cstdlib>

#include "dos/dos_names.h"
#include "dos/host_calls.h"
#include "dos/notices.h"
#include "dos/text.h"

namespace flbanner::dos {
namespace names {
namespace {

using namespace host_calls;

CurrentDirectory placeCurrentFolder(const DriveTable& drives) {
  CurrentDirectory out;
  const std::string folder = os().currentFolder();
  out.root = folder;
  std::size_t deepest = 0;
  for (int letter = 0; letter < 26; ++letter) {
    if (drives.roots[letter].empty()) continue;
    const std::string root = os().canonicalPath(drives.roots[letter]);
    if (root.empty()) continue;
    const bool inside = folder == root ||
                        (folder.size() > root.size() && folder.compare(0, root.size(), root) == 0 &&
                         (root.back() == '/' || folder[root.size()] == '/'));
    if (!inside || (out.drive >= 0 && root.size() <= deepest)) continue;
    deepest = root.size();
    out.drive = letter;
    out.root = drives.roots[letter];
    out.parts = splitHostPath(std::string_view(folder).substr(root.size()));
  }
  return out;
}

// What names are resolved through: the installed table, or before one is installed a table of
// no drives, in which the current folder is a root. Process-wide, as the DOS file services that
// use it are (free functions every file of every layer calls, as DOS's own are): owning it in an
// object would mean handing that object to every open of every file.
struct NameState {
  std::optional<InstalledTable> installed;
  InstalledTable none;
};

NameState& nameState() {
  static NameState state;
  return state;
}

std::optional<InstalledTable>& installedTable() { return nameState().installed; }

InstalledTable& noTable() { return nameState().none; }

}  // namespace

bool tableInstalled() { return installedTable().has_value(); }

InstalledTable& tableInUse() {
  if (installedTable()) return *installedTable();
  noTable().current = placeCurrentFolder(noTable().drives);
  return noTable();
}

FolderCache& foldersInUse() {
  return installedTable() ? installedTable()->folders : noTable().folders;
}

Start startOf(std::string_view dosName, const InstalledTable& table) {
  Start out;
  out.rest = dosName;
  const CurrentDirectory& current = table.current;
  int drive = current.drive;
  bool fromCurrent = true;
  if (dosName.size() >= 2 && dosName[1] == ':') {
    const char letter = upperCase(dosName[0]);
    drive = letter >= 'A' && letter <= 'Z' ? letter - 'A' : 26;
    out.rest.remove_prefix(2);
    fromCurrent = drive == current.drive;
    if (drive == 26) {
      out.failure = failure::kPathNotFound;
      out.message = std::string("no drive ") + dosName[0] + ":";
      return out;
    }
  } else if (!dosName.empty() && isSeparator(dosName.front()) && current.drive < 0) {
    drive = 'C' - 'A';
  }
  if (!out.rest.empty() && isSeparator(out.rest.front())) fromCurrent = false;
  out.drive = drive;

  if (drive >= 0 && drive != current.drive) {
    out.root = table.drives.roots[drive];
    if (out.root.empty()) {
      out.failure = failure::kPathNotFound;
      out.message = std::string("FLBANNER_DRIVE_") + static_cast<char>('A' + drive) + " is not set";
      return out;
    }
  } else {
    out.root = current.root;
    if (fromCurrent) {
      for (const std::string& part : current.parts) out.components.push_back({part, true});
    }
  }
  return out;
}

void appendComponents(std::vector<Component>& components, std::string_view rest) {
  forEachComponent(
      rest,
      [&components](int levels) {
        for (int level = 0; level < levels && !components.empty(); ++level) components.pop_back();
      },
      [&components](std::string_view part) {
        components.push_back({std::string(part), false});
        return true;
      });
}

}  // namespace names

using names::installedTable;
using names::placeCurrentFolder;

namespace {

// The current directory the sysop named (DriveTable::current): its drive, and the host names of
// the folders the walk finds for it from that drive's root. False, with the table as it was,
// when the name leads to no folder of a drive.
bool placeNamedCurrentFolder(names::InstalledTable& table, const std::string& dosName) {
  names::Start start = names::startOf(dosName, table);
  if (start.failure != 0 || start.drive < 0) return false;
  const std::string& root = table.drives.roots[start.drive];
  names::appendComponents(start.components, start.rest);
  std::string folder = root;
  if (!start.components.empty()) {
    const Resolution where = resolve(dosName);
    if (!where.exists || where.hostPath.compare(0, root.size(), root) != 0) return false;
    folder = where.hostPath;
  }
  platform::EntryInfo info;
  if (host_calls::describeEntry(folder, true, info) != 0 ||
      info.kind != platform::EntryKind::folder) {
    return false;
  }
  table.current.drive = start.drive;
  table.current.root = root;
  table.current.parts = names::splitHostPath(std::string_view(folder).substr(root.size()));
  table.currentLengths.reset();
  return true;
}

}  // namespace

void recheckFolders() {
  if (names::tableInstalled()) {
    names::foldersInUse().startArea();
  } else {
    names::foldersInUse().forgetFolders(false);
  }
}

DriveTable DriveTable::fromEnvironment() {
  DriveTable table;
  for (int letter = 0; letter < 26; ++letter) {
    const std::string variable = std::string("FLBANNER_DRIVE_") + static_cast<char>('A' + letter);
    if (const char* root = std::getenv(variable.c_str())) table.roots[letter] = root;
    const char* readOnly = std::getenv((variable + "_READONLY").c_str());
    table.readOnly[letter] = readOnly != nullptr && std::string_view(readOnly) == "1";
  }
  if (const char* current = std::getenv("FLBANNER_CURRENT")) table.current = current;
  return table;
}

void useDriveTable(const DriveTable& table) {
  // "/srv/bbs/c/" and "/srv/bbs/c" are one folder; host paths are built without the slash.
  DriveTable roots = table;
  for (std::string& root : roots.roots) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // A bare drive letter ("C:") names that drive's root, as DOSBox's "mount c C:\" does; on
    // Windows "C:" alone would be drive C:'s current folder.
    if (root.size() == 2 && root[1] == ':' && std::isalpha(static_cast<unsigned char>(root[0]))) {
      root += '/';
    }
  }
  if (installedTable()) installedTable()->folders.forgetFolders(false);
  installedTable().emplace();
  installedTable()->drives = roots;
  installedTable()->current = placeCurrentFolder(roots);
  if (!roots.current.empty() && !placeNamedCurrentFolder(*installedTable(), roots.current)) {
    writeNotice("FLBANNER_CURRENT=" + roots.current +
                " names no folder of a drive; the current folder stands where it is");
  }
}

void forgetDriveTable() {
  if (installedTable()) installedTable()->folders.forgetFolders(false);
  installedTable().reset();
}

}  // namespace flbanner::dos
