// The DOS file services on this machine: DOS names to host paths through the drive table, the
// file operations the text and record files need, and host errors as DOS failure codes.
//
// Drive table: the drive letter X: stands for the host folder named by FLBANNER_DRIVE_X (letter
// in upper case). A drive without such a variable does not exist. A name without a drive is
// relative to the current directory; a name that starts with a separator but has no drive is on
// drive C:. "C:NAME" (no separator after the colon) is taken from the drive's root. Backslash
// and slash both separate folders; "." and ".." are taken by name, and ".." at a drive's root
// stays there.
//
// Names are matched one component at a time as DOS does, ignoring the case of A to Z: the exact
// spelling first, then among the entries equal but for case, the first in byte order. A file
// that does not exist yet is created under its name in upper case, as DOS records names; a DOS
// emulator's drive folder finds it under any spelling.
//
// A file whose owner write permission is off is read-only: creating over it, or erasing it,
// fails with access denied (5), also for root.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace flbanner::dos {

// A bound name holds at most this many characters; a longer one is cut.
inline constexpr std::size_t kMaxNameLength = 79;

inline constexpr int kNoHandle = -1;

struct OpenOutcome {
  int failure = 0;
  int handle = kNoHandle;
  std::string hostPath;  // where the name led, as far as it could be followed
};

// Where a DOS name lands on this machine (for messages and tests); failure 0 when it exists.
OpenOutcome locate(std::string_view dosName);

// Opens an existing file read-only.
OpenOutcome openExisting(std::string_view dosName);
// Creates the file, or empties an existing one in place, and opens it for writing.
OpenOutcome createOrTruncate(std::string_view dosName);
// Deletes the file. hostPath says where it was looked for.
OpenOutcome erase(std::string_view dosName);

// Each returns a failure code, 0 on success.
int readSome(int handle, std::uint8_t* buffer, std::size_t capacity, std::size_t& got);
// Writes every byte or fails: a store of fewer bytes than handed is 101 (disk full).
int writeAll(int handle, const std::uint8_t* bytes, std::size_t count);
// Writes over the file at `position` without moving the handle's position.
int writeAt(int handle, std::uint64_t position, const std::uint8_t* bytes, std::size_t count);
int seekTo(int handle, std::uint64_t position);
int closeHandle(int handle);

// The one place where a host error number becomes a DOS failure code.
int failureFromErrno(int error);

// Once at start: a file-size limit must show as a write failure, not end the process.
void prepareFileServices();

}  // namespace flbanner::dos
