// Owns the program's one pending failure code, the I/O check (checkIo) and its run-time failure
// report.
//
// A failing file or console operation records its code (replacing any pending one) and returns.
// The caller then either takes the code (takeIoFailure) and decides, or runs checkIo, which ends
// the program with the run-time failure report when a code is pending.
#pragma once

#include <cstdint>
#include <string>

#include "platform/failure_codes.h"

namespace flbanner {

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
// What the pending failure says of itself (empty parts when nothing is pending).
const FailureDetail& pendingFailureDetail();
// Returns the pending code (0 for none) and clears it.
int takeIoFailure();

// Ends the program with the run-time failure report when a code is pending, by the way out of
// dos/program_end.h. Each call site reports its own location.
void checkIo(CheckSite site = CheckSite::here());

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

// The report's location for a check site: a number for the source file, and its line.
struct ReportLocation {
  std::uint16_t segment;
  std::uint16_t offset;
};
ReportLocation reportLocationOf(const CheckSite& site);

// "Runtime error 002 at 1A2B:0040." followed by CR LF.
std::string formatRuntimeErrorReport(int code, ReportLocation where);

// A few words for a failure code, for messages on standard error ("path not found").
std::string describeFailure(int code);

}  // namespace flbanner
