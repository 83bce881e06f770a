#include "platform/breaks.h"

namespace flbanner::platform {
namespace {

// Process-wide because a break is a signal to the process: it is handed on from a file wait at
// any depth, and held off by a copy back at any depth.
BreakHandler* gHandler = nullptr;
// A count, not a flag, so overlapping holds last until the final one ends.
int gHeldOff = 0;

}  // namespace

void setBreakHandler(BreakHandler* handler) { gHandler = handler; }

void fileWaitInterrupted() {
  if (gHandler != nullptr && gHeldOff == 0 && breakRequested()) gHandler->actOnBreak();
}

BreaksHeldOff::BreaksHeldOff() { ++gHeldOff; }
BreaksHeldOff::~BreaksHeldOff() { --gHeldOff; }

}  // namespace flbanner::platform
