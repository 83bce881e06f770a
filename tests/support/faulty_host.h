// A twin of a host for tests, in the manner of LevelDB's fault-injection environment: it counts
// every call, makes a chosen call fail with a chosen outcome, and can stop the machine at a
// chosen call as a power cut would, after which only what was synced survives.
//
// What survives a crash: a file's data is sure to be on the disk only once it was synced; the
// writes, cuts and copies since may have reached it, or not, or in part. At a crash each file
// with unsynced changes loses them all (back byte for byte to the text it held at its last
// sync; a new file never synced is left empty), keeps them all as they stand, or is torn (up to
// halfway through what changed, rounded down to a 512-byte sector boundary as a disk writes
// whole sectors, as it stands, the rest as it was synced), as a test chooses for each, so that
// it can try every combination. A sync order is right when every combination leaves
// what the program promises. Names (files made and removed) survive as they stand, as on a
// journalling file system, unless `namesNeedFolderSync` is set: then a name made or removed since
// its folder was last synced is undone too (a file made is removed, a file removed comes back with
// its last synced text), as POSIX allows any file system to do.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host.h"

namespace flbanner::platform {

// What becomes at a crash of a file's changes since its last sync.
enum class Survival : std::uint8_t { lost, kept, torn };

enum class CallKind : std::uint8_t {
  open,
  close,
  read,
  write,
  copy,
  cut,
  sync,
  syncFolder,
  describe,
  list,
  remove,
  lock,
  hold,
};
inline constexpr std::size_t kCallKinds = 13;
const char* callKindName(CallKind kind);

class FaultyHost final : public Host {
 public:
  // The status a process ends with when the twin stops it at a crash.
  static constexpr int kCrashedStatus = 86;

  explicit FaultyHost(Host& real) : real_(real) {}

  // The `nth` call of `kind` (counted from 1) does nothing and gives back `status`: a failure
  // with a DOS code, or an interruption.
  void failCall(CallKind kind, int nth, HostStatus status);
  // The same for the `nth` call of any kind.
  void failAtCall(int nth, HostStatus status);
  // At the `nth` call of any kind (counted from 1), before it is done, the machine stops: the
  // i-th file changed since its last sync fares as `survival[i]` says (lost when it says
  // nothing), and then `onCrash` runs (by default the process ends at once with
  // kCrashedStatus, as a machine that lost its power does not go on).
  void crashAtCall(int nth, std::vector<Survival> survival = {});
  // At the `nth` call of any kind (counted from 1), before it is done, the host breaks every
  // hold in force, as a kernel breaks a lease at the end of its lease-break time: holdKept says
  // so of them from then on. With `upload`, the writer let in then appends it to each held file
  // (through the held handle itself, which the real hold lets write).
  void breakHoldsAtCall(int nth, std::string upload = {});
  std::function<void()> onCrash;
  // Runs when a planned failure is met, before the call gives it back.
  std::function<void()> onFailure;
  // Runs before every call (numbered from 1 as calls() counts them, and of the kind given) is
  // done, or failed: another program's turn between two calls of this one.
  std::function<void(int call, CallKind kind)> beforeCall;
  bool namesNeedFolderSync = false;
  // The twin keeps its own account of what is on the disk, so a sync need not wait for the real
  // one; set this to have syncs reach the real host too.
  bool passSyncsOn = false;
  // Added to every device number the host reports, as after a reboot that numbered the disks
  // anew, or the same image mounted from another loop device.
  std::uint64_t deviceOffset = 0;
  // Every file keeps the times the twin first reported for it, as a run that a coarse clock
  // sees within one tick: a change then shows only in what else the host reports.
  bool clockStandsStill = false;
  Clock clockShows;

  int calls() const { return calls_; }
  // The planned fault was met.
  bool faultMet() const { return faultMet_; }
  // How many files had unsynced changes when the crash came.
  int unsyncedFilesAtCrash() const { return unsyncedAtCrash_; }
  // The call that first synced the file at this path (absolute, or relative to the current
  // folder), or 0.
  int firstSyncOf(const std::string& path);

  // Undoes the changes not synced yet (as `survival` says for each file) and lets go of every
  // open file, as a crash does.
  void dropUnsyncedChanges(const std::vector<Survival>& survival = {});

  HostStatus open(const std::string& path, const OpenRequest& request, FileHandle& file) override;
  HostStatus close(FileHandle file) override;
  HostStatus read(FileHandle file, std::uint8_t* buffer, std::size_t capacity,
                  std::size_t& got) override;
  HostStatus readAt(FileHandle file, std::uint64_t position, std::uint8_t* buffer,
                    std::size_t capacity, std::size_t& got) override;
  HostStatus write(FileHandle file, const std::uint8_t* bytes, std::size_t count,
                   std::size_t& put) override;
  HostStatus writeAt(FileHandle file, std::uint64_t position, const std::uint8_t* bytes,
                     std::size_t count, std::size_t& put) override;
  HostStatus copyRange(FileHandle from, std::uint64_t fromPosition, FileHandle to,
                       std::uint64_t toPosition, std::uint64_t count,
                       std::uint64_t& copied) override;
  HostStatus cut(FileHandle file, std::uint64_t size) override;
  HostStatus sync(FileHandle file) override;
  // One call, as one flush of the disk: a failure planned for it fails it whole, naming no file.
  // The names are never taken as synced with the files: each folder's sync is modelled apart.
  HostStatus syncAll(const std::vector<FileHandle>& files, std::size_t& failed,
                     bool& namesSynced) override;
  HostStatus syncFolder(const std::string& path) override;
  HostStatus describe(FileHandle file, EntryInfo& info) override;
  HostStatus describeEntry(const std::string& path, bool followLink, EntryInfo& info) override;
  HostStatus listFolder(const std::string& path, std::vector<FolderEntry>& entries) override;
  HostStatus roomForFile(const std::string& folder, std::uint64_t size) override;
  HostStatus remove(const std::string& path) override;
  // Counted as a remove: the file at `to` goes as a removed one does.
  HostStatus rename(const std::string& from, const std::string& to) override;
  HostStatus lock(FileHandle file) override;
  HostStatus holdOthersOff(FileHandle file) override;
  // Counted as a hold.
  HostStatus holdKept(FileHandle file) override;

