// The program's one pending failure code, the I/O check and the ways the program ends.
//
// A failing file or console operation records its code (replacing any pending one) and returns.
// The caller then either takes the code (takeIoFailure) and decides, or runs checkIo, which ends
// the program with the run-time failure report when a code is pending.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/failure_codes.h"

namespace flbanner {

class TextFile;

// The codes of the run-time library, beside the hosts' own (platform/failure_codes.h).
namespace failure {
inline constexpr int kReadPastEnd = 100;
inline constexpr int kNotAssigned = 102;
inline constexpr int kNotOpen = 103;
inline constexpr int kNotOpenForInput = 104;
inline constexpr int kNotOpenForOutput = 105;
inline constexpr int kInvalidNumber = 106;
}  // namespace failure

// What failed, for the plain line on standard error beside the report. Any part may be empty.
struct FailureDetail {
  std::string action;    // for instance "cannot create"
  std::string dosName;   // the name as the program built it
  std::string hostPath;  // where the drive table put it on this machine
};

// Where a check stands in the source, filled in at the call.
struct CheckSite {
  const char* file;
  unsigned line;
  static constexpr CheckSite here(const char* file = __builtin_FILE(),
                                  unsigned line = __builtin_LINE()) {
    return {file, line};
  }
};

void recordFailure(int code, FailureDetail detail = {});
int pendingFailure();
// Returns the pending code (0 for none) and clears it.
int takeIoFailure();

// Ends the program with the run-time failure report when a code is pending. Each call site
// reports its own location.
void checkIo(CheckSite site = CheckSite::here());

// Work to do if the program ends before a step is finished, on any way out (the report, a
// break, a missing keyboard): for instance removing a file the step had emptied. One at a time;
// its own failures are dropped, and a pending failure is still the one reported.
void setEndCleanup(void (*cleanup)(void*), void* context);
void clearEndCleanup();

// What the process holds until it ends (the run file's lock), let go on every way out after
// the end cleanup and before the report. One at a time; nullptr withdraws it. Kept here, not
// passed down, because a way out is taken from any depth of the program.
class ExitRelease {
 public:
  virtual void releaseAtExit() = 0;

 protected:
  ~ExitRelease() = default;
};
void setExitRelease(ExitRelease* held);
ExitRelease* exitRelease();

// What the program adds to the line of a failure that ends it: where the run stood and what the
// sysop can do about it, as a line of its own ("" for nothing). One at a time; nullptr withdraws
// it. Asked on every run-time failure report, before the end cleanup.
class FailureAdvice {
 public:
  virtual std::string adviceFor(int code, const FailureDetail& detail) = 0;

 protected:
  ~FailureAdvice() = default;
};
void setFailureAdvice(FailureAdvice* advice);

// The program's standard input and output, which every way out of the program closes (input
// first, so that the output device shows what it still holds). The ways out are taken from any
// layer with no console at hand, so the console that owns the channels puts them here while
// they are open, and takes them back (forget: only if they are still the ones in place).
void useStandardChannels(TextFile& input, TextFile& output);
void forgetStandardChannels(const TextFile& input, const TextFile& output);

// Closes the standard channels and ends the process with this status, writing nothing.
[[noreturn]] void endProgram(int status);

// For harnesses that run parts of the program in-process (fuzzers): called with the exit status
// where the process would end, after the report is written. It must not return; it may throw.
using ProgramEndHook = void (*)(int status);
void setProgramEndHook(ProgramEndHook hook);

// The report's location for a check site: a number for the source file, and its line.
struct ReportLocation {
  std::uint16_t segment;
  std::uint16_t offset;
};
ReportLocation reportLocationOf(const CheckSite& site);

// "Runtime error 002 at 1A2B:0040." followed by CR LF.
std::string formatRuntimeErrorReport(int code, ReportLocation where);

// One line on standard error, "flbanner: " and the text: something the sysop should know that
// does not end the run.
void writeNotice(std::string_view text);
// While the screen is on the terminal that standard error also reaches, a line written there
// would land in the middle of the screen: from now on notices wait, in order, until the
// program ends and the terminal is handed back.
void holdNoticesUntilExit();

// A few words for a failure code, for messages on standard error ("path not found").
std::string describeFailure(int code);

}  // namespace flbanner
