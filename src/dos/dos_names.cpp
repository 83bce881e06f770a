#include "dos/dos_names.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dos/dos_files.h"
#include "dos/dos_name_form.h"
#include "dos/host_calls.h"
#include "dos/notices.h"
#include "dos/short_names.h"
#include "dos/text.h"
#include "platform/failure_codes.h"

namespace flbanner::dos {
namespace {

using platform::EntryInfo;
using platform::EntryKind;
using platform::HostOutcome;
using platform::HostStatus;

using namespace host_calls;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperCase(a[i]) != upperCase(b[i])) return false;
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
  EntryKind kind = EntryKind::unknown;
  bool ownFile = false;  // created by this program since the listing was made
};

std::vector<std::string> spellingsIn(const std::vector<Entry>& entries, std::string_view name) {
  std::vector<std::string> spellings;
  for (const Entry& entry : entries) {
    if (equalIgnoringCase(entry.name, name)) spellings.push_back(entry.name);
  }
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

// The names in the listing that several entries spell, each in its own case, as groups of
// spellings.
std::vector<std::vector<std::string>> namesSpeltSeveralWays(const std::vector<Entry>& entries) {
  // In the order of their names ignoring case, so that several spellings stand together.
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto before = [&entries](std::size_t a, std::size_t b) {
    return std::lexicographical_compare(entries[a].name.begin(), entries[a].name.end(),
                                        entries[b].name.begin(), entries[b].name.end(),
                                        [](char x, char y) { return upperCase(x) < upperCase(y); });
  };
  std::sort(order.begin(), order.end(), before);
  std::vector<std::vector<std::string>> several;
  for (std::size_t i = 1; i < order.size(); ++i) {
    const std::string& spelling = entries[order[i]].name;
    const bool sameAsBefore = equalIgnoringCase(spelling, entries[order[i - 1]].name);
    const bool first = i < 2 || !equalIgnoringCase(spelling, entries[order[i - 2]].name);
    if (sameAsBefore && first) several.push_back(spellingsIn(entries, spelling));
  }
  return several;
}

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

// For a folder on the way: the names the emulator shows other than as a host name of their own
// (aliases, names of other spellings) or for several entries. Any other DOS name that the
// emulator opens is a host name spelt so.
std::vector<ShownName> namesShownOtherwise(const std::vector<Entry>& entries) {
  std::vector<ShownName> kept;
  const std::vector<std::string> names = hostNames(entries);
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
  return kept;
}

// An open folder and the host path it was reached by (for messages and the listings kept).
struct Dir {
  platform::FolderHandle handle;
  std::string path;
};

// What the walk learned of the host's folders. Listings and the folders on the way are kept
// until forgetFolders (the next area); what the emulator shows in folders on the way, what was
// said of names spelt several ways or shown twice, and the folders looked over for them, for the
// whole run (few folders are on the way).
class FolderCache {
 public:
  // The open folders are closed by forgetFolders alone, while the host that opened them is
  // surely there (a cache left at the process's end leaves them to the system).
  FolderCache() = default;
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The folder's listing (made once until forgetFolders); nullptr with `failure` set when it
  // cannot be read.
  const std::vector<Entry>* listing(const Dir& folder, int& failure) {
    if (std::vector<Entry>* known = cachedListing(folder.path)) return known;
    std::vector<platform::FolderEntry> found;
    failure = failureOf(retried([&] { return os().listFolderAt(folder.handle, found); }));
    if (failure != 0) return nullptr;
    std::vector<Entry> entries;
    entries.reserve(found.size());
    for (platform::FolderEntry& entry : found)
      entries.push_back({std::move(entry.name), entry.kind});
    listings_.emplace_back(folder.path, std::move(entries));
    return &listings_.back().second;
  }

  std::vector<Entry>* cachedListing(const std::string& folder) {
    for (auto& [path, entries] : listings_) {
      if (path == folder) return &entries;
    }
    return nullptr;
  }

  // A folder on the way, by (folder it stands in, name as given).
  const Dir* knownFolder(const std::string& key) const {
    for (const auto& [asked, folder] : foldersOnTheWay_) {
      if (asked == key) return &folder;
    }
    return nullptr;
  }
  void noteFolderOnTheWay(std::string key, Dir folder) {
    foldersOnTheWay_.emplace_back(std::move(key), std::move(folder));
  }

  // Open folders are kept until forgetFolders, so that every open of a name resolved meanwhile
  // goes through the folder that was looked at.
  Dir keep(platform::FolderHandle handle, std::string path) {
    open_.push_back({handle, std::move(path)});
    return open_.back();
  }
  // The folder opened by path (a drive's folder, the host's root: the sysop's own settings,
  // trusted as they stand), once until forgetFolders forgets the roots too.
  std::optional<Dir> folderByPath(const std::string& path, int& failure) {
    for (const auto& [byPath, folder] : byPath_) {
      if (byPath == path) return folder;
    }
    platform::FolderHandle handle;
    failure = failureOf(retried([&] { return os().openFolder(path, handle); }));
    if (failure != 0) return std::nullopt;
    byPath_.emplace_back(path, Dir{handle, path});
    return byPath_.back().second;
  }

  // Names that several entries of a folder spell (SFFILES.BBS and sffiles.bbs): DOS takes them
  // for one, and a DOS emulator may take another one than this program unless this program took
  // the one the emulator opens. Each such name is said once a run.
  void saySpellings(const std::string& folder, const std::vector<std::string>& spellings,
                    const std::string& taken, bool asTheEmulatorOpens = false) {
    if (spellings.size() < 2) return;
    if (!spellingsSaid_.insert(joinPath(folder, upperCased(taken))).second) return;
    std::string all;
    for (const std::string& spelling : spellings) all += (all.empty() ? "" : ", ") + spelling;
    writeNotice(folder + " holds " + all + ", one name to DOS; flbanner takes " + taken +
                (asTheEmulatorOpens ? ", the one DOSBox opens" : ", a DOS emulator may take another") +
                ": remove the stray copy");
  }

  // A folder on the way, found by an exact lookup, is listed once a run for its names with
  // several spellings.
  void saySpellingsOnTheWay(const Dir& dir, std::string_view name, bool asTheEmulatorOpens) {
    const std::string& folder = dir.path;
    auto known = foldersLookedOver_.find(folder);
    if (known == foldersLookedOver_.end()) {
      int ignored = 0;
      const std::vector<Entry>* entries = listing(dir, ignored);
      known = foldersLookedOver_
                  .emplace(folder, entries != nullptr ? namesSpeltSeveralWays(*entries)
                                                      : std::vector<std::vector<std::string>>{})
                  .first;
    }
    for (const std::vector<std::string>& spellings : known->second) {
      if (equalIgnoringCase(spellings.front(), name))
        saySpellings(folder, spellings, std::string(name), asTheEmulatorOpens);
    }
  }

  // Said once a run for each name that the emulator shows for several entries.
  void sayAmbiguity(const std::string& folder, const ShownName& shown) {
    if (shown.showing.empty()) return;
    if (!ambiguitiesSaid_.insert(joinPath(folder, shown.dosName)).second) return;
    std::string all;
    for (const std::string& name : shown.showing) all += (all.empty() ? "" : ", ") + name;
    writeNotice(folder + " holds " + all + ", all shown as " + shown.dosName +
                " in DOSBox, so the name is ambiguous in the emulator; flbanner takes " +
                shown.opened + ", the one DOSBox opens: rename the others");
  }

  // What the emulator shows under `dosName` in a folder on the way, when it is not simply the
  // host name spelt so (listed once a run).
  const ShownName* shownOnTheWay(const Dir& dir, const std::string& dosName) {
    const std::string& folder = dir.path;
    auto known = shownOnTheWay_.find(folder);
    if (known == shownOnTheWay_.end()) {
      int ignored = 0;
      const std::vector<Entry>* entries = listing(dir, ignored);
      known = shownOnTheWay_
                  .emplace(folder, entries != nullptr ? namesShownOtherwise(*entries)
                                                      : std::vector<ShownName>{})
                  .first;
    }
    for (const ShownName& shown : known->second) {
      if (shown.dosName == dosName) return &shown;
    }
    return nullptr;
  }

  // Everything learned of folders below the roots; the roots opened by path too unless
  // `keepRoots` (across the areas of a run, whose drive folders stay the sysop's settings).
  void forgetFolders(bool keepRoots) {
    listings_.clear();
    foldersOnTheWay_.clear();
    // Opened to look in alone: a failed close loses nothing.
    for (const Dir& folder : open_) static_cast<void>(os().closeFolder(folder.handle));
    open_.clear();
    if (keepRoots) return;
    for (const auto& [path, folder] : byPath_) static_cast<void>(os().closeFolder(folder.handle));
    byPath_.clear();
  }

  // The open folder last reached under this path, if any.
  const Dir* openFolderNamed(const std::string& path) const {
    for (auto folder = open_.rbegin(); folder != open_.rend(); ++folder) {
      if (folder->path == path) return &*folder;
    }
    for (const auto& [byPath, folder] : byPath_) {
      if (byPath == path) return &folder;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string, std::vector<Entry>>> listings_;
  std::vector<std::pair<std::string, Dir>> foldersOnTheWay_;
  std::vector<Dir> open_;
  std::vector<std::pair<std::string, Dir>> byPath_;
  std::unordered_set<std::string> spellingsSaid_;
  std::unordered_set<std::string> ambiguitiesSaid_;
  std::unordered_map<std::string, std::vector<std::vector<std::string>>> foldersLookedOver_;
  std::unordered_map<std::string, std::vector<ShownName>> shownOnTheWay_;
};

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
  EntryKind kind = EntryKind::unknown;
  bool ownFile = false;
  std::optional<Dir> opened;  // the folder itself, when the lookup opened it
};

// A folder on the way found by an exact lookup of `hostName`, or nothing (with `failure` set
// when the lookup failed otherwise than for a missing entry). The lookup is the open of the
// folder itself, never through a link: a link is found as one, and is followed (or not) by the
// walk; any other entry that is no folder is found as a file.
std::optional<Found> foundOnTheWay(FolderCache& cache, const Dir& folder,
                                   const std::string& hostName, bool asTheEmulatorOpens,
                                   int& failure) {
  platform::FolderHandle handle;
  const HostStatus status =
      retried([&] { return os().openFolderAt(folder.handle, hostName, handle); });
  Found found{hostName, EntryKind::folder, false, std::nullopt};
  if (status.ok()) {
    found.opened = cache.keep(handle, joinPath(folder.path, hostName));
  } else if (status.outcome == HostOutcome::isLink) {
    found.kind = EntryKind::symbolicLink;
  } else if (status.failure == failure::kPathNotFound) {
    found.kind = EntryKind::regular;
  } else {
    if (status.failure != failure::kFileNotFound) failure = failureOf(status);
    return std::nullopt;
  }
  cache.saySpellingsOnTheWay(folder, hostName, asTheEmulatorOpens);
  return found;
}

// Looks `name` up in `folder`. A name that DOS can open (in the form DOS gives it,
// dos_name_form.h) is the entry the emulator opens under it; else the exact host spelling, else
// the first in byte order of the entries equal to it but for case (names only the host could
// write). An exact lookup answers for a folder on the way when the folder is not listed yet; the
// last component, which is rarely spelt as on the host (DOS programs build "sffiles.bbs", DOS
// creates "SFFILES.BBS"), is looked up in the listing.
std::optional<Found> findEntry(FolderCache& cache, const Dir& dir, std::string_view name, bool last,
                               int& failure) {
  failure = 0;
  const std::string& folder = dir.path;
  const std::optional<std::string> dosName = dosForm(name);
  if (!last && cache.cachedListing(folder) == nullptr) {
    std::optional<Found> found;
    if (dosName) {
      if (const ShownName* shown = cache.shownOnTheWay(dir, *dosName)) {
        cache.sayAmbiguity(folder, *shown);
        found = foundOnTheWay(cache, dir, shown->opened, true, failure);
      } else {
        found = foundOnTheWay(cache, dir, *dosName, true, failure);
      }
    }
    if (!found && failure == 0) {
      found = foundOnTheWay(cache, dir, std::string(name), false, failure);
    }
    if (found || failure != 0) return found;
  }
  const std::vector<Entry>* entries = cache.listing(dir, failure);
  if (entries == nullptr) return std::nullopt;
  const Entry* entry = nullptr;
  if (dosName) {
    const std::vector<std::string> names = hostNames(*entries);
    if (const std::optional<ShownName> shown = shownAs(EmulatorFolder(names), names, *dosName)) {
      cache.sayAmbiguity(folder, *shown);
      entry = &*std::find_if(entries->begin(), entries->end(),
                             [&](const Entry& e) { return e.name == shown->opened; });
      cache.saySpellings(folder, spellingsIn(*entries, entry->name), entry->name, true);
    }
  }
  if (entry == nullptr) {
    entry = match(*entries, name);
    if (entry != nullptr) cache.saySpellings(folder, spellingsIn(*entries, name), entry->name);
  }
  if (entry == nullptr) return std::nullopt;
  Found found{entry->name, entry->kind, entry->ownFile, std::nullopt};
  // Some hosts and file systems list names without their kinds.
  if (found.kind == EntryKind::unknown) {
    EntryInfo info;
    if (failureOf(retried([&] { return os().describeAt(dir.handle, found.name, false, info); })) ==
        0) {
      found.kind = info.kind;
    }
  }
  return found;
}

bool isDirectory(const std::string& path) {
  EntryInfo info;
  return describeEntry(path, true, info) == 0 && info.kind == EntryKind::folder;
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

InstalledTable& tableInUse() {
  if (installedTable()) return *installedTable();
  noTable().current = placeCurrentFolder(noTable().drives);
  return noTable();
}

FolderCache& foldersInUse() {
  return installedTable() ? installedTable()->folders : noTable().folders;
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

// Where a walk that found nothing at component `i` stands: a new file's place when only the
// last component is missing (under its upper-case spelling, as DOS creates files), else a
// missing path.
Resolution notFound(const Dir& dir, const std::vector<Component>& components, std::size_t i,
                    int failure) {
  const std::string& folder = dir.path;
  Resolution out;
  if (i + 1 == components.size() && failure == 0) {
    // Under the name DOS would give it; none is made for a name DOS rejects.
    const std::string& name = components[i].name;
    const std::optional<std::string> form = dosForm(name);
    out.folder = dir.handle;
    out.entryName = form.value_or(upperCased(name));
    out.hostPath = joinPath(folder, out.entryName);
    out.creatable = form.has_value();
    out.failure =
        form || !holdsCharacterDosRejects(name) ? failure::kFileNotFound : failure::kPathNotFound;
    return out;
  }
  out.hostPath = folder;
  for (std::size_t j = i; j < components.size(); ++j) {
    out.hostPath = joinPath(out.hostPath, components[j].name);
  }
  out.failure =
      failure != 0 && failure != failure::kFileNotFound ? failure : failure::kPathNotFound;
  return out;
}

// Whether the protected-links rule lets the walk follow this link in the open folder.
bool mayFollowLink(const Dir& folder, const EntryInfo& link) {
  EntryInfo holder;
  if (failureOf(retried([&] { return os().describeAt(folder.handle, "", true, holder); })) != 0) {
    return false;
  }
  const std::uint32_t user = os().currentUser();
  return link.owner == user || link.owner == platform::Host::kSuperUser ||
         link.owner == holder.owner;
}

// The same for the link at `name` now (a look ahead: LinkWalk judges the link it reads).
bool mayFollow(const Dir& folder, const std::string& name) {
  EntryInfo link;
  if (failureOf(retried([&] { return os().describeAt(folder.handle, name, false, link); })) != 0) {
    return false;
  }
  return mayFollowLink(folder, link);
}

// As many links as the kernel follows in one name before it says ELOOP.
constexpr int kMostLinks = 40;

// A walk through links, which this program follows itself, one component at a time from an
// open folder, judging every link it meets when `guarded`.
struct LinkWalk {
  LinkWalk(FolderCache& folders, bool judged) : cache(folders), guarded(judged) {}

  FolderCache& cache;
  bool guarded = false;
  int links = 0;
  int failure = 0;
  std::string untrustedLink;  // with failure 5: the link it would not follow

  std::optional<Dir> failedWith(int code) {
    failure = code;
    return std::nullopt;
  }

  // Where the link at `name` in `folder` leads: the folder that holds its target's last
  // component, and that component ("." when the target names a folder alone). Nothing with
  // `failure` set when it leads nowhere or may not be followed, and nothing without a failure
  // when the host cannot read links (the caller then lets the host follow this one).
  std::optional<std::pair<Dir, std::string>> target(const Dir& folder, const std::string& name) {
    const std::string shown = joinPath(folder.path, name);
    if (++links > kMostLinks) {
      failure = failure::kPathNotFound;
      return std::nullopt;
    }
    std::string held;
    EntryInfo link;
    const HostStatus read =
        retried([&] { return os().readLinkAt(folder.handle, name, held, link); });
    const bool judged = read.ok()
                            ? mayFollowLink(folder, link)
                            : read.outcome != HostOutcome::unsupported || mayFollow(folder, name);
    if (guarded && !judged) {
      failure = failure::kAccessDenied;
      untrustedLink = shown;
      return std::nullopt;
    }
    if (read.outcome == HostOutcome::unsupported) return std::nullopt;
    if (!read.ok()) {
      failure = failureOf(read);
      return std::nullopt;
    }
    std::optional<Dir> at = folder;
    if (!held.empty() && held.front() == '/') at = cache.folderByPath("/", failure);
    std::vector<std::string> parts = splitHostPath(held);
    std::erase(parts, ".");
    std::string last = parts.empty() ? "." : parts.back();
    if (!parts.empty()) parts.pop_back();
    for (const std::string& part : parts) {
      if (!at) return std::nullopt;
      at = into(*at, part);
    }
    if (!at) return std::nullopt;
    return std::pair{*at, std::move(last)};
  }

  // The folder at `name` in `folder`, never through a link the rule forbids.
  std::optional<Dir> into(const Dir& folder, const std::string& name) {
    platform::FolderHandle handle;
    const HostStatus opened =
        retried([&] { return os().openFolderAt(folder.handle, name, handle); });
    const std::string path = name == ".." ? folder.path + "/.." : joinPath(folder.path, name);
    if (opened.ok()) return cache.keep(handle, path);
    if (opened.outcome != HostOutcome::isLink) return failedWith(failureOf(opened));
    const std::optional<std::pair<Dir, std::string>> to = target(folder, name);
    if (to) return into(to->first, to->second);
    if (failure != 0) return std::nullopt;
    // A host that cannot read a link follows it itself, by the link's path.
    return cache.folderByPath(path, failure);
  }
};

// Whether links met at this component are judged by the protected-links rule.
bool judgesLinks(LinkRule links, bool last) {
  return links == LinkRule::protectedToTheFile || (links == LinkRule::protectedOnTheWay && !last);
}

// What a folder on the way is kept under: the folder it stands in and the name as given. A
// folder found through a link is known again only under the same rule.
std::string onTheWayKey(const Dir& folder, const std::string& name, LinkRule links) {
  return folder.path + '\0' + name + (links == LinkRule::followAny ? "" : "\1");
}

// The entry for `component` in `folder`: a host name taken from the current folder as it
// stands, any other looked up; nothing, with `failure` set, when none is found.
std::optional<Found> entryFor(FolderCache& cache, const Dir& folder, const Component& component,
                              bool last, int& failure) {
  if (component.known) return Found{component.name, EntryKind::unknown, false, std::nullopt};
  return findEntry(cache, folder, component.name, last, failure);
}

// Where the walk ends at the last component, found in `folder` under `foundPath`: the entry,
// or a refusal for a link the rule forbids (`guarded`).
Resolution reachedTheEnd(const Dir& folder, const Found& entry, const std::string& foundPath,
                         bool guarded, LinkRule links) {
  Resolution out;
  out.links = links;
  out.hostPath = foundPath;
  if (guarded && entry.kind == EntryKind::symbolicLink && !mayFollow(folder, entry.name)) {
    out.failure = failure::kAccessDenied;
    out.untrustedLink = foundPath;
    return out;
  }
  out.folder = folder.handle;
  out.entryName = entry.name;
  out.kind = entry.kind;
  out.ownFile = entry.ownFile;
  out.exists = true;
  return out;
}

// Where the walk stops at a component on the way that leads to no folder it may enter: a
// missing folder, or an entry that is none, is a missing path; any other failure stands.
Resolution stoppedOnTheWay(const LinkWalk& through, const std::string& foundPath, LinkRule links) {
  Resolution out;
  out.links = links;
  out.failure = through.failure == 0 || through.failure == failure::kFileNotFound
                    ? failure::kPathNotFound
                    : through.failure;
  out.hostPath = foundPath;
  out.untrustedLink = through.untrustedLink;
  return out;
}

// Looks each component up below `folder` in turn, by descriptors: each folder on the way is
// opened from the one before it, never through a link; a link is judged by `links` against the
// folder it stands in and followed by LinkWalk. What a check looked at is what the next step
// opens, however the names change meanwhile.
Resolution walk(FolderCache& cache, const std::string& rootPath,
                const std::vector<Component>& components, LinkRule links) {
  int failure = 0;
  std::optional<Dir> root = cache.folderByPath(rootPath, failure);
  if (!root) return notFound(Dir{{}, rootPath}, components, 0, failure);
  Dir folder = *root;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string key;
    if (!last) {
      key = onTheWayKey(folder, components[i].name, links);
      if (const Dir* known = cache.knownFolder(key)) {
        folder = *known;
        continue;
      }
    }
    const std::optional<Found> entry = entryFor(cache, folder, components[i], last, failure);
    if (!entry) return notFound(folder, components, i, failure);
    const std::string found = joinPath(folder.path, entry->name);
    const bool guarded = judgesLinks(links, last);
    if (last) return reachedTheEnd(folder, *entry, found, guarded, links);
    LinkWalk through{cache, guarded};
    std::optional<Dir> next = entry->opened;
    if (!next && entry->kind != EntryKind::regular) next = through.into(folder, entry->name);
    if (!next) return stoppedOnTheWay(through, found, links);
    // Under the name it was reached by, as the messages and the listings kept know it.
    next->path = found;
    cache.noteFolderOnTheWay(std::move(key), *next);
    folder = *next;
  }
  Resolution out;
  out.links = links;
  out.hostPath = folder.path;
  return out;
}

std::pair<std::string, std::string> splitFolder(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return {"", hostPath};
  return {hostPath.substr(0, slash == 0 ? 1 : slash), hostPath.substr(slash + 1)};
}

// DOS builds a full name of at most 79 characters.
constexpr std::size_t kDosPathLength = 80;
// The longest component DOS holds: eight characters, a dot and three.
constexpr std::size_t kLongestDosComponent = 12;

// The lengths of the current directory's components as DOS holds them: the names the emulator
// shows for them (an alias for a long host name).
std::vector<std::size_t> shownLengths(const CurrentDirectory& current) {
  std::vector<std::size_t> lengths;
  std::string folder = current.root;
  for (const std::string& part : current.parts) {
    std::size_t length = dosFormLength(part);
    std::vector<platform::FolderEntry> found;
    if (failureOf(retried([&] { return os().listFolder(folder, found); })) == 0) {
      std::vector<std::string> names;
      names.reserve(found.size());
      for (platform::FolderEntry& entry : found) names.push_back(std::move(entry.name));
      const auto at = std::find(names.begin(), names.end(), part);
      if (at != names.end()) {
        length =
            EmulatorFolder(names).shortName(static_cast<std::size_t>(at - names.begin())).size();
      }
    }
    lengths.push_back(length);
    folder = joinPath(folder, part);
  }
  return lengths;
}

// Whether the full name DOS builds reaches kDosPathLength at some component: it starts from
// the current directory's components (of these lengths) and takes the name's components in
// turn, dots going up.
bool reachesDosPathLength(std::vector<std::size_t> lengths, std::string_view rest) {
  std::size_t total = 0;
  for (const std::size_t length : lengths) total += length;
  bool reached = false;
  forEachComponent(
      rest,
      [&](int levels) {
        for (int level = 0; level < levels && !lengths.empty(); ++level) {
          total -= lengths.back();
          lengths.pop_back();
        }
      },
      [&](std::string_view part) {
        lengths.push_back(dosFormLength(part));
        total += lengths.back();
        reached = total + lengths.size() - 1 >= kDosPathLength;
        return !reached;
      });
  return reached;
}

// Whether DOS refuses the name for its length. The current directory's own lengths are looked
// up only when its components at their longest could make the difference.
bool tooLongForDos(InstalledTable& table, const Start& start) {
  if (start.rest.size() >= kDosPathLength) return true;
  const std::size_t fromCurrent = start.components.size();
  if (!reachesDosPathLength(std::vector<std::size_t>(fromCurrent, kLongestDosComponent),
                            start.rest)) {
    return false;
  }
  if (fromCurrent == 0) return true;
  if (!table.currentLengths) table.currentLengths = shownLengths(table.current);
  return reachesDosPathLength(*table.currentLengths, start.rest);
}

std::string hostPathOf(const Start& start) {
  std::string path = start.root;
  for (const Component& c : start.components) path = joinPath(path, c.name);
  return path;
}

}  // namespace

Resolution resolve(std::string_view dosName, LinkRule links) {
  // Without an installed table nothing is kept between names.
  if (!installedTable()) foldersInUse().forgetFolders(false);
  dosName = dosName.substr(0, dosName.find('\0'));
  InstalledTable& table = tableInUse();
  Start start = startOf(dosName, table);
  if (start.failure != 0) {
    Resolution out;
    out.failure = start.failure;
    out.hostPath = start.message;
    return out;
  }
  const bool tooLong = tooLongForDos(table, start);
  appendComponents(start.components, start.rest);
  const bool endsWithSeparator = !dosName.empty() && isSeparator(dosName.back());
  if (tooLong || start.components.empty() || endsWithSeparator) {
    Resolution out;
    out.failure =
        !tooLong && start.components.empty() && !endsWithSeparator && isDirectory(start.root)
            ? failure::kFileNotFound
            : failure::kPathNotFound;
    out.hostPath = hostPathOf(start);
    return out;
  }
  return walk(table.folders, start.root, start.components, links);
}

bool sameDosFile(std::string_view a, std::string_view b) {
  InstalledTable& table = tableInUse();
  const auto dosFullName =
      [&table](std::string_view name) -> std::optional<std::vector<std::string>> {
    name = name.substr(0, name.find('\0'));
    Start start = startOf(name, table);
    if (start.failure != 0) return std::nullopt;
    appendComponents(start.components, start.rest);
    std::vector<std::string> full{start.root};
    for (const Component& c : start.components) {
      full.push_back(c.known ? c.name : dosForm(c.name).value_or(upperCased(c.name)));
    }
    return full;
  };
  const std::optional<std::vector<std::string>> first = dosFullName(a);
  return first && first == dosFullName(b);
}

HostStatus openResolved(Resolution& where, const platform::OpenRequest& request,
                        platform::FileHandle& file) {
  Dir at{where.folder, splitFolder(where.hostPath).first};
  std::string name = where.entryName;
  LinkWalk through{foldersInUse(), where.links == LinkRule::protectedToTheFile};
  platform::OpenRequest once = request;
  once.noFollow = true;
  for (;;) {
    const HostStatus opened = retried([&] { return os().openAt(at.handle, name, once, file); });
    if (opened.outcome != HostOutcome::isLink || request.noFollow) return opened;
    std::optional<std::pair<Dir, std::string>> to = through.target(at, name);
    if (!to && through.failure == 0) {
      // A host that cannot read a link follows it itself, by the link's path.
      return retried([&] { return os().open(joinPath(at.path, name), request, file); });
    }
    if (!to) {
      where.untrustedLink = through.untrustedLink;
      return HostStatus::failedWith(through.failure);
    }
    at = std::move(to->first);
    name = std::move(to->second);
  }
}

HostStatus describeResolved(const Resolution& where, bool followLink, EntryInfo& info) {
  return retried([&] { return os().describeAt(where.folder, where.entryName, followLink, info); });
}

HostStatus removeResolved(const Resolution& where) {
  return retried([&] { return os().removeAt(where.folder, where.entryName); });
}

HostStatus syncFolderHolding(const std::string& hostPath) {
  const std::string folder = splitFolder(hostPath).first;
  if (const Dir* open = foldersInUse().openFolderNamed(folder)) {
    return retried([&] { return os().syncFolderAt(open->handle); });
  }
  return retried([&] { return os().syncFolder(folder.empty() ? "." : folder); });
}

void noteCreated(const std::string& hostPath) {
  const auto [folder, name] = splitFolder(hostPath);
  std::vector<Entry>* entries = foldersInUse().cachedListing(folder);
  if (entries == nullptr) return;
  for (Entry& entry : *entries) {
    if (entry.name == name) {
      entry.kind = EntryKind::regular;
      entry.ownFile = true;
      return;
    }
  }
  entries->push_back({name, EntryKind::regular, true});
}

void noteErased(const std::string& hostPath) {
  const std::pair<std::string, std::string> place = splitFolder(hostPath);
  std::vector<Entry>* entries = foldersInUse().cachedListing(place.first);
  if (entries == nullptr) return;
  std::erase_if(*entries, [&place](const Entry& entry) { return entry.name == place.second; });
}

void forgetFolders() { foldersInUse().forgetFolders(installedTable().has_value()); }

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
}

void forgetDriveTable() {
  if (installedTable()) installedTable()->folders.forgetFolders(false);
  installedTable().reset();
}

}  // namespace flbanner::dos
