// The DOS file services on this machine: DOS names to host paths through the drive table, the
// file operations the text and record files need, and host errors as DOS failure codes.
//
// Drive table: the drive letter X: stands for the host folder named by FLBANNER_DRIVE_X (letter
// in upper case), read once at start (prepareFileServices). A drive without such a variable
// does not exist. FLBANNER_DRIVE_X_READONLY=1 marks the drive read-only, as DOSBox mounts a
// CD-ROM: its files open to be read, but creating, writing over or erasing one fails as DOSBox
// fails it there, a missing file (2), with nothing touched.
//
// The current directory is the DOS current directory: when the current folder lies inside a
// drive's folder (the deepest such drive, the first letter on a tie), that drive is the current
// drive and the current folder its current directory; when it lies in none, it stands as the
// root of a drive of its own. FLBANNER_CURRENT names the current drive and folder instead, as a
// DOS name ("C:\SF"), where that rule picks wrong (a drive mounted at the BBS folder itself, the
// BBS run from another drive); a name that leads to no folder leaves the rule's choice. A name
// without a drive is relative to the current directory; a
// name that starts with a separator but has no drive is at the current drive's root (drive C:'s
// when the current folder lies in no drive). "X:NAME" (no separator after the colon) is taken
// from the current directory when X: is the current drive, else from X:'s root. Backslash and
// slash both separate folders; "." and ".." are taken by name, and ".." at a drive's root stays
// there, so no name leads out of a drive's folder. A name ends at its first NUL byte.
//
// Names are matched one component at a time as a DOS emulator (DOSBox 0.74) matches them: a
// component in the form DOS gives it (dos_name_form.h) is the entry the emulator opens under
// that name (short_names.h), aliases and other spellings included. A component DOS cannot open
// is the entry spelt so exactly, else among the entries equal but for case, the first in byte
// order. A file that does not exist yet is created under its DOS form, as DOS records names; a
// DOS emulator's drive folder finds it under any spelling. Under a name DOS rejects nothing is
// created, and a name over DOS's length limit is a missing path (dos_names.h).
//
// A file whose owner write permission is off is read-only: creating over it, or erasing it,
// fails with access denied (5), also for root.
//
// The opens of a file to be written over (a list, a work file) follow a symbolic link on the
// way only by the protected-links rule (dos_names.h, LinkRule); a refusal says so in
// OpenOutcome::refusal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace flbanner::dos {

// A bound name holds at most this many characters; a longer one is cut.
inline constexpr std::size_t kMaxNameLength = 79;

using platform::FileHandle;

// The host folders of the drives A: to Z: (empty for a drive that does not exist).
struct DriveTable {
  std::array<std::string, 26> roots;
  std::array<bool, 26> readOnly{};
  std::string current;  // the current drive and folder as a DOS name, or empty: the rule's
  static DriveTable fromEnvironment();
};

// Installs the table that every later name is resolved through (prepareFileServices installs
// the environment's); the current folder is placed in it now. Until a table is installed there
// are no drives.
void useDriveTable(const DriveTable& table);
// Back to no drives at all (for tests that install their own).
void forgetDriveTable();

// Called as each area starts: what the name lookup learned of folders (their listings, the
// folders on the way) is trusted in it only once proven to hold still, each at its first use;
// within an area the lookup stays exact for the program's own creates and erases.
void recheckFolders();

// Why an open that would have worked was refused, with nothing touched.
enum class Refusal : std::uint8_t {
  none,
  isTheList,            // the scratch file's name leads to the file it must never be
  noLongerTheFileRead,  // the name no longer leads to the file that was read
  untrustedLink,        // the way goes through a link of another user's (dos_names.h)
  notOurs,          // the scratch file's name holds what this run did not make, and may not replace
  notARegularFile,  // a FIFO, a device or a socket stands at the name
};

struct [[nodiscard]] OpenOutcome {
  int failure = 0;
  FileHandle handle;
  std::string hostPath;  // where the name led, as far as it could be followed
  std::string notice;    // what was done on the way that the sysop should hear of, if anything
  Refusal refusal = Refusal::none;  // with failure 5
  bool writable = false;            // the handle may be written
  bool created = false;             // the file did not exist before this open
};

// What the host knows of an open file, to tell files apart without trusting names.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  bool regular = false;
  bool readOnly = false;  // the owner write permission is off: the DOS read-only attribute
  std::uint64_t links = 1;
  std::uint32_t owner = 0;
  bool othersMayWrite = false;  // users other than its owner may write it
  std::int64_t modifiedNs = 0;  // as platform::EntryInfo gives them
  std::int64_t changedNs = 0;
  bool sameFileAs(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  // The same file, and nothing written to it or changed of it since `earlier` was taken, as
  // far as its size and the host's times tell.
  bool unchangedSince(const FileIdentity& earlier) const {
    return sameFileAs(earlier) && size == earlier.size && modifiedNs == earlier.modifiedNs &&
           changedNs == earlier.changedNs;
  }
  static FileIdentity of(const platform::EntryInfo& info);
  // Owned by the user this program runs as.
  bool ownedByThisUser() const;
  // A file only this program's user can have written, or can write while it is open: a regular
  // file with one link, that user's, writable by no one else.
  bool ownedAlone() const;
  // A regular file with one link that no user but this program's and root can write.
  bool writableByNoOneElse() const;
};

// The user with this number as a line names them: the login name, or "uid N" where there is
// none.
std::string userNamed(std::uint32_t user);
// What the entry is, with its owner, as a line names it: "file of bbs's", "symbolic link of
// uid 1234's", "file of root's that others may write".
std::string entryOwned(const platform::EntryInfo& entry);

