// The failure codes a host gives back (HostStatus::failure): DOS's own error numbers, which are
// what the sysop sees in a run-time failure report, so a host maps its errors straight into
// them, once, in its own implementation. The codes of DOS's run-time library on top of these
// (read past the end, file not open, ...) are the DOS layer's (dos/io_failure.h).
#pragma once

namespace flbanner::failure {

inline constexpr int kNone = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kDiskWrite = 101;
inline constexpr int kWriteProtected = 150;
inline constexpr int kDriveNotReady = 152;
inline constexpr int kGeneralFailure = 162;

}  // namespace flbanner::failure
