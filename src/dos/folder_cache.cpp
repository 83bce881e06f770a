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
  // A different length settles it without comparing a letter, and the loop below may then index
  // both names by the same `i`.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upperCase(a[i]) != upperCase(b[i])) return false;
  }
  return true;
}

std::string joinPath(const std::string& folder, std::string_view entry) {
  // An empty folder adds no slash, so a relative entry stays relative. The root keeps its single
  // one: "/" and "a" give "/a", "srv" and "a" give "srv/a".
  if (folder.empty()) return std::string(entry);
  if (folder.back() == '/') return folder + std::string(entry);
  return folder + "/" + std::string(entry);
}

// Empty components are dropped, so "/srv//bbs/" gives "srv" and "bbs", and a path of slashes alone
// gives nothing. Whether the path began at the root is lost: a caller that needs it must look at
// the path itself.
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
  // The host may list entries in any order; sorting makes the notices built from this read the
  // same from run to run.
  std::sort(spellings.begin(), spellings.end());
  return spellings;
}

namespace {

// The names in the listing that several entries spell, each in its own case, as groups of
// spellings.
std::vector<std::vector<std::string>> namesSpeltSeveralWays(const std::vector<Entry>& entries) {
  // In the order of their names ignoring case, so that several spellings stand together.
  std::vector<std::size_t> order(entries.size());
  // Indexes are sorted rather than the entries, whose order the caller keeps.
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
    // A group is taken at its second member alone. With "A", "a" and "B" sorted, i = 1 matches its
    // neighbour and has none before that, so the group is pushed; i = 2 matches nothing. A third
    // spelling of "A" would match the name two places back too and add no second group.
    const bool first = i < 2 || !equalIgnoringCase(spelling, entries[order[i - 2]].name);
    if (sameAsBefore && first) several.push_back(spellingsIn(entries, spelling));
  }
  return several;
}

}  // namespace

// Keeps the order of the entries, so an index the emulator's view gives back is good for the names
// and the entries alike.
std::vector<std::string> hostNames(const std::vector<Entry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const Entry& entry : entries) names.push_back(entry.name);
  return names;
}

// `view` must have been made from these same `names`, since it answers with indexes into them.
// `showing` is filled only when several entries share the DOS name, so an empty one means that the
// name is unambiguous.
std::optional<ShownName> shownAs(const EmulatorFolder& view, const std::vector<std::string>& names,
                                 const std::string& dosName) {
  const std::optional<std::size_t> opened = view.opens(dosName);
  if (!opened) return std::nullopt;
  ShownName out{dosName, names[*opened], *opened, {}};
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
    // Entries that share a short name would give the same answer again, so each DOS name is asked
    // about once.
    if (!seen.insert(dosName).second) continue;
    std::optional<ShownName> shown = shownAs(view, names, dosName);
    if (shown && (shown->opened != dosName || !shown->showing.empty())) {
      kept.push_back(std::move(*shown));
    }
  }
  return kept;
}

}  // namespace

namespace {

// Moves the names out of `listed`, which the caller must not read afterwards.
std::vector<Entry> entriesOf(std::vector<platform::FolderEntry>& listed) {
  std::vector<Entry> entries;
  entries.reserve(listed.size());
  for (platform::FolderEntry& entry : listed) {
    entries.push_back({std::move(entry.name), entry.kind});
  }
  return entries;
}

}  // namespace

// Fills both maps for the folder at once, keyed by its path. Neither is refreshed when the folder
// changes later, so what is learned here stands for the life of the cache.
void FolderCache::lookOver(const Dir& dir) {
  if (foldersLookedOver_.contains(dir.path)) return;
  // A listing of its own unless one is kept: the walk goes on by exact lookups in a folder on
  // the way, which a listing kept across areas would cost a describe an area more.
  std::vector<Entry> listedNow;
  const std::vector<Entry>* entries = nullptr;
  if (const Listing* listed = listingOf(dir.path)) {
    entries = &listed->entries;
  } else if (std::vector<platform::FolderEntry> found;
             failureOf(retried([&] { return os().listFolderAt(dir.handle, found); })) == 0) {
    listedNow = entriesOf(found);
    entries = &listedNow;
  }
  // The empty places are made before the check for a failed listing, so an unreadable folder
  // counts as looked over and is not listed again at each lookup.
  std::vector<std::vector<std::string>>& spelt = foldersLookedOver_[dir.path];
  std::vector<ShownName>& shown = shownOnTheWay_[dir.path];
  if (entries == nullptr) return;
  spelt = namesSpeltSeveralWays(*entries);
  shown = namesShownOtherwise(*entries);
}

