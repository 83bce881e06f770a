// Name resolution (dos_names.h): where a DOS name starts in the drive table, the lookup of each
// component in turn by descriptors, and the entry it reaches opened, described and removed
// through the folder the walk opened.
#include "dos/dos_names.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "dos/dos_name_form.h"
#include "dos/dos_name_length.h"
#include "dos/drive_table.h"
#include "dos/folder_cache.h"
#include "dos/host_calls.h"
#include "dos/link_walk.h"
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
using namespace names;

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

// The entry a lookup found in a folder, as the walk goes on from it.
struct FoundEntry {
  std::string name;
  EntryKind kind = EntryKind::unknown;
  bool ownFile = false;
  std::optional<Dir> opened;  // the folder itself, when the lookup opened it
};

// A folder on the way found by an exact lookup of `hostName`, or nothing (with `failure` set
// when the lookup failed otherwise than for a missing entry). The lookup is the open of the
// folder itself, never through a link: a link is found as one, and is followed (or not) by the
// walk; any other entry that is no folder is found as a file.
std::optional<FoundEntry> foundOnTheWay(FolderCache& cache, const Dir& folder,
                                        const std::string& hostName, bool asTheEmulatorOpens,
                                        int& failure) {
  platform::FolderHandle handle;
  const HostStatus status =
      retried([&] { return os().openFolderAt(folder.handle, hostName, handle); });
  FoundEntry found{hostName, EntryKind::folder, false, std::nullopt};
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
std::optional<FoundEntry> findEntry(FolderCache& cache, const Dir& dir, std::string_view name,
                                    bool last, int& failure) {
  failure = 0;
  const std::string& folder = dir.path;
  const std::optional<std::string> dosName = dosForm(name);
  if (!last && cache.cachedListing(folder) == nullptr) {
    std::optional<FoundEntry> found;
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
    if (const std::optional<ShownName> shown = cache.shownInListing(folder, *dosName)) {
      cache.sayAmbiguity(folder, *shown);
      entry = &(*entries)[shown->openedEntry];
      cache.saySpellings(folder, cache.spellingsInListing(folder, entry->name), entry->name, true);
    }
  }
  if (entry == nullptr) {
    entry = match(*entries, name);
    if (entry != nullptr) {
      cache.saySpellings(folder, cache.spellingsInListing(folder, name), entry->name);
    }
  }
  if (entry == nullptr) return std::nullopt;
  FoundEntry found{entry->name, entry->kind, entry->ownFile, std::nullopt};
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

// What a folder on the way is kept under: the folder it stands in and the name as given. A
// folder found through a link is known again only under the same rule.
std::string onTheWayKey(const Dir& folder, const std::string& name, LinkRule links) {
  return folder.path + '\0' + name + (links == LinkRule::followAny ? "" : "\1");
}

// The entry for `component` in `folder`: a host name taken from the current folder as it
// stands, any other looked up; nothing, with `failure` set, when none is found.
std::optional<FoundEntry> entryFor(FolderCache& cache, const Dir& folder,
                                   const Component& component, bool last, int& failure) {
  if (component.known) return FoundEntry{component.name, EntryKind::unknown, false, std::nullopt};
  return findEntry(cache, folder, component.name, last, failure);
}

// Where the walk ends at the last component, found in `folder` under `foundPath`: the entry,
// or a refusal for a link the rule forbids (`guarded`).
Resolution reachedTheEnd(const Dir& folder, const FoundEntry& entry, const std::string& foundPath,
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

// Folders up when `name`, a folder on the way that names no entry, is the Wine form of "." or
// ".." and opening it reaches that dot entry of `folder`, as it does in DOSBox's drive cache.
std::optional<int> dotsReached(FolderCache& cache, const Dir& folder, std::string_view name) {
  static const std::string kItself = wineShortName(".");
  static const std::string kParent = wineShortName("..");
  const std::optional<std::string> form = dosForm(name);
  if (!form || (*form != kItself && *form != kParent)) return std::nullopt;
  int failure = 0;
  const std::vector<Entry>* entries = cache.listing(folder, failure);
  if (entries == nullptr) return std::nullopt;
  return EmulatorFolder(hostNames(*entries)).opensDots(*form);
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
  std::vector<Dir> trail{folder};  // the folders walked into, the drive's root first
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    std::string key;
    if (!last) {
      key = onTheWayKey(folder, components[i].name, links);
      if (const Dir* known = cache.knownFolder(key, folder)) {
        folder = *known;
        trail.push_back(folder);
        continue;
      }
    }
    const std::optional<FoundEntry> entry = entryFor(cache, folder, components[i], last, failure);
    const std::optional<int> up =
        entry || failure != 0 ? std::nullopt : dotsReached(cache, folder, components[i].name);
    if (up) {
      // Up the way walked, never above the drive's root, as DOS takes "..".
      if (*up > 0 && trail.size() > 1) trail.pop_back();
      folder = trail.back();
      if (!last) continue;
      // The folder itself stands at the name: opened through its own ".", never its "..".
      return reachedTheEnd(folder, FoundEntry{".", EntryKind::folder, false, std::nullopt},
                           folder.path, false, links);
    }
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
    cache.noteFolderOnTheWay(std::move(key), *next, entry->opened ? entry->name : std::string());
    folder = *next;
    trail.push_back(folder);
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

std::string hostPathOf(const Start& start) {
  std::string path = start.root;
  for (const Component& c : start.components) path = joinPath(path, c.name);
  return path;
}

}  // namespace

Resolution resolve(std::string_view dosName, LinkRule links) {
  // Without an installed table nothing is kept between names.
  if (!tableInstalled()) foldersInUse().forgetFolders(false);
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
  Resolution out = walk(table.folders, start.root, start.components, links);
  out.onReadOnlyDrive = start.drive >= 0 && table.drives.readOnly[start.drive];
  return out;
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
  foldersInUse().changedByTheRun(folder);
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
  foldersInUse().changedByTheRun(place.first);
  std::erase_if(*entries, [&place](const Entry& entry) { return entry.name == place.second; });
}

}  // namespace flbanner::dos
