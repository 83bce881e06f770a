// The run file: FLBANNER.RUN in the current folder (the BBS folder), held by the one run that
// works there, with one slot for a record that must outlive the process and a power cut. Its
// bytes are described in docs/file-formats.md.
//
// The lock is an advisory lock on the open file and dies with the process, so a crash or a
// SIGKILL never leaves a stale one. The file stays while its slot holds a record; a run that
// ends with the slot empty removes it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/exit_release.h"
#include "platform/host.h"

namespace flbanner {

inline constexpr const char* kRunFileName = "FLBANNER.RUN";

enum class RunClaim {
  claimed,
  busy,
  notOurs,
  notTheFolderOwner,  // a run as root in a folder of another user's
  failed,
};

enum class RunSlot {
  empty,       // nothing was ever recorded there
  cleared,     // a record was cleared, but the clear may not have reached the disk
  held,        // the slot holds a whole record
  damaged,     // a whole copy of a record, and the rest not as written: a write cut off after
               // one copy, or damage since (to either copy, or two copies of different
               // records); the list it names may have been touched
  torn,        // a record that did not reach the disk whole: only a write cut off before it was
               // synced, which is before anything it names was touched
  unreadable,  // the run file could not be read: the failure is recorded
};

// The one run file of the process, owned by the program and lent to what records in it: the
// claim, the recovery of an interrupted copy back, the record of each copy back, the close. It
// registers itself with the ways out of the process (exit_release.h) while it holds the file,
// so that every end lets it go.
class RunFile final : private ExitRelease {
 public:
  RunFile() = default;
  // Lets the file go as an end of the process does.
  ~RunFile();
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;

  // Opens (creating) the run file and takes its lock until it is let go. The run file is used
  // only when it is this program's alone: a regular file with one link, owned by the user
  // running it and writable by no one else, reached without following a link. `why` says what
  // else stands there when it is `notOurs` (nothing is touched); `failed` records the failure.
  RunClaim claim(std::string& why);
  // At the end of a run that did every area: the empty slot on the disk (a failure is
  // recorded) and the run file removed.
  void close();
  // On every way out: the run file is removed when its slot is empty and on the disk, and let
  // go.
  void release();

  // What the slot holds; the record into `record` when it is `held` or `damaged`.
  RunSlot read(std::string& record);
  // Puts the record in the slot and on the disk before it returns, and the first time, the run
  // file's name too (a run killed before may have left it unsynced, whoever made the file); a
  // failure is recorded.
  void write(std::string_view record);
  // Empties the slot. The empty slot reaches the disk at the latest when the file is let go;
  // with `durably`, before this returns.
  void clear(bool durably);
  // The slot holds a record: the copy back it names may not be finished.
  bool holdsRecord() const { return slotHeld_; }

 private:
  void releaseAtExit() override { release(); }
  // Writes the clear mark at `at`; 0 or a failure code.
  int writeClearMark(std::uint64_t at);

  platform::FileHandle file_;
  std::uint64_t size_ = 0;   // the file's size: only this run writes it while it is held
  bool slotHeld_ = false;    // the slot holds a record
  bool clearSynced_ = true;  // the slot's last change is on the disk
  bool nameSynced_ = true;   // the run file's name is on the disk
  std::vector<std::uint64_t> copiesBehind_;  // where whole copies stand behind the start
};

// The slot's bytes, apart from any file: the run file writes and reads them through these,
// and so do the tests and the fuzz target.
namespace run_slot {

inline constexpr std::uint32_t kMaxRecord = 1u << 20;

// The slot that holds `record` (at most kMaxRecord bytes), as it is written at the file's start:
// two copies of it.
std::string encode(std::string_view record);
// The slot as 1.0.0 wrote it, with one copy: still read.
std::string encodeOneCopy(std::string_view record);
// The mark a clear writes over the first copy's (and, durably, over every whole copy's).
std::string_view clearMark();

// Reads up to `count` bytes at `offset` into `bytes`, `got` of them; 0 or a failure code.
using ReadAt = std::function<int(std::uint64_t offset, std::uint8_t* bytes, std::size_t count,
                                 std::size_t& got)>;
struct Reading {
  RunSlot slot = RunSlot::empty;
  std::string record;  // when `held` or `damaged`
  int failure = 0;     // when `unreadable`
  // Where whole copies stand after the start: the second copy, and what earlier records left.
  std::vector<std::uint64_t> copiesBehind;
};
// What the slot of a file of `fileSize` bytes holds. Nothing beyond `fileSize` is read or
// allocated for, whatever the slot's length field says.
Reading read(std::uint64_t fileSize, const ReadAt& readAt);

}  // namespace run_slot

}  // namespace flbanner