namespace {

constexpr std::int64_t kSecond = 1000000000;

// How much older than a listing the folder's times must be for any later change to show a later
// time: the host's tick, and the file system's own rounding (times in whole seconds come from
// one that keeps no finer, FAT keeping two).
std::int64_t margin(std::int64_t modifiedNs, std::int64_t changedNs, std::int64_t hostTickNs) {
  // With a tick of 10 ms, times that both fall on whole seconds give a margin of 2.01 s, and
  // others one of 20 ms. Both must be whole, since one finer time shows that the file system keeps
  // fractions.
  const bool wholeSeconds = modifiedNs % kSecond == 0 && changedNs % kSecond == 0;
  return hostTickNs + (wholeSeconds ? 2 * kSecond : kSecond / 100);
}

}  // namespace

// `failure` is written only when the folder has to be listed; a kept listing leaves it as it was,
// so callers go by the returned pointer. That pointer is good until the listing is dropped, by a
// failed proof, `letGo`, `startArea` or `forgetFolders`.
const std::vector<Entry>* FolderCache::listing(const Dir& folder, int& failure) {
  if (Listing* known = listingOf(folder.path)) return &known->entries;
  // The clock before the folder is described, the folder before it is listed: a change after
  // the listing then has a later time than the one described, whenever that time is older than
  // the clock by the margin.
  const platform::Host::Clock clock = os().clock();
  platform::EntryInfo described;
  // A zero time is taken as unknown. The listing is then still made and used, but cannot outlive
  // the area.
  const bool knowsTimes =
      failureOf(retried([&] { return os().describeAt(folder.handle, "", false, described); })) ==
          0 &&
      described.kind == EntryKind::folder && described.modifiedNs != 0 && clock.nowNs != 0;
  std::vector<platform::FolderEntry> found;
  failure = failureOf(retried([&] { return os().listFolderAt(folder.handle, found); }));
  if (failure != 0) return nullptr;
  Listing made;
  made.path = folder.path;
  made.handle = folder.handle;
  made.entries = entriesOf(found);
  made.folder = {described.device, described.inode, described.modifiedNs, described.changedNs};
  // The later of the two times counts. With the clock at 100 s and a tick of 10 ms, a folder
  // changed at 99.5 s passes (99.5 is below 99.98), while one changed at exactly 99 s does not
  // (the limit is 97.99).
  made.provable = knowsTimes &&
                  std::max(described.modifiedNs, described.changedNs) <=
                      clock.nowNs - margin(described.modifiedNs, described.changedNs, clock.tickNs);
  // Just made, so it serves for the rest of this area even when it is not provable; `startArea`
  // then drops it if it isn't.
  made.checked = true;
  made.usedInArea = area_;
  // The description was taken through the same handle, so it can stand as the identity of the
  // folder on the way and spare `stillHolds` a describe later.
  if (knowsTimes) {
    for (OnTheWay& known : foldersOnTheWay_) {
      if (known.folder.handle == folder.handle && !known.identity) known.identity = made.folder;
    }
  }
  listings_.push_back(std::move(made));
  return &listings_.back().entries;
}

// The entries can be edited in place, to note what the run made or removed. `changedByTheRun` must
// follow, or the view and spellings made from the old entries go on being used.
std::vector<Entry>* FolderCache::cachedListing(const std::string& folder) {
  Listing* known = listingOf(folder);
  return known != nullptr ? &known->entries : nullptr;
}

std::optional<ShownName> FolderCache::shownInListing(const std::string& folder,
                                                     const std::string& dosName) {
  Listing* known = listingOf(folder);
  if (known == nullptr) return std::nullopt;
  // Made at the first question and kept with the listing, so further names looked up in the same
  // folder cost no new view.
  if (!known->view) {
    known->names = hostNames(known->entries);
    known->view.emplace(*known->names);
  }
  return shownAs(*known->view, *known->names, dosName);
}

std::vector<std::string> FolderCache::spellingsInListing(const std::string& folder,
                                                        std::string_view name) {
  Listing* known = listingOf(folder);
  if (known == nullptr) return {};
  if (!known->spellings) {
    known->spellings.emplace();
    // Grouping by upper-cased name once replaces a pass over all entries for each lookup; the sort
    // below gives the same byte order as `spellingsIn`.
    for (const Entry& entry : known->entries) {
      (*known->spellings)[upperCased(entry.name)].push_back(entry.name);
    }
    for (auto& [upper, spelt] : *known->spellings) std::sort(spelt.begin(), spelt.end());
  }
  const auto found = known->spellings->find(upperCased(name));
  return found != known->spellings->end() ? found->second : std::vector<std::string>{};
}

