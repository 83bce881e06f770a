// What the name walk learns of the host's folders (dos_names.h): the folders it opened, their
// listings, the folders on the way, what the emulator shows in them, and the notices said of
// names spelt several ways or shown twice. Internal to the name lookup.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "dos/short_names.h"
#include "platform/host.h"

namespace flbanner::dos::names {

bool equalIgnoringCase(std::string_view a, std::string_view b);

// Host paths: an entry's path in a folder, and the non-empty components of a path.
std::string joinPath(const std::string& folder, std::string_view entry);
std::vector<std::string> splitHostPath(std::string_view path);

struct Entry {
  std::string name;
  platform::EntryKind kind = platform::EntryKind::unknown;
  bool ownFile = false;  // created by this program since the listing was made
};

std::vector<std::string> hostNames(const std::vector<Entry>& entries);
// The entries spelt as `name` but for case, in byte order.
std::vector<std::string> spellingsIn(const std::vector<Entry>& entries, std::string_view name);

// What the emulator shows under one DOS name: the host name its open reaches, and every host
// name shown under it when there are several.
struct ShownName {
  std::string dosName;
  std::string opened;
  std::size_t openedEntry = 0;  // its place among the names
  std::vector<std::string> showing;
};

std::optional<ShownName> shownAs(const EmulatorFolder& view, const std::vector<std::string>& names,
                                 const std::string& dosName);

// An open folder and the host path it was reached by (for messages and the listings kept).
struct Dir {
  platform::FolderHandle handle;
  std::string path;
};

// Listings and the folders on the way are kept across the areas of a run while they are proven
// to hold still, and only while the last area or this one used them (a run of thousands of
// areas holds a few folders open, not thousands). At its first use in an area a kept folder on
// the way is proven to be the entry its name leads to in the folder it stands in (one describe),
// and a kept listing to be of a folder with the same identity and times as when it was made (one
// describe): a listing made within a tick of the folder's last change (two changes within one
// tick may show one time), or of a folder the run itself changed since (a change of another's
// within the tick of its own would not show), is made again. What the emulator shows in folders
// on the way, what was said of names spelt several ways or shown twice, and the folders looked
// over for them, are kept for the whole run (few folders are on the way).
class FolderCache {
 public:
  // The open folders are closed by startArea, forgetFolders and knownFolder (a kept folder no
  // longer at its name) alone, while the host that opened them is surely there (a cache left at
  // the process's end leaves them to the system).
  FolderCache() = default;
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // The folder's listing (made once while it holds); nullptr with `failure` set when it cannot
  // be read.
  const std::vector<Entry>* listing(const Dir& folder, int& failure);
  std::vector<Entry>* cachedListing(const std::string& folder);
  // What the emulator shows under `dosName` in the folder's listing (listing gives it), made
  // once a listing.
  std::optional<ShownName> shownInListing(const std::string& folder, const std::string& dosName);
  // The entries of the folder's listing spelt as `name` but for case, in byte order (made once
  // a listing).
  std::vector<std::string> spellingsInListing(const std::string& folder, std::string_view name);
  // The run itself made or removed an entry of the folder (noted in its listing by the caller).
  void changedByTheRun(const std::string& folder);

  // A folder on the way, by the key the walk gives it (the folder it stands in, the name as
  // given), standing in `parent` now.
  const Dir* knownFolder(const std::string& key, const Dir& parent);
  // `hostName`: the entry of `parent` it was opened at, or empty when it was reached through a
  // link (kept for this area alone).
  void noteFolderOnTheWay(std::string key, Dir folder, std::string hostName);

  // Open folders are kept while they are used, so that every open of a name resolved meanwhile
  // goes through the folder that was looked at.
  Dir keep(platform::FolderHandle handle, std::string path);
  // The folder opened by path (a drive's folder, the host's root: the sysop's own settings,
  // trusted as they stand), once until forgetFolders forgets the roots too.
  std::optional<Dir> folderByPath(const std::string& path, int& failure);

  // Names that several entries of a folder spell (SFFILES.BBS and sffiles.bbs): DOS takes them
  // for one, and a DOS emulator may take another one than this program unless this program took
  // the one the emulator opens. Each such name is said once a run.
  void saySpellings(const std::string& folder, const std::vector<std::string>& spellings,
                    const std::string& taken, bool asTheEmulatorOpens = false);
  // A folder on the way, found by an exact lookup, is listed once a run for its names with
  // several spellings.
  void saySpellingsOnTheWay(const Dir& dir, std::string_view name, bool asTheEmulatorOpens);
  // Said once a run for each name that the emulator shows for several entries.
  void sayAmbiguity(const std::string& folder, const ShownName& shown);

  // What the emulator shows under `dosName` in a folder on the way, when it is not simply the
  // host name spelt so (listed once a run).
  const ShownName* shownOnTheWay(const Dir& dir, const std::string& dosName);

  // An area starts: what is kept is proven again at its first use in it, and what the last
  // area did not use is let go.
  void startArea();
  // Everything learned of folders below the roots; the roots opened by path too unless
  // `keepRoots`.
  void forgetFolders(bool keepRoots);

  // The open folder last reached under this path, if any.
  const Dir* openFolderNamed(const std::string& path) const;

 private:
  // What a kept folder or listing is proven against: the folder's identity and times.
  struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
  };
  struct Listing {
    std::string path;
    platform::FolderHandle handle;  // the folder it was made through
    std::vector<Entry> entries;
    Identity folder;  // described just before it was made
    // Its folder's times were a margin older than the listing, and the run changed nothing since.
    bool provable = false;
    bool checked = false;  // proven in this area
    std::uint64_t usedInArea = 0;
    std::optional<std::vector<std::string>> names;  // the emulator's view, made when asked
    std::optional<EmulatorFolder> view;
    // The spellings of each name upper-cased, made when asked.
    std::optional<std::unordered_map<std::string, std::vector<std::string>>> spellings;
  };
  struct OnTheWay {
    std::string key;
    Dir folder;
    std::string hostName;  // empty: reached through a link
    std::optional<Identity> identity;
    bool checked = false;
    std::uint64_t usedInArea = 0;
  };

  // Learns from one listing what a folder on the way shows (an unreadable folder teaches
  // nothing), once a run.
  void lookOver(const Dir& dir);

  Listing* listingOf(const std::string& folder);
  bool stillHolds(Listing& listing);
  bool stillHolds(OnTheWay& known, const Dir& parent);
  bool isOpen(platform::FolderHandle handle) const;
  void letGo(platform::FolderHandle handle);

  std::uint64_t area_ = 0;
  std::list<Listing> listings_;  // a listing stays where it is while others come and go
  std::vector<OnTheWay> foldersOnTheWay_;
  std::vector<Dir> open_;
  std::vector<std::pair<std::string, Dir>> byPath_;
  std::unordered_set<std::string> spellingsSaid_;
  std::unordered_set<std::string> ambiguitiesSaid_;
  std::unordered_map<std::string, std::vector<std::vector<std::string>>> foldersLookedOver_;
  std::unordered_map<std::string, std::vector<ShownName>> shownOnTheWay_;
};

}  // namespace flbanner::dos::names
