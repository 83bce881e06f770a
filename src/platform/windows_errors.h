// For the Windows host and its tests: Windows errors as failure codes (failure_codes.h).
#pragma once

namespace flbanner::platform {

// The one place where a Windows error (a DWORD, which is an unsigned long) becomes a failure
// code.
int failureFromWindowsError(unsigned long error);

// Whether an error met opening a folder for its flush, or flushing it, is the system refusing
// to flush that folder (not this user's to write, or a file system that cannot flush one),
// which syncFolder does not count as a failure (host_windows.cpp says why).
bool isRefusedFolderFlush(unsigned long error);

}  // namespace flbanner::platform
