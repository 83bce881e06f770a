#include "textfile/dos_names_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "textfile/dos_files.h"
#include "textfile/dos_name_form.h"
#include "textfile/io_failure.h"
#include "textfile/short_names.h"
#include "textfile/text.h"

namespace flbanner::dos {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char asciiUpper(char c) { return static_cast<char>(upperCase(static_cast<std::uint8_t>(c))); }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

std::string joinPath(const std::string& folder, std::string_view entry) {
  if (folder.empty()) return std::string(entry);
  if (folder.back() == '/') return folder + std::string(entry);
  return folder + "/" + std::string(entry);
}

struct Entry {
  std::string name;
  unsigned char type;
  bool ownFile = false;  // created by this program since the listing was made
};

// The listings the walk made since forgetFolders, by host folder.
std::vector<std::pair<std::string, std::vector<Entry>>>& listings() {
  static std::vector<std::pair<std::string, std::vector<Entry>>> cached;
  return cached;
}

// The folders on the way that the walk found since forgetFolders: (folder, name as given) to
// the folder's host path.
std::vector<std::pair<std::string, std::string>>& foldersOnTheWay() {
  static std::vector<std::pair<std::string, std::string>> found;
  return found;
}

const std::string* knownFolder(const std::string& key) {
  for (const auto& [asked, hostPath] : foldersOnTheWay()) {
    if (asked == key) return &hostPath;
  }
  return nullptr;
}

std::vector<Entry>* cachedListing(const std::string& folder) {
  for (auto& [path, entries] : listings()) {
    if (path == folder) return &entries;
  }
  return nullptr;
}

// Lists `folder` (once until forgetFolders); nullptr with `error` set when it cannot be read.
const std::vector<Entry>* listing(const std::string& folder, int& error) {
  if (std::vector<Entry>* known = cachedListing(folder)) return known;
  const int dir = ::open(folder.empty() ? "." : folder.c_str(),
                         O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (dir < 0) {
    error = errno;
    return nullptr;
  }
  std::vector<Entry> entries;
  alignas(dirent64) static char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error = errno;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), entry->d_type});
      at += entry->d_reclen;
    }
  }
  ::close(dir);
  if (error != 0) return nullptr;
  listings().emplace_back(folder, std::move(entries));
  return &listings().back().second;
}

// The entry that DOS would take for `name`: the exact spelling, else the first of the
// case-insensitive matches in byte order.
const Entry* match(const std::vector<Entry>& entries, std::string_view name) {
  const Entry* best = nullptr;
  for (const Entry& entry : entries) {
    if (entry.name == name) return &entry;
    if (equalIgnoringCase(entry.name, name) && (best == nullptr || entry.name < best->name)) {
      best = &entry;
    }
  }
  return best;
}

struct Found {
  std::string name;
  unsigned char type = DT_UNKNOWN;
  bool ownFile = false;
};

std::string upperCased(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = asciiUpper(c);
  return out;
}

// Names that several entries of a folder spell, each in its own case (SFFILES.BBS and
// sffiles.bbs): DOS takes them for one, and a DOS emulator may take another one than this
// program. Each such name is said once a run.
std::unordered_set<std::string>& spellingsSaid() {
  static std::unordered_set<std::string> said;
  return said;
}

void saySpellings(const std::string& folder, const std::vector<std::string>& spellings,
                  const std::string& taken, bool asTheEmulatorOpens = false) {
  if (spellings.size() < 2) return;
  if (!spellingsSaid().insert(joinPath(folder, upperCased(taken))).second) return;
  std::string all;
  for (const std::string& spelling : spellings) all += (all.empty() ? "" : ", ") + spelling;
  writeNotice(folder + " holds " + all + ", one name to DOS; flbanner takes " + taken +
              (asTheEmulatorOpens ? ", the one DOSBox opens" : ", a DOS emulator may take another") +
              ": remove the stray copy");
}

