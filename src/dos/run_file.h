// The run file: FLBANNER.RUN in the current folder (the BBS folder), held by the one run that
// works there, with one slot for a record that must outlive the process and a power cut.
//
// The lock is an advisory lock on the open file and dies with the process, so a crash or a
// SIGKILL never leaves a stale one. The file stays while its slot holds a record; a run that
// ends with the slot empty removes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flbanner {

inline constexpr const char* kRunFileName = "FLBANNER.RUN";

// Opens (creating) the run file and takes its lock for the rest of the process. The run file is
// used only when it is this program's alone: a regular file with one link, owned by the user
// running it and writable by no one else, reached without following a link. `notOurs` says what
// else stands there (nothing is touched); `failed` records the failure.
enum class RunClaim { claimed, busy, notOurs, failed };
RunClaim claimRunFile(std::string& why);
// At the end of a run that did every area: the empty slot on the disk (a failure is recorded)
// and the run file removed.
void closeRunFile();
// On every way out of the process (io_failure.h ends it): the run file is removed when its slot
// is empty and on the disk, and let go.
void releaseRunFile();

enum class RunSlot {
  empty,
  held,        // the slot holds a whole record
  torn,        // a record that did not reach the disk whole: only a write cut off before it was
               // synced, which is before anything it names was touched
  unreadable,  // the run file could not be read: the failure is recorded
};
// What the slot holds; the record into `record` when it is `held`.
RunSlot readRunRecord(std::string& record);
// Puts the record in the slot and on the disk before it returns, and the first time, the run
// file's name too when the run made the file; a failure is recorded.
void writeRunRecord(std::string_view record);
// Empties the slot. The empty slot reaches the disk at the latest when the process ends; with
// `durably`, before this returns.
void clearRunRecord(bool durably);

}  // namespace flbanner
