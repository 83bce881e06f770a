/*
 * Forwards each call to one process-wide handler, held by bare pointer: clear it before the
 * handler dies.
 */
#include "platform/between_blocks.h"

namespace flbanner::platform {
namespace {

BetweenBlocksHandler* gHandler = nullptr;

}  // namespace

void setBetweenBlocksHandler(BetweenBlocksHandler* handler) { gHandler = handler; }

void betweenBlocks() {
  if (gHandler != nullptr) gHandler->betweenBlocks();
}

}  // namespace flbanner::platform
