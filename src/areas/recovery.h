// The recovery of a copy back that a crash, a kill, a full disk or a power cut cut off: the
// record left in the run file is judged against the files it names, and finished or settled.
#pragma once

namespace flbanner {

class RunFile;

// At the start of every run, with the run file held, before any list is touched: the record
// left in it, if any, is finished or settled and cleared, each with a line on standard error
// where a list was written or left alone; where neither can be done safely the record stays
// and the run ends.
void finishInterruptedCopyBack(RunFile& runFile);

}  // namespace flbanner
