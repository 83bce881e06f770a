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

enum class RunClaim { claimed, busy, failed };

// Opens (creating) the run file and takes its lock for the rest of the process. `failed`
// records the failure.
RunClaim claimRunFile();
// On the way out of the process (io_failure.h ends it): the run file is removed when its slot
// is empty, and let go.
void releaseRunFile();

// The record in the slot, or nullopt when the slot is empty. `damaged` is set when the slot
// holds a record that did not reach the disk whole: that can only be a write cut off before it
// was synced, which is before anything it names was touched.
std::optional<std::string> readRunRecord(bool& damaged);
// Puts the record in the slot and on the disk before it returns; a failure is recorded.
void writeRunRecord(std::string_view record);
// Empties the slot. The empty slot reaches the disk at the latest when the process ends; with
// `durably`, before this returns.
void clearRunRecord(bool durably);

}  // namespace flbanner
