// What the program needs of the machine it runs on, as one small interface: open, read, write,
// copy, cut and sync files, describe and list entries, remove them, and the lock of the run
// file. The DOS services are written over it alone, so that a test can put a twin in its place
// (tests/support/faulty_host.h) and another host needs only its own implementation.
//
// Every call gives back a HostStatus: the failure code of what went wrong (failure_codes.h; the
// host's own errors are mapped to it in one place of its implementation), and for the few
// outcomes a caller acts on, which one it was. No call retries after an interruption: the caller
// decides whether a pending break ends the program first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure_codes.h"

namespace flbanner::platform {

// An open file. Its value means something only to the host that opened it.
struct FileHandle {
  std::intptr_t value = -1;
  bool isOpen() const { return value != -1; }
  friend bool operator==(FileHandle, FileHandle) = default;
};

// An open folder, which names are looked up in and opened relative to. Its value means
// something only to the host that opened it.
struct FolderHandle {
  std::intptr_t value = -1;
  bool isOpen() const { return value != -1; }
  friend bool operator==(FolderHandle, FolderHandle) = default;
};

enum class HostOutcome : std::uint8_t {
  done,
  failed,       // `failure` says why
  interrupted,  // a signal cut a wait short; nothing was done
  exists,       // an exclusive create found an entry at the name
  isLink,       // an open that must not follow links found one at the name
  busy,         // the lock is held by another process
  unsupported,  // this host cannot do it this way; the caller has another
};

// Never to be dropped: a call that fails says so here alone.
struct [[nodiscard]] HostStatus {
  HostOutcome outcome = HostOutcome::done;
  int failure = 0;  // a code of failure_codes.h, 0 unless the outcome is `failed`

  bool ok() const { return outcome == HostOutcome::done; }
  static HostStatus success() { return {}; }
  static HostStatus failedWith(int code) { return {HostOutcome::failed, code}; }
  static HostStatus because(HostOutcome outcome, int code) { return {outcome, code}; }
};

enum class EntryKind : std::uint8_t {
  unknown,  // a listing that does not say
  regular,
  folder,
  symbolicLink,
  fifo,
  device,
  socket,
};

// What the host knows of an entry or an open file.
struct EntryInfo {
  EntryKind kind = EntryKind::unknown;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t links = 0;
  std::uint32_t owner = 0;      // the user who owns it, in the host's own numbers
  bool ownerWritable = false;   // off: the DOS read-only attribute
  bool othersMayWrite = false;  // users other than the owner may write it (group or others)
  // When its data last changed, and when its data or its description (size, names, mode) last
  // changed, in nanoseconds since the host's epoch; 0 where the host keeps no such time. A file
  // written since it was described has a later time, as far as the host's clock tells (two
  // writes within one tick of it may show the same time).
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
};

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::unknown;
};

struct OpenRequest {
  enum class Access : std::uint8_t { read, write, readWrite };
  Access access = Access::read;
  bool create = false;         // a missing file is made
  bool exclusive = false;      // with `create`: an entry at the name is `exists`, nothing opened
  bool truncate = false;       // an existing file is emptied
  bool noFollow = false;       // a symbolic link at the name is `isLink`, nothing opened
  bool nonBlocking = false;    // a FIFO or a device does not hold the open up
  bool othersMayWrite = true;  // a file made here may be writable by others (as the umask says)
};

class Host {
 public:
  virtual ~Host() = default;