void FolderCache::changedByTheRun(const std::string& folder) {
  for (Listing& listing : listings_) {
    if (listing.path != folder) continue;
    // `checked` is left alone: within this area the listing goes on serving with the caller's
    // notes in it, and the next `startArea` discards it. Only what was derived from the entries is
    // cleared now, to be made again when asked.
    listing.provable = false;
    listing.view.reset();
    listing.names.reset();
    listing.spellings.reset();
  }
}

// Every use of a kept listing comes through here, so none is served unproven in an area. One that
// fails its proof is erased at once, and `listing` then makes a new one.
FolderCache::Listing* FolderCache::listingOf(const std::string& folder) {
  for (auto listing = listings_.begin(); listing != listings_.end(); ++listing) {
    if (listing->path != folder) continue;
    if (!stillHolds(*listing)) {
      listings_.erase(listing);
      return nullptr;
    }
    // Marks it as used, which carries it past the next `startArea`.
    listing->usedInArea = area_;
    return &*listing;
  }
  return nullptr;
}

bool FolderCache::stillHolds(Listing& listing) {
  if (listing.checked) return true;
  // A listing whose folder was closed has no handle to be described through, so it can't be
  // proven.
  if (!listing.provable || !isOpen(listing.handle)) return false;
  platform::EntryInfo now;
  if (failureOf(retried([&] { return os().describeAt(listing.handle, "", false, now); })) != 0) {
    return false;
  }
  const Identity& then = listing.folder;
  // All four must match: device and inode show that it is the same folder, the two times that no
  // entry came or went since.
  listing.checked = now.device == then.device && now.inode == then.inode &&
                    now.modifiedNs == then.modifiedNs && now.changedNs == then.changedNs;
  return listing.checked;
}

const Dir* FolderCache::knownFolder(const std::string& key, const Dir& parent) {
  for (auto known = foldersOnTheWay_.begin(); known != foldersOnTheWay_.end(); ++known) {
    if (known->key != key) continue;
    if (!stillHolds(*known, parent)) {
      // The handle is copied first, because erasing the record destroys the one it holds. The
      // returned pointer leads into a vector, so it is good only until a folder is next noted or
      // dropped.
      const platform::FolderHandle handle = known->folder.handle;
      foldersOnTheWay_.erase(known);
      letGo(handle);
      return nullptr;
    }
    known->usedInArea = area_;
    return &known->folder;
  }
  return nullptr;
}

bool FolderCache::stillHolds(OnTheWay& known, const Dir& parent) {
  if (known.checked) return true;
  // Without an entry name in the parent there is nothing to compare against, so the folder can't
  // be proven in a later area.
  if (known.hostName.empty()) return false;
  platform::EntryInfo info;
  // The identity comes from the open handle, not from the name, so that the comparison below is
  // between the folder in use and whatever stands at the name now.
  if (!known.identity) {
    if (failureOf(retried(
            [&] { return os().describeAt(known.folder.handle, "", false, info); })) != 0) {
      return false;
    }
    known.identity = Identity{info.device, info.inode, info.modifiedNs, info.changedNs};
  }
  if (failureOf(retried(
          [&] { return os().describeAt(parent.handle, known.hostName, false, info); })) != 0) {
    return false;
  }
  // Times are left out on purpose: a folder whose contents changed is still the same folder, and
  // its listing is proven separately.
  known.checked = info.kind == EntryKind::folder && info.device == known.identity->device &&
                  info.inode == known.identity->inode;
  return known.checked;
}

void FolderCache::noteFolderOnTheWay(std::string key, Dir folder, std::string hostName) {
  // Counts as checked because the walk has only now reached it. The identity stays empty until
  // `listing` or the first proof fills it.
  foldersOnTheWay_.push_back(
      {std::move(key), std::move(folder), std::move(hostName), std::nullopt, true, area_});
}

// Takes over the handle, which the cache closes from now on. The result is a copy, so it stays
// readable when `open_` grows, but its handle is good only until the cache closes it.
Dir FolderCache::keep(platform::FolderHandle handle, std::string path) {
  open_.push_back({handle, std::move(path)});
  return open_.back();
}

