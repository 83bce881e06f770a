/*
 * Passes a pending break to the one registered handler unless a hold is alive.
 */
#include "platform/breaks.h"

namespace flbanner::platform {
namespace {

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
