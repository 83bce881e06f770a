// Owns the program's end: the one place the process exits, the end cleanup a step leaves for an
// early end, and the hook a harness puts in place of the exit.
//
// Every way out (endProgram; checkIo's report; a break; a missing keyboard) takes the same steps
// in this order: the end cleanup, the standard channels closed (dos/standard_channels.h), the
// held notices written (dos/notices.h), the exit release let go (dos/exit_release.h); then its
// own last words, if any, and the exit.
#pragma once

namespace flbanner {

// Work to do if the program ends before a step is finished, on any way out (the report, a
// break, a missing keyboard): for instance removing a file the step had emptied. One at a time;
// its own failures are dropped, and a pending failure is still the one reported.
void setEndCleanup(void (*cleanup)(void*), void* context);
void clearEndCleanup();

// Closes the standard channels and ends the process with this status, writing nothing.
[[noreturn]] void endProgram(int status);

// For harnesses that run parts of the program in-process (fuzzers): called with the exit status
// where the process would end, after the report is written. It must not return; it may throw.
using ProgramEndHook = void (*)(int status);
void setProgramEndHook(ProgramEndHook hook);

// For a way out with last words of its own (checkIo's report): the steps before them, and then,
// after them, the end itself.
void letGoBeforeTheEnd();
[[noreturn]] void endAfterLastWords(int status);

}  // namespace flbanner
