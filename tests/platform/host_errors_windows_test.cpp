/*
 * Pins how Windows error codes become the program's failure codes, and which of them a folder sync
 * may ignore. Two tests feed raw codes to the translating functions and touch no disk. The third
 * calls the native host on a temporary folder and checks that a failure arrives in the returned
 * status with its translated code.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/failure_codes.h"
#include "platform/host.h"
#include "platform/windows_errors.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

TEST(WindowsErrors, MapToFailureCodes) {
  // Many codes share one result: sharing and lock violations, an existing file and a pending
  // delete all come out as kAccessDenied, so a caller that must tell them apart needs the raw
  // Windows error.
  const std::pair<DWORD, int> cases[] = {
      {ERROR_SUCCESS, failure::kNone},
      {ERROR_FILE_NOT_FOUND, failure::kFileNotFound},
      {ERROR_PATH_NOT_FOUND, failure::kPathNotFound},
      {ERROR_INVALID_DRIVE, failure::kPathNotFound},
      {ERROR_INVALID_NAME, failure::kPathNotFound},
      {ERROR_BAD_PATHNAME, failure::kPathNotFound},
      {ERROR_BAD_NETPATH, failure::kPathNotFound},
      {ERROR_FILENAME_EXCED_RANGE, failure::kPathNotFound},
      {ERROR_DIRECTORY, failure::kPathNotFound},
      {ERROR_CANT_RESOLVE_FILENAME, failure::kPathNotFound},
      {ERROR_TOO_MANY_OPEN_FILES, failure::kTooManyOpenFiles},
      {ERROR_ACCESS_DENIED, failure::kAccessDenied},
      {ERROR_SHARING_VIOLATION, failure::kAccessDenied},
      {ERROR_LOCK_VIOLATION, failure::kAccessDenied},
      {ERROR_FILE_EXISTS, failure::kAccessDenied},
      {ERROR_ALREADY_EXISTS, failure::kAccessDenied},
      {ERROR_PRIVILEGE_NOT_HELD, failure::kAccessDenied},
      {ERROR_DELETE_PENDING, failure::kAccessDenied},
      {ERROR_CURRENT_DIRECTORY, failure::kAccessDenied},
      {ERROR_DISK_FULL, failure::kDiskWrite},
      {ERROR_HANDLE_DISK_FULL, failure::kDiskWrite},
      {ERROR_FILE_TOO_LARGE, failure::kDiskWrite},
      {ERROR_WRITE_PROTECT, failure::kWriteProtected},
      {ERROR_NOT_READY, failure::kDriveNotReady},
      {ERROR_DEV_NOT_EXIST, failure::kDriveNotReady},
      {ERROR_NOT_CONNECTED, failure::kDriveNotReady},
      {ERROR_CRC, failure::kGeneralFailure},
      {ERROR_GEN_FAILURE, failure::kGeneralFailure},
  };
  for (const auto& [error, code] : cases) {
    EXPECT_EQ(platform::failureFromWindowsError(error), code) << error;
  }
}

// A folder the system will not flush is left to the journal; every other error of a folder's
// flush fails the sync.
TEST(WindowsErrors, OnlyARefusedFolderFlushIsPassedOver) {
  // The choice needs the raw error: ERROR_ACCESS_DENIED is passed over and ERROR_SHARING_VIOLATION
  // is not, though both translate to kAccessDenied. Asking after translation would hide a real
  // failure.
  const std::pair<DWORD, bool> cases[] = {
      {ERROR_ACCESS_DENIED, true},      {ERROR_INVALID_FUNCTION, true},
      {ERROR_NOT_SUPPORTED, true},      {ERROR_FILE_NOT_FOUND, false},
      {ERROR_PATH_NOT_FOUND, false},    {ERROR_NOT_READY, false},
      {ERROR_WRITE_PROTECT, false},     {ERROR_GEN_FAILURE, false},
      {ERROR_SHARING_VIOLATION, false},
  };
  for (const auto& [error, refused] : cases) {
    EXPECT_EQ(platform::isRefusedFolderFlush(error), refused) << error;
  }
}

TEST(WindowsHost, AFolderSyncFailsWhereTheFolderIsNotThere) {
  testing::TempFolder folder;
  folder.write("AREA/FILES.BBS", "x");
  platform::Host& host = platform::nativeHost();
  EXPECT_TRUE(host.syncFolder("").ok());
  EXPECT_TRUE(host.syncFolder("AREA").ok());
  // GONE is never created, so this must come back as a failure; kFileNotFound is what
  // ERROR_FILE_NOT_FOUND translates to, an error isRefusedFolderFlush does not let through.
  const platform::HostStatus missing = host.syncFolder("GONE");
  EXPECT_EQ(missing.outcome, platform::HostOutcome::failed);
  EXPECT_EQ(missing.failure, failure::kFileNotFound);
}

}  // namespace
}  // namespace flbanner