// Where a DOS name lands on this machine (for messages and tests); failure 0 when it exists.
OpenOutcome locate(std::string_view dosName);

// Opens an existing file read-only.
OpenOutcome openExisting(std::string_view dosName);
// Opens an existing regular file for reading, without waiting on anything else at the name (a
// FIFO's writer, a device): that is refused, access denied (5) with notARegularFile.
OpenOutcome openRegularFile(std::string_view dosName);
// Opens an existing file for reading, and also for writing when it is a regular file the host
// lets this program write (`writable`); the read-only attribute is not looked at here.
OpenOutcome openForRewrite(std::string_view dosName);
// Creates the file, or empties an existing one in place, and opens it for writing.
OpenOutcome createOrTruncate(std::string_view dosName);
// As createOrTruncate, but an existing file keeps its text until it is written over.
OpenOutcome createOrOpen(std::string_view dosName);
// Creates a scratch file of this program's own, open for reading and writing, empty, writable by
// its owner alone. What stands at the name is reused (emptied) only when it is the program's
// own (FileIdentity::ownedAlone): anything else (another user's file, one others may write, a
// symbolic or hard link, a FIFO, a device, a socket) is removed (the entry only) and a fresh
// file made in its place with an exclusive create, and `notice` says so. Where the folder does
// not let this run remove it (a sticky folder, another user's file), or another entry takes the
// name before the create, nothing is made: the failure is 5, refusal() `notOurs` and `notice`
// names the file and its owner. A folder there is a missing file (2), as DOS's create answers
// it; a read-only file of the program's own there is access denied (5). `mustNotBe` is a file
// that the scratch file must never be (the list it is built from): when the entry is that file,
// nothing is touched and the failure is 5.
OpenOutcome createScratch(std::string_view dosName, const FileIdentity* mustNotBe);
// Whether createScratch would now surely make a fresh file at the name, and one of `size`
// bytes could be written: no entry stands there, and the host says its folder takes the file.
// False whenever that is not sure; nothing is changed.
[[nodiscard]] bool scratchSurelyMade(std::string_view dosName, std::uint64_t size);
// The entry at the name as createScratch finds it (a link itself, not what it leads to); nothing
// where none stands there or the host cannot tell. Nothing is changed.
std::optional<FileIdentity> identityAt(std::string_view dosName);
// Opens the file at the name for writing (and reading), as it stands, when it is still the
// regular file with the inode number `expectedInode` (which, unlike the device number, stays the
// same across a reboot, a remount or a moved tree); otherwise fails (5) with nothing touched.
// The read-only attribute is honoured.
OpenOutcome openToReplace(std::string_view dosName, std::uint64_t expectedInode);
// Deletes the file. hostPath says where it was looked for.
OpenOutcome erase(std::string_view dosName);

// Each returns a failure code, 0 on success. A wait that a signal cuts short goes on, unless
// the signal was a break that the program acts on (platform/breaks.h).
[[nodiscard]] int readSome(FileHandle handle, std::uint8_t* buffer, std::size_t capacity,
                           std::size_t& got);
// Writes every byte or fails: a store of fewer bytes than handed is 101 (disk full).
[[nodiscard]] int writeAll(FileHandle handle, const std::uint8_t* bytes, std::size_t count);
// Writes over the file at `position` without moving the handle's position.
[[nodiscard]] int writeAt(FileHandle handle, std::uint64_t position, const std::uint8_t* bytes,
                          std::size_t count);
[[nodiscard]] int readAt(FileHandle handle, std::uint64_t position, std::uint8_t* buffer,
                         std::size_t capacity, std::size_t& got);
// Copies the first `size` bytes of `from` over the start of `to`, whatever the handles'
// positions; a source shorter than `size` is a failure.
[[nodiscard]] int copyData(FileHandle from, FileHandle to, std::uint64_t size);
// Ends the file at `size` bytes.
[[nodiscard]] int cutAt(FileHandle handle, std::uint64_t size);
// The file's data (and its size) are on the disk when this returns.
[[nodiscard]] int syncData(FileHandle handle);
// The same for every file, with as few flushes of the disk as the host can make; a failure
// gives in `failed` the first file it is known for (handles.size() where it names none).
// `namesSynced`: their names are on the disk too.
[[nodiscard]] int syncAllData(const std::vector<FileHandle>& handles, std::size_t& failed,
                              bool& namesSynced);
[[nodiscard]] int identify(FileHandle handle, FileIdentity& identity);
[[nodiscard]] int closeHandle(FileHandle handle);
// Holds other writers off the open file until it is closed (platform::Host::holdOthersOff), as
// far as the host can; neither answer but `held` is a failure. The file must not be opened by
// its name again until it is closed.
enum class Hold : std::uint8_t {
  held,
  othersHaveItOpen,  // another process kept it open to write: it may write it at any time
  notPossible,       // the host (or this file, or others reading it) allows no such hold
};
[[nodiscard]] Hold holdOthersOff(FileHandle handle);
// Whether the hold on the open file has kept every other writer out since it was taken
// (platform::Host::holdKept).
enum class HoldKept : std::uint8_t {
  kept,
  broken,  // the host let another program in, which may have written the file
  none,    // no hold was had, or the host cannot tell: only the file itself can say
};
[[nodiscard]] HoldKept holdKept(FileHandle handle);
// The folder that holds the entry at this host path: its names are on the disk when this
// returns.
[[nodiscard]] int syncFolderOf(const std::string& hostPath);

// Once at start: the host prepared and the drive table from the environment.
void prepareFileServices();

}  // namespace flbanner::dos