std::optional<Dir> FolderCache::folderByPath(const std::string& path, int& failure) {
  // Matched by the path's exact text, and never proven again: a root stays the folder first
  // opened. `failure` is untouched when the folder is found here.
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
  // Keyed by folder and upper-cased name, so SFFILES.BBS and sffiles.bbs in one folder share a
  // single notice. Lone spellings return earlier and don't use it up.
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
  lookOver(dir);
  for (const std::vector<std::string>& spellings : foldersLookedOver_[dir.path]) {
    // All spellings in a group are equal but for case, so comparing the first is enough.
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

// nullptr covers several cases: the name is a plain host name, nothing is shown under it, or the
// folder could not be listed. The walk must look for itself then. The pointer stays good, as the
// list is filled once and not changed after.
const ShownName* FolderCache::shownOnTheWay(const Dir& dir, const std::string& dosName) {
  lookOver(dir);
  for (const ShownName& shown : shownOnTheWay_[dir.path]) {
    if (shown.dosName == dosName) return &shown;
  }
  return nullptr;
}

void FolderCache::startArea() {
  // In area 5, something last used in area 4 stays (4 + 1 is not below 5), and something last used
  // in area 3 goes.
  ++area_;
  // Used in the area that ended, or to be proven at their first use in this one.
  const auto unused = [this](std::uint64_t usedInArea) { return usedInArea + 1 < area_; };
  // The order matters from here on: the folders on the way are thinned first, they decide which
  // handles stay open, and the listings are then judged by the handles left.
  std::erase_if(foldersOnTheWay_, [&](const OnTheWay& known) {
    return known.hostName.empty() || unused(known.usedInArea);
  });
  for (OnTheWay& known : foldersOnTheWay_) known.checked = false;
  std::vector<Dir> stillOpen;
  for (const Dir& folder : open_) {
    const bool kept = std::any_of(
        foldersOnTheWay_.begin(), foldersOnTheWay_.end(),
        [&folder](const OnTheWay& known) { return known.folder.handle == folder.handle; });
    if (kept) {
      stillOpen.push_back(folder);
    } else {
      // Opened to look in alone: a failed close loses nothing.
      static_cast<void>(os().closeFolder(folder.handle));
    }
  }
  // Must come before the listings are sifted, since `isOpen` reads `open_` and would otherwise
  // find the handles just closed.
  open_ = std::move(stillOpen);
  listings_.remove_if([&](const Listing& listing) {
    return !listing.provable || unused(listing.usedInArea) || !isOpen(listing.handle);
  });
  for (Listing& listing : listings_) listing.checked = false;
}

// What was said, and what was learned by `lookOver`, is kept, so notices aren't repeated after a
// forget. Pointers to listings and folders handed out before are dead after this call.
void FolderCache::forgetFolders(bool keepRoots) {
  listings_.clear();
  foldersOnTheWay_.clear();
  for (const Dir& folder : open_) static_cast<void>(os().closeFolder(folder.handle));
  open_.clear();
  if (keepRoots) return;
  for (const auto& [path, folder] : byPath_) static_cast<void>(os().closeFolder(folder.handle));
  byPath_.clear();
}

bool FolderCache::isOpen(platform::FolderHandle handle) const {
  const auto same = [handle](const Dir& folder) { return folder.handle == handle; };
  return std::any_of(open_.begin(), open_.end(), same) ||
         std::any_of(byPath_.begin(), byPath_.end(),
                     [&same](const auto& byPath) { return same(byPath.second); });
}

void FolderCache::letGo(platform::FolderHandle handle) {
  // Listings made through the handle go first, so none is left to be described through a closed
  // folder. A root opened by path isn't in `open_`, so it is not closed here.
  listings_.remove_if([handle](const Listing& listing) { return listing.handle == handle; });
  const auto held = std::find_if(open_.begin(), open_.end(),
                                 [handle](const Dir& folder) { return folder.handle == handle; });
  if (held == open_.end()) return;
  static_cast<void>(os().closeFolder(held->handle));
  open_.erase(held);
}

const Dir* FolderCache::openFolderNamed(const std::string& path) const {
  // Searched from the newest, as one path may have been opened more than once; the roots come
  // last.
  for (auto folder = open_.rbegin(); folder != open_.rend(); ++folder) {
    if (folder->path == path) return &*folder;
  }
  for (const auto& [byPath, folder] : byPath_) {
    if (byPath == path) return &folder;
  }
  return nullptr;
}

}  // namespace flbanner::dos::names