std::vector<std::string> spellingsIn(const std::vector<Entry>& entries, std::string_view name) {
  std::vector<std::string> spellings;
  for (const Entry& entry : entries) {
    if (equalIgnoringCase(entry.name, name)) spellings.push_back(entry.name);
  }
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

// A folder on the way, found by an exact lookup, is listed once a run for its names with
// several spellings (kept: few folders are on the way, and few names have several).
std::unordered_map<std::string, std::vector<std::vector<std::string>>>& foldersLookedOver() {
  static std::unordered_map<std::string, std::vector<std::vector<std::string>>> lookedOver;
  return lookedOver;
}

void saySpellingsOnTheWay(const std::string& folder, std::string_view name,
                          bool asTheEmulatorOpens) {
  auto known = foldersLookedOver().find(folder);
  if (known == foldersLookedOver().end()) {
    std::vector<std::vector<std::string>> several;
    int ignored = 0;
    if (const std::vector<Entry>* entries = listing(folder, ignored)) {
      // In the order of their names ignoring case, so that several spellings stand together.
      std::vector<std::size_t> order(entries->size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      const auto before = [entries](std::size_t a, std::size_t b) {
        return std::lexicographical_compare(
            (*entries)[a].name.begin(), (*entries)[a].name.end(), (*entries)[b].name.begin(),
            (*entries)[b].name.end(), [](char x, char y) { return asciiUpper(x) < asciiUpper(y); });
      };
      std::sort(order.begin(), order.end(), before);
      for (std::size_t i = 1; i < order.size(); ++i) {
        const std::string& spelling = (*entries)[order[i]].name;
        const bool sameAsBefore = equalIgnoringCase(spelling, (*entries)[order[i - 1]].name);
        const bool first = i < 2 || !equalIgnoringCase(spelling, (*entries)[order[i - 2]].name);
        if (sameAsBefore && first) several.push_back(spellingsIn(*entries, spelling));
      }
    }
    known = foldersLookedOver().emplace(folder, std::move(several)).first;
  }
  for (const std::vector<std::string>& spellings : known->second) {
    if (equalIgnoringCase(spellings.front(), name))
      saySpellings(folder, spellings, std::string(name), asTheEmulatorOpens);
  }
}

// --- The emulator's view of a folder (short_names.h) ---

std::vector<std::string> hostNames(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const Entry& entry : entries) names.push_back(entry.name);
  return names;
}

// What the emulator shows under one DOS name: the host name its open reaches, and every host
// name shown under it when there are several.
struct ShownName {
  std::string dosName;
  std::string opened;
  std::vector<std::string> showing;
};

std::optional<ShownName> shownAs(const EmulatorFolder& view, const std::vector<std::string>& names,
                                 const std::string& dosName) {
  const std::optional<std::size_t> opened = view.opens(dosName);
  if (!opened) return std::nullopt;
  ShownName out{dosName, names[*opened], {}};
  const std::vector<std::size_t> showing = view.showing(dosName);
  if (showing.size() > 1) {
    for (std::size_t entry : showing) out.showing.push_back(names[entry]);
  }
  return out;
}

// Said once a run for each name that the emulator shows for several entries.
void sayAmbiguity(const std::string& folder, const ShownName& shown) {
  if (shown.showing.empty()) return;
  static std::unordered_set<std::string> said;
  if (!said.insert(joinPath(folder, shown.dosName)).second) return;
  std::string all;
  for (const std::string& name : shown.showing) all += (all.empty() ? "" : ", ") + name;
  writeNotice(folder + " holds " + all + ", all shown as " + shown.dosName +
              " in DOSBox, so the name is ambiguous in the emulator; flbanner takes " +
              shown.opened + ", the one DOSBox opens: rename the others");
}

// For a folder on the way, listed once a run: the names the emulator shows other than as a host
// name of their own (aliases, names of other spellings) or for several entries. Any other DOS
// name that the emulator opens is a host name spelt so.
std::unordered_map<std::string, std::vector<ShownName>>& emulatorNamesOnTheWay() {
  static std::unordered_map<std::string, std::vector<ShownName>> found;
  return found;
}

const std::vector<ShownName>& emulatorNamesOf(const std::string& folder);

const ShownName* shownOnTheWay(const std::string& folder, const std::string& dosName) {
  for (const ShownName& shown : emulatorNamesOf(folder)) {
    if (shown.dosName == dosName) return &shown;
  }
  return nullptr;
}

const std::vector<ShownName>& emulatorNamesOf(const std::string& folder) {
  auto known = emulatorNamesOnTheWay().find(folder);
  if (known != emulatorNamesOnTheWay().end()) return known->second;
  std::vector<ShownName> kept;
  int ignored = 0;
  if (const std::vector<Entry>* entries = listing(folder, ignored)) {
    const std::vector<std::string> names = hostNames(*entries);
    const EmulatorFolder view(names);
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& dosName = view.shortName(i);
      if (!seen.insert(dosName).second) continue;
      std::optional<ShownName> shown = shownAs(view, names, dosName);
      if (shown && (shown->opened != dosName || !shown->showing.empty())) {
        kept.push_back(std::move(*shown));
      }
    }
  }
  return emulatorNamesOnTheWay().emplace(folder, std::move(kept)).first->second;
}

std::optional<Found> foundOnTheWay(const std::string& folder, const std::string& hostName,
                                   bool asTheEmulatorOpens, int& error) {
  struct stat info;
  if (::lstat(joinPath(folder, hostName).c_str(), &info) != 0) {
    if (errno != ENOENT) error = errno;
    return std::nullopt;
  }
  saySpellingsOnTheWay(folder, hostName, asTheEmulatorOpens);
  return Found{hostName, S_ISDIR(info.st_mode)   ? static_cast<unsigned char>(DT_DIR)
                         : S_ISLNK(info.st_mode) ? static_cast<unsigned char>(DT_LNK)
                                                 : static_cast<unsigned char>(DT_REG)};
}

