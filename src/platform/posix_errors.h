// For the POSIX host alone: host error numbers as DOS failure codes.
#pragma once

namespace flbanner::platform {

// The one place where a host error number becomes a DOS failure code.
int failureFromErrno(int error);

}  // namespace flbanner::platform
