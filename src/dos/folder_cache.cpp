// The folder cache of the name lookup (folder_cache.h): listings made through the folders the
// walk opened, the folders kept open until forgetFolders, and the notices said once a run.
#include "dos/folder_cache.h"

#include <algorithm>

#include "dos/host_calls.h"
#include "dos/io_failure.h"
#include "dos/notices.h"
#include "dos/short_names.h"
#include "dos/text.h"

namespace flbanner::dos::names {

using platform::EntryKind;
using namespace host_calls;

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

std::vector<std::string> spellingsIn(const std::vector<Entry>& entries, std::string_view name) {
  std::vector<std::string> spellings;
  for (const Entry& entry : entries) {
    if (equalIgnoringCase(entry.name, name)) spellings.push_back(entry.name);
  }
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

namespace {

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

}  // namespace

std::vector<std::string> hostNames(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const Entry& entry : entries) names.push_back(entry.name);
  return names;
}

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

namespace {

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

}  // namespace

template <typename Learned>
const Learned& FolderCache::keptForTheRun(std::unordered_map<std::string, Learned>& kept,
                                          const Dir& dir,
                                          Learned (*learn)(const std::vector<Entry>&)) {
  auto known = kept.find(dir.path);
  if (known == kept.end()) {
    int ignored = 0;
    const std::vector<Entry>* entries = listing(dir, ignored);
    known = kept.emplace(dir.path, entries != nullptr ? learn(*entries) : Learned{}).first;
  }
  return known->second;
}

const std::vector<Entry>* FolderCache::listing(const Dir& folder, int& failure) {
  if (std::vector<Entry>* known = cachedListing(folder.path)) return known;
  std::vector<platform::FolderEntry> found;
  failure = failureOf(retried([&] { return os().listFolderAt(folder.handle, found); }));
  if (failure != 0) return nullptr;
  std::vector<Entry> entries;
  entries.reserve(found.size());
  for (platform::FolderEntry& entry : found) entries.push_back({std::move(entry.name), entry.kind});
  listings_.emplace_back(folder.path, std::move(entries));
  return &listings_.back().second;
}

std::vector<Entry>* FolderCache::cachedListing(const std::string& folder) {
  for (auto& [path, entries] : listings_) {
    if (path == folder) return &entries;
  }
  return nullptr;
}

const Dir* FolderCache::knownFolder(const std::string& key) const {
  for (const auto& [asked, folder] : foldersOnTheWay_) {
    if (asked == key) return &folder;
  }
  return nullptr;
}

void FolderCache::noteFolderOnTheWay(std::string key, Dir folder) {
  foldersOnTheWay_.emplace_back(std::move(key), std::move(folder));
}

Dir FolderCache::keep(platform::FolderHandle handle, std::string path) {
  open_.push_back({handle, std::move(path)});
  return open_.back();
}

std::optional<Dir> FolderCache::folderByPath(const std::string& path, int& failure) {
  for (const auto& [byPath, folder] : byPath_) {
    if (byPath == path) return folder;
  }
  platform::FolderHandle handle;
  failure = failureOf(retried([&] { return os().openFolder(path, handle); }));
  if (failure != 0) return std::nullopt;
  byPath_.emplace_back(path, Dir{handle, path});
  return byPath_.back().second;
}

void FolderCache::saySpellings(const std::string& folder, const std::vector<std::string>& spellings,
                               const std::string& taken, bool asTheEmulatorOpens) {
  if (spellings.size() < 2) return;
  if (!spellingsSaid_.insert(joinPath(folder, upperCased(taken))).second) return;
  std::string all;
  for (const std::string& spelling : spellings) all += (all.empty() ? "" : ", ") + spelling;
  writeNotice(
      folder + " holds " + all + ", one name to DOS; flbanner takes " + taken +
      (asTheEmulatorOpens ? ", the one DOSBox opens" : ", a DOS emulator may take another") +
      ": remove the stray copy");
}

void FolderCache::saySpellingsOnTheWay(const Dir& dir, std::string_view name,
                                       bool asTheEmulatorOpens) {
  for (const std::vector<std::string>& spellings :
       keptForTheRun(foldersLookedOver_, dir, namesSpeltSeveralWays)) {
    if (equalIgnoringCase(spellings.front(), name))
      saySpellings(dir.path, spellings, std::string(name), asTheEmulatorOpens);
  }
}

void FolderCache::sayAmbiguity(const std::string& folder, const ShownName& shown) {
  if (shown.showing.empty()) return;
  if (!ambiguitiesSaid_.insert(joinPath(folder, shown.dosName)).second) return;
  std::string all;
  for (const std::string& name : shown.showing) all += (all.empty() ? "" : ", ") + name;
  writeNotice(folder + " holds " + all + ", all shown as " + shown.dosName +
              " in DOSBox, so the name is ambiguous in the emulator; flbanner takes " +
              shown.opened + ", the one DOSBox opens: rename the others");
}

const ShownName* FolderCache::shownOnTheWay(const Dir& dir, const std::string& dosName) {
  for (const ShownName& shown : keptForTheRun(shownOnTheWay_, dir, namesShownOtherwise)) {
    if (shown.dosName == dosName) return &shown;
  }
  return nullptr;
}

void FolderCache::forgetFolders(bool keepRoots) {
  listings_.clear();
  foldersOnTheWay_.clear();
  // Opened to look in alone: a failed close loses nothing.
  for (const Dir& folder : open_) static_cast<void>(os().closeFolder(folder.handle));
  open_.clear();
  if (keepRoots) return;
  for (const auto& [path, folder] : byPath_) static_cast<void>(os().closeFolder(folder.handle));
  byPath_.clear();
}

const Dir* FolderCache::openFolderNamed(const std::string& path) const {
  for (auto folder = open_.rbegin(); folder != open_.rend(); ++folder) {
    if (folder->path == path) return &*folder;
  }
  for (const auto& [byPath, folder] : byPath_) {
    if (byPath == path) return &folder;
  }
  return nullptr;
}

}  // namespace flbanner::dos::names
