#include "dos/exit_release.h"

namespace flbanner {
namespace {

// Process-wide because a way out is taken from any depth, where the holder is not at hand.
ExitRelease* gExitRelease = nullptr;

}  // namespace

void setExitRelease(ExitRelease* held) { gExitRelease = held; }

ExitRelease* exitRelease() { return gExitRelease; }

void releaseHeldAtExit() {
  if (gExitRelease != nullptr) gExitRelease->releaseAtExit();
}

}  // namespace flbanner
