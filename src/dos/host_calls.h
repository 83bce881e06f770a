// For the DOS services' own files: host calls with interruptions and failures handled one way.
#pragma once

#include <string>

#include "platform/breaks.h"
#include "platform/failure_codes.h"
#include "platform/host.h"

namespace flbanner::dos::host_calls {

// The host in place (platform/host.h says why there is one for the process).
inline platform::Host& os() { return platform::host(); }

// Runs a host call again after a signal cut it short, unless the signal was a break that the
// program acts on (which ends it there).
template <typename Call>
[[nodiscard]] platform::HostStatus retried(Call call) {
  for (;;) {
    const platform::HostStatus status = call();
    if (status.outcome != platform::HostOutcome::interrupted) return status;
    platform::fileWaitInterrupted();
  }
}

// The failure code of a call that did not succeed, for calls with no other outcome to act on.
[[nodiscard]] inline int failureOf(const platform::HostStatus& status) {
  if (status.ok()) return 0;
  return status.failure != 0 ? status.failure : failure::kGeneralFailure;
}

[[nodiscard]] inline int describe(platform::FileHandle file, platform::EntryInfo& info) {
  return failureOf(retried([&] { return os().describe(file, info); }));
}

// A symbolic link at the path is described itself unless `followLink`.
[[nodiscard]] inline int describeEntry(const std::string& path, bool followLink,
                                       platform::EntryInfo& info) {
  return failureOf(retried([&] { return os().describeEntry(path, followLink, info); }));
}

[[nodiscard]] inline int removeEntry(const std::string& path) {
  return failureOf(retried([&] { return os().remove(path); }));
}

}  // namespace flbanner::dos::host_calls
