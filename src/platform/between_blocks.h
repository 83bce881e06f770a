// A long job over a file (the copy of a list of gigabytes) says after each block that it is
// between blocks, so that what must be answered within a fraction of a second whatever the
// program is doing is answered: a terminal continued after a stop, or resized, draws its screen
// again then, not when the job ends.
//
// The handler is installed by whoever owns the display (the console) and must be quick: it
// looks at a few flags and draws only when one is set. It never acts on a break and never
// reads a key. The copy back does not call it between its blocks: nothing may delay the copy
// back. Each sync to the disk calls it as it returns (a sync may take seconds), so a redraw
// waits for no more than one sync and changes nothing in their order.
#pragma once

namespace flbanner::platform {

class BetweenBlocksHandler {
 public:
  virtual void betweenBlocks() = 0;

 protected:
  ~BetweenBlocksHandler() = default;
};

// nullptr: none (a run with no console), betweenBlocks does nothing.
void setBetweenBlocksHandler(BetweenBlocksHandler* handler);
void betweenBlocks();

}  // namespace flbanner::platform
