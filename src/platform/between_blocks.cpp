#include "platform/between_blocks.h"

namespace flbanner::platform {
namespace {

// Process-wide because a long file job at any depth calls it, where the console is not at hand.
BetweenBlocksHandler* gHandler = nullptr;

}  // namespace

void setBetweenBlocksHandler(BetweenBlocksHandler* handler) { gHandler = handler; }

void betweenBlocks() {
  if (gHandler != nullptr) gHandler->betweenBlocks();
}

}  // namespace flbanner::platform
