#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host.h"
#include "platform/posix_errors.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

TEST(PosixErrors, MapToFailureCodes) {
  const std::pair<int, int> cases[] = {
      {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {ELOOP, 3}, {EMFILE, 4},  {ENFILE, 4},
      {EACCES, 5},   {EPERM, 5},   {EISDIR, 5},       {EBUSY, 5}, {ETXTBSY, 5}, {ENOSPC, 101},
      {EDQUOT, 101}, {EFBIG, 101}, {EROFS, 150},      {EIO, 162}, {ENXIO, 152}, {ENODEV, 152}};
  for (const auto& [error, code] : cases)
    EXPECT_EQ(platform::failureFromErrno(error), code) << error;
}

// A batch's sync, whichever form the host takes: every file on the disk, or the first file it
// failed for named, the files before it synced.
TEST(PosixHost, ASyncOfAllNamesTheFirstFileItFailsFor) {
  testing::TempFolder folder;
  platform::Host& host = platform::nativeHost();
  std::vector<platform::FileHandle> files;
  for (const char* name : {"a", "b"}) {
    platform::OpenRequest request;
    request.access = platform::OpenRequest::Access::readWrite;
    request.create = true;
    platform::FileHandle file;
    ASSERT_TRUE(host.open((folder.path() / name).string(), request, file).ok());
    files.push_back(file);
  }
  std::size_t failed = 0;
  bool namesSynced = false;
  EXPECT_TRUE(host.syncAll(files, failed, namesSynced).ok());
  EXPECT_EQ(failed, files.size());
  // A handle that is no open file, between two that are.
  const int closed = ::dup(static_cast<int>(files[0].value));
  ASSERT_GE(closed, 0);
  ::close(closed);
  std::vector<platform::FileHandle> withAClosedOne{files[0], {closed}, files[1]};
  const platform::HostStatus status = host.syncAll(withAClosedOne, failed, namesSynced);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(failed, 1u);
  for (const platform::FileHandle file : files) EXPECT_TRUE(host.close(file).ok());
}

}  // namespace
}  // namespace flbanner
