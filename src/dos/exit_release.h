// Owns the exit release: what the process holds until it ends (the run file's lock), let go on
// every way out of the program (dos/program_end.h) after the end cleanup and before the report.
#pragma once

namespace flbanner {

// One at a time; nullptr withdraws it. Kept here, not passed down, because a way out is taken
// from any depth of the program.
class ExitRelease {
 public:
  virtual void releaseAtExit() = 0;

 protected:
  ~ExitRelease() = default;
};
void setExitRelease(ExitRelease* held);
ExitRelease* exitRelease();

// For the ways out: lets go of what is held, if anything.
void releaseHeldAtExit();

}  // namespace flbanner
