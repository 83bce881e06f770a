// The recovery of a copy back that a crash, a kill, a full disk or a power cut cut off: the
// record left in the run file is judged against the files it names, and finished or settled.
#pragma once

namespace flbanner {

class RunFile;

// At the start of every run, the run file held and no list touched yet: finishes or settles the
// copy back it records, or ends the run with the record kept.
void finishInterruptedCopyBack(RunFile& runFile);

}  // namespace flbanner