  virtual HostStatus open(const std::string& path, const OpenRequest& request,
                          FileHandle& file) = 0;
  virtual HostStatus close(FileHandle file) = 0;
  // At the handle's position, which moves past what was read.
  virtual HostStatus read(FileHandle file, std::uint8_t* buffer, std::size_t capacity,
                          std::size_t& got) = 0;
  virtual HostStatus readAt(FileHandle file, std::uint64_t position, std::uint8_t* buffer,
                            std::size_t capacity, std::size_t& got) = 0;
  // One store, which may take fewer bytes than handed (`put`); at the handle's position.
  virtual HostStatus write(FileHandle file, const std::uint8_t* bytes, std::size_t count,
                           std::size_t& put) = 0;
  // As write, at `position`, the handle's position left as it was.
  virtual HostStatus writeAt(FileHandle file, std::uint64_t position, const std::uint8_t* bytes,
                             std::size_t count, std::size_t& put) = 0;
  // Copies up to `count` bytes from `from` at `fromPosition` to `to` at `toPosition` without
  // the caller's buffer; `copied` 0 means the source ended. `unsupported` where this host (or
  // this pair of files) cannot: the caller copies through a buffer then.
  virtual HostStatus copyRange(FileHandle from, std::uint64_t fromPosition, FileHandle to,
                               std::uint64_t toPosition, std::uint64_t count,
                               std::uint64_t& copied) = 0;
  // Ends the file at `size` bytes.
  virtual HostStatus cut(FileHandle file, std::uint64_t size) = 0;
  // The file's data and size are on the disk when this returns.
  virtual HostStatus sync(FileHandle file) = 0;
  // As sync for each of the files, at the cost of as few flushes of the disk as the host can
  // make it without waiting on much of other programs' data; a failure gives in `failed` the
  // first file it is known for (files.size() where it names none). `namesSynced`: the flush
  // put the files' names on the disk too (their folders need no sync of their own).
  virtual HostStatus syncAll(const std::vector<FileHandle>& files, std::size_t& failed,
                             bool& namesSynced) = 0;
  // The folder's entries (names made and removed in it) are on the disk when this returns.
  virtual HostStatus syncFolder(const std::string& path) = 0;
  virtual HostStatus describe(FileHandle file, EntryInfo& info) = 0;
  // The entry at the path; a symbolic link there is described itself unless `followLink`.
  virtual HostStatus describeEntry(const std::string& path, bool followLink, EntryInfo& info) = 0;
  // The folder's entries in the host's own order, without "." and "..".
  virtual HostStatus listFolder(const std::string& path, std::vector<FolderEntry>& entries) = 0;
  // Whether a file of `size` bytes could be made in the folder now, as far as the host can
  // tell without making one: this process may add entries to the folder, and its disk has the
  // room with some to spare. A failure gives the DOS code that making the file would likely
  // meet; `unsupported` where the host cannot tell. Nothing is changed.
  virtual HostStatus roomForFile(const std::string& folder, std::uint64_t size) = 0;
  // Removes the entry (a link itself, never what it leads to).
  virtual HostStatus remove(const std::string& path) = 0;
  // Gives the file at `from` the name `to` in one step, in the same folder: whatever stood at
  // `to` is gone, and no moment finds `to` missing. Its folder needs a sync for the change to
  // outlast a power cut.
  virtual HostStatus rename(const std::string& from, const std::string& to) = 0;
  // Takes an exclusive lock on the open file without waiting (`busy` when another process
  // holds it). The lock lasts until the file is closed or the process ends.
  virtual HostStatus lock(FileHandle file) = 0;
  // Holds other writers off the open file, which must be this process's only handle on it,
  // until it is closed (the close ends the hold). Another process that opens the file
  // meanwhile waits until it is closed, or is refused, as the host does it. Where another
  // process has the file open to write it, the hold waits a little (about a second) for it to
  // let go (heldOnceOthersLetGo), and is `busy` when it still has it; `unsupported` where the
  // host (or this file) allows no such hold. This process must not open the file by its name again
  // while it holds it: that open would wait for the hold's end. Linux holds a write lease
  // (others' opens wait). Windows closes the handle's own open and opens the file anew, behind
  // the same handle and at the same position, with a share mode that refuses others' opens for
  // writing (a sharing violation); what another program wrote between the two opens shows in
  // the file's identity (describe), so a caller that needs the file unchanged compares it after
  // the hold with the one it read. Where the file at hand is not the one that was open, the
  // hold is `busy` and the handle is on the file found; a failure there may leave the handle
  // lost (every later call on it fails but its close). Programs that have the file open only to
  // read it never hold the hold up: where they keep it from being had, it is `unsupported` at
  // once (they cannot write; nothing then holds off a writer that opens it later).
  virtual HostStatus holdOthersOff(FileHandle file) = 0;
  // Whether the hold holdOthersOff took on the open file has kept every other writer out since
  // (a writer waiting for it, if any, comes in at the close): `busy` when the host broke it and
  // let another program in that may have written the file; `unsupported` where no hold was
  // taken on this handle. Asked once the file's text is whole, before it is trusted as this
  // program's own: where a writer waits for the hold, the answer may end it and let it in.
  virtual HostStatus holdKept(FileHandle file) = 0;

