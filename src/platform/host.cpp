/*
 * Selects the host that file calls go through, and gives host implementations two helpers: a hold
 * retried with growing pauses, and a sync file by file.
 */
#include "platform/host.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace flbanner::platform {
namespace {

// Process-wide as the host is (host.h says why).
Host* gReplacement = nullptr;

}  // namespace

Host& host() { return gReplacement != nullptr ? *gReplacement : nativeHost(); }

void useHost(Host* replacement) { gReplacement = replacement; }

HostStatus heldOnceOthersLetGo(const std::function<std::optional<HostStatus>()>& hold) {
  constexpr std::chrono::microseconds kPatience = std::chrono::seconds(1);
  constexpr std::chrono::microseconds kLongestPause = std::chrono::milliseconds(50);
  std::chrono::microseconds pause{500};
  // Pauses run 0.5, 1, 2 ms and so on up to 32, then stay at 50. Only the pauses count towards the
  // second, not the time spent in hold.
  for (std::chrono::microseconds waited{0}; waited < kPatience;
       waited += pause, pause = std::min(pause * 2, kLongestPause)) {
    if (const std::optional<HostStatus> held = hold()) return *held;
    std::this_thread::sleep_for(pause);
  }
  // One more try, as the handle may have gone during the last pause.
  return hold().value_or(HostStatus::because(HostOutcome::busy, 0));
}

HostStatus syncEach(Host& host, const std::vector<FileHandle>& files, std::size_t& failed) {
  // The caller's failed is the loop counter itself, so an early return leaves it at the file that
  // failed, and success leaves it at files.size().
  for (failed = 0; failed < files.size(); ++failed) {
    if (const HostStatus status = host.sync(files[failed]); !status.ok()) return status;
  }
  return HostStatus::success();
}

}  // namespace flbanner::platform