  // Passed on, counted with the path calls of their kinds (an open of a folder is an open).
  HostStatus openFolder(const std::string& path, FolderHandle& folder) override;
  HostStatus openFolderAt(FolderHandle at, const std::string& name, FolderHandle& folder) override;
  HostStatus closeFolder(FolderHandle folder) override;
  HostStatus openAt(FolderHandle at, const std::string& name, const OpenRequest& request,
                    FileHandle& file) override;
  HostStatus describeAt(FolderHandle at, const std::string& name, bool followLink,
                        EntryInfo& info) override;
  HostStatus readLinkAt(FolderHandle at, const std::string& name, std::string& target,
                        EntryInfo& link) override;
  HostStatus listFolderAt(FolderHandle folder, std::vector<FolderEntry>& entries) override;
  HostStatus removeAt(FolderHandle at, const std::string& name) override;
  HostStatus syncFolderAt(FolderHandle folder) override;
  // The clock the twin shows. By default none: a run's calls are then the same whatever the
  // machine's speed (a listing is trusted across areas only when its folder's times are a
  // margin older than the clock), as every listing is made anew each area.
  Clock clock() override { return clockShows; }
  std::uint32_t currentUser() override { return real_.currentUser(); }
  std::string userName(std::uint32_t user) override { return real_.userName(user); }
  std::string currentFolder() override { return real_.currentFolder(); }
  std::string canonicalPath(const std::string& path) override { return real_.canonicalPath(path); }

 private:
  // The text a file held at its last sync (nothing: it had none, it was made since).
  struct Durable {
    std::string path;
    std::optional<std::string> text;
    int order = 0;  // of the files changed since their sync
  };
  // A name made or removed since its folder was synced.
  struct NameChange {
    std::string path;
    bool made = false;
    std::optional<std::string> text;  // a removed file's last synced text
  };
  using FileKey = std::pair<std::uint64_t, std::uint64_t>;  // device and inode

  // Counts the call; the planned fault, if this is its call.
  std::optional<HostStatus> planned(CallKind kind);
  std::string absolute(const std::string& path);
  std::optional<FileKey> keyOf(FileHandle file);
  std::optional<FileKey> keyOfPath(const std::string& path);
  std::optional<std::string> textAt(const std::string& path);
  // Keeps the file's text as it stands now, before its first unsynced change.
  void keepDurableText(const FileKey& key, const std::string& path, bool isNew);
  void beforeChange(FileHandle file);
  void restore(const std::string& path, const std::string& text);
  static std::string folderOf(const std::string& path);
  // Where `name` stands in the open folder, as a path (for the twin's account of the disk).
  std::string pathAt(FolderHandle at, const std::string& name);
  // The bookkeeping of an open of the file at `full`, done by `realOpen`.
  template <typename RealOpen>
  HostStatus openKept(const std::string& full, const OpenRequest& request, FileHandle& file,
                      RealOpen realOpen);
  template <typename RealRemove>
  HostStatus removeKept(const std::string& full, RealRemove realRemove);
  void folderSynced(const std::string& folder);
  // The times the file had when first described, where the clock stands still.
  void keepFirstTimes(const HostStatus& status, EntryInfo& info);

  Host& real_;
  int calls_ = 0;
  std::array<int, kCallKinds> byKind_{};
  std::optional<CallKind> failKind_;
  int failNth_ = 0;
  int failAt_ = 0;
  HostStatus failStatus_;
  int crashAt_ = 0;
  std::vector<Survival> survival_;
  int unsyncedAtCrash_ = 0;
  int changeOrder_ = 0;
  bool faultMet_ = false;
  std::map<std::intptr_t, std::string> openPaths_;
  std::map<std::intptr_t, std::string> folderPaths_;
  std::map<std::string, int> firstSyncs_;
  std::map<FileKey, Durable> unsynced_;
  // A file held off others cannot be opened again by its name until it is closed: its text as
  // the hold began, which its first change starts from.
  std::map<FileKey, std::string> textsAtHold_;
  std::vector<NameChange> nameChanges_;
  int breakHoldsAt_ = 0;
  std::string uploadAtTheBreak_;
  std::set<std::intptr_t> held_;    // handles holding others off
  std::set<std::intptr_t> broken_;  // of them, those whose hold was broken
  std::map<FileKey, std::pair<std::int64_t, std::int64_t>> firstTimes_;
};

}  // namespace flbanner::platform