  // Folder-relative calls. A folder is opened by path once (a drive's folder: the sysop's own
  // setting, followed as the host follows it); everything below it is reached one entry at a
  // time from an open folder, so that what a check looked at is what a later open gets, however
  // the names change meanwhile. `name` is one entry of the folder (or ".." for its parent),
  // never a path.
  virtual HostStatus openFolder(const std::string& path, FolderHandle& folder) = 0;
  // The folder at `name` in `at`, never through a link: a symbolic link there is `isLink`, and
  // an entry that is not a folder `failed` with a missing path (3); nothing opened.
  virtual HostStatus openFolderAt(FolderHandle at, const std::string& name,
                                  FolderHandle& folder) = 0;
  virtual HostStatus closeFolder(FolderHandle folder) = 0;
  // As open, at `name` in `at`.
  virtual HostStatus openAt(FolderHandle at, const std::string& name, const OpenRequest& request,
                            FileHandle& file) = 0;
  // As describeEntry, at `name` in `at`; an empty name describes the folder itself.
  virtual HostStatus describeAt(FolderHandle at, const std::string& name, bool followLink,
                                EntryInfo& info) = 0;
  // What the symbolic link at `name` in `at` holds, and the link itself described: both of one
  // link, however the name changes meanwhile (an entry that is no link there fails with a
  // missing path, 3). `unsupported` where the host cannot say (the caller then lets the host
  // follow the link itself).
  virtual HostStatus readLinkAt(FolderHandle at, const std::string& name, std::string& target,
                                EntryInfo& link) = 0;
  virtual HostStatus listFolderAt(FolderHandle folder, std::vector<FolderEntry>& entries) = 0;
  virtual HostStatus removeAt(FolderHandle at, const std::string& name) = 0;
  virtual HostStatus syncFolderAt(FolderHandle folder) = 0;

  // The host's clock now, in the epoch and unit of EntryInfo's times, and the most by which a
  // time the host gives a change may fall behind that clock (file systems take their times from
  // a coarse clock, a tick behind the precise one).
  struct Clock {
    std::int64_t nowNs = 0;
    std::int64_t tickNs = 0;
  };
  virtual Clock clock() = 0;

  // The user this program runs as (owner numbers compare with it), and the host's
  // all-powerful user (root).
  virtual std::uint32_t currentUser() = 0;
  static constexpr std::uint32_t kSuperUser = 0;
  // The login name of the user with this number, or empty where the host knows none.
  virtual std::string userName(std::uint32_t user) = 0;
  // The current folder, as an absolute path.
  virtual std::string currentFolder() = 0;
  // The path with every link and "." or ".." resolved, or empty when it leads nowhere.
  virtual std::string canonicalPath(const std::string& path) = 0;
};

// The host every DOS service goes through: this machine's, unless a test put another in place.
// One for the process, as DOS's services are: every file call of every layer reaches it, and
// only the fault tests ever swap it, once, before the first file is touched.
Host& host();
// Puts `replacement` in place (nullptr: this machine's again). The caller keeps it alive.
void useHost(Host* replacement);
// This machine's host.
Host& nativeHost();
// Once at start: what the process must arrange with its host before any file is touched (for
// instance that a file-size limit shows as a write failure, not as the end of the process).
void prepareNativeHost();

// For the hosts' holdOthersOff: `hold` tried again while it finds another program's handle on
// the file (it gives nothing then), with growing pauses, about a second in all, and then
// `busy`. Such a handle is most often there for a moment (an upload's open, write and close).
HostStatus heldOnceOthersLetGo(const std::function<std::optional<HostStatus>()>& hold);

// For the hosts' syncAll: a sync of each file in turn, stopping at the first that fails.
HostStatus syncEach(Host& host, const std::vector<FileHandle>& files, std::size_t& failed);

}  // namespace flbanner::platform