// --- end of the emulator's view ---

// Looks `name` up in `folder`. A name that DOS can open (in the form DOS gives it, dos_name_form.h)
// is the entry the emulator opens under it; else the exact host spelling, else the first in byte
// order of the entries equal to it but for case (names only the host could write). An exact
// lookup answers for a folder on the way when the folder is not listed yet; the last component,
// which is rarely spelt as on the host (DOS programs build "sffiles.bbs", DOS creates
// "SFFILES.BBS"), is looked up in the listing.
std::optional<Found> findEntry(const std::string& folder, std::string_view name, bool last,
                               int& error) {
  error = 0;
  const std::optional<std::string> dosName = dosForm(name);
  if (!last && cachedListing(folder) == nullptr) {
    std::optional<Found> found;
    if (dosName) {
      if (const ShownName* shown = shownOnTheWay(folder, *dosName)) {
        sayAmbiguity(folder, *shown);
        found = foundOnTheWay(folder, shown->opened, true, error);
      } else {
        found = foundOnTheWay(folder, *dosName, true, error);
      }
    }
    if (!found && error == 0) found = foundOnTheWay(folder, std::string(name), false, error);
    if (found || error != 0) return found;
  }
  const std::vector<Entry>* entries = listing(folder, error);
  if (entries == nullptr) return std::nullopt;
  if (dosName) {
    const std::vector<std::string> names = hostNames(*entries);
    if (const std::optional<ShownName> shown = shownAs(EmulatorFolder(names), names, *dosName)) {
      sayAmbiguity(folder, *shown);
      const Entry& entry = *std::find_if(entries->begin(), entries->end(), [&](const Entry& e) {
        return e.name == shown->opened;
      });
      saySpellings(folder, spellingsIn(*entries, entry.name), entry.name, true);
      return Found{entry.name, entry.type, entry.ownFile};
    }
  }
  if (const Entry* entry = match(*entries, name)) {
    saySpellings(folder, spellingsIn(*entries, name), entry->name);
    return Found{entry->name, entry->type, entry->ownFile};
  }
  return std::nullopt;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::vector<std::string> splitHostPath(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// The DOS current directory: where the current folder stands in the drive table.
struct CurrentDirectory {
  int drive = -1;                  // the current drive's index, or -1: the folder is a root
  std::string root;                // the current drive's host folder, or the current folder
  std::vector<std::string> parts;  // host names from that root down to the current folder
};

struct InstalledTable {
  DriveTable drives;
  CurrentDirectory current;
};

CurrentDirectory placeCurrentFolder(const DriveTable& drives) {
  CurrentDirectory out;
  char here[4096];
  const std::string folder = ::getcwd(here, sizeof here) != nullptr ? here : ".";
  out.root = folder;
  std::size_t deepest = 0;
  for (int letter = 0; letter < 26; ++letter) {
    if (drives.roots[letter].empty()) continue;
    const std::string root = canonical(drives.roots[letter]);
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

std::optional<InstalledTable>& installedTable() {
  static std::optional<InstalledTable> table;
  return table;
}

// Before a table is installed there are no drives, and the current folder is a root.
const InstalledTable& tableInUse() {
  if (installedTable()) return *installedTable();
  static InstalledTable none;
  none.current = placeCurrentFolder(none.drives);
  return none;
}

// One component still to be looked up, or (`known`) a host name taken from the current folder.
struct Component {
  std::string name;
  bool known = false;
};

// Where a name starts: the host folder of its drive's root and the components below it.
struct Start {
  int failure = 0;
  std::string root;
  std::vector<Component> components;
  std::string_view rest;  // the name after its drive
  std::string message;    // where the failure stands
};

Start startOf(std::string_view dosName, const InstalledTable& table) {
  Start out;
  out.rest = dosName;
  const CurrentDirectory& current = table.current;
  int drive = current.drive;
  bool fromCurrent = true;
  if (dosName.size() >= 2 && dosName[1] == ':') {
    const char letter = asciiUpper(dosName[0]);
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

// Components of dots are taken as DOS takes them, by name ("..." is two folders up): up from a
// drive's root stays there, so no name leaves the drive's folder, as none leaves a drive mounted
// in an emulator.
void appendComponents(std::vector<Component>& components, std::string_view rest) {
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty()) continue;
    if (const std::optional<int> up = levelsUp(part)) {
      for (int level = 0; level < *up && !components.empty(); ++level) components.pop_back();
      continue;
    }
    components.push_back({std::string(part), false});
  }
}

// Looks each component up below `folder` in turn.
Resolution walk(std::string folder, const std::vector<Component>& components) {
  Resolution out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    if (components[i].known) {
      folder = joinPath(folder, components[i].name);
      continue;
    }
    std::string key;
    if (!last) {
      key = folder + '\0' + components[i].name;
      if (const std::string* hostPath = knownFolder(key)) {
        folder = *hostPath;
        continue;
      }
    }
    int error = 0;
    const std::optional<Found> entry = findEntry(folder, components[i].name, last, error);
    if (!entry) {
      if (last && error == 0) {
        // The folder exists: a new file would be created here, under the name DOS would give
        // it, or in upper case when DOS has none for it.
        std::string upper = components[i].name;
        for (char& c : upper) c = asciiUpper(c);
        out.failure = failure::kFileNotFound;
        out.hostPath = joinPath(folder, dosForm(components[i].name).value_or(upper));
        return out;
      }
      out.hostPath = folder;
      for (std::size_t j = i; j < components.size(); ++j) {
        out.hostPath = joinPath(out.hostPath, components[j].name);
      }
      out.failure = error != 0 ? failureFromErrno(error) : failure::kPathNotFound;
      if (out.failure == failure::kFileNotFound) out.failure = failure::kPathNotFound;
      return out;
    }
    folder = joinPath(folder, entry->name);
    out.type = entry->type;
    out.ownFile = entry->ownFile;
    if (last) continue;
    const bool maybeFolder = entry->type == DT_LNK || entry->type == DT_UNKNOWN;
    if (entry->type != DT_DIR && !(maybeFolder && isDirectory(folder))) {
      out.failure = failure::kPathNotFound;
      out.hostPath = folder;
      return out;
    }
    foldersOnTheWay().emplace_back(std::move(key), folder);
  }
  out.hostPath = folder;
  out.exists = true;
  return out;
}

}  // namespace

Resolution resolve(std::string_view dosName) {
  // Without an installed table nothing is kept between names.
  if (!installedTable()) forgetFolders();
  dosName = dosName.substr(0, dosName.find('\0'));
  const InstalledTable& table = tableInUse();
  Start start = startOf(dosName, table);
  if (start.failure != 0) return {start.failure, start.message, false, DT_UNKNOWN, false};
  appendComponents(start.components, start.rest);
  const bool endsWithSeparator = !dosName.empty() && isSeparator(dosName.back());
  if (start.components.empty() || endsWithSeparator) {
    Resolution out;
    out.failure = start.components.empty() && !endsWithSeparator && isDirectory(start.root)
                      ? failure::kFileNotFound
                      : failure::kPathNotFound;
    out.hostPath = start.root;
    for (const Component& c : start.components) out.hostPath = joinPath(out.hostPath, c.name);
    return out;
  }
  return walk(start.root, start.components);
}

namespace {

std::pair<std::string, std::string> splitFolder(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return {"", hostPath};
  return {hostPath.substr(0, slash == 0 ? 1 : slash), hostPath.substr(slash + 1)};
}

}  // namespace

void noteCreated(const std::string& hostPath) {
  const auto [folder, name] = splitFolder(hostPath);
  std::vector<Entry>* entries = cachedListing(folder);
  if (entries == nullptr) return;
  for (Entry& entry : *entries) {
    if (entry.name == name) {
      entry.type = DT_REG;
      entry.ownFile = true;
      return;
    }
  }
  entries->push_back({name, DT_REG, true});
}

void noteErased(const std::string& hostPath) {
  const std::pair<std::string, std::string> place = splitFolder(hostPath);
  std::vector<Entry>* entries = cachedListing(place.first);
  if (entries == nullptr) return;
  std::erase_if(*entries, [&place](const Entry& entry) { return entry.name == place.second; });
}

void forgetFolders() {
  listings().clear();
  foldersOnTheWay().clear();
}

DriveTable DriveTable::fromEnvironment() {
  DriveTable table;
  for (int letter = 0; letter < 26; ++letter) {
    const std::string variable = std::string("FLBANNER_DRIVE_") + static_cast<char>('A' + letter);
    if (const char* root = std::getenv(variable.c_str())) table.roots[letter] = root;
  }
  return table;
}

void useDriveTable(const DriveTable& table) {
  // "/srv/bbs/c/" and "/srv/bbs/c" are one folder; host paths are built without the slash.
  DriveTable roots = table;
  for (std::string& root : roots.roots) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  }
  installedTable() = InstalledTable{roots, placeCurrentFolder(roots)};
  forgetFolders();
}

void forgetDriveTable() {
  installedTable().reset();
  forgetFolders();
}

}  // namespace flbanner::dos
