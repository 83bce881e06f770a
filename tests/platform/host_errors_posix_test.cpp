/*
 * Runs a table of errno values through platform::failureFromErrno and checks the failure code for
 * each; several errors share one code, so the errno cannot be recovered from the result.
 */
#include <cerrno>
#include <utility>

#include <gtest/gtest.h>

#include "platform/posix_errors.h"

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

}  // namespace
}  // namespace flbanner
