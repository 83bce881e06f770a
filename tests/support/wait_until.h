// Waiting for an event: a file, a screen row, a state of the program. The event decides when
// a test goes on; the deadline only ends the wait of a broken test, and is wide enough for a
// machine with every core busy.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace flbanner::testing {

inline constexpr std::chrono::milliseconds kEventDeadline = std::chrono::seconds(10);

// True as soon as `happened` is, asked `every` so often; false once the deadline has passed
// without it.
inline bool waitUntil(const std::function<bool()>& happened,
                      std::chrono::milliseconds deadline = kEventDeadline,
                      std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (happened()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(every);
  }
}

}  // namespace flbanner::testing
