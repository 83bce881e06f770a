#include "dos/io_failure.h"

#include <cstdio>
#include <string_view>

#include "dos/fnv_hash.h"
#include "dos/notices.h"
#include "dos/program_end.h"

namespace flbanner {
namespace {

// Process-wide as DOS's run-time keeps it: a call at any depth records the code, and whoever
// called it takes or checks it afterwards.
int gPendingCode = failure::kNone;
FailureDetail gPendingDetail;
// Process-wide beside the code it explains: the driver that knows where the run stands sets it
// once, and the report is written from any depth.
FailureAdvice* gFailureAdvice = nullptr;

// Cuts after the last slash or backslash, so "src/dos/a.cpp" and "a.cpp" both give "a.cpp"; a path
// that ends in a separator gives an empty name.
std::string_view baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

void recordFailure(int code, FailureDetail detail) {
  gPendingCode = code;
  gPendingDetail = std::move(detail);
}

int pendingFailure() { return gPendingCode; }

const FailureDetail& pendingFailureDetail() { return gPendingDetail; }

int takeIoFailure() {
  const int code = gPendingCode;
  gPendingCode = failure::kNone;
  gPendingDetail = {};
  return code;
}

ReportLocation reportLocationOf(const CheckSite& site) {
  // A hash of the file's base name, folded to 16 bits: stable across build folders.
  const std::uint32_t hash = fnv1a(baseName(site.file));
  // The upper and lower halves are combined by exclusive or: a hash of 0x12345678 gives 0x1234 ^
  // 0x5678 = 0x444C. The line keeps its low 16 bits.
  return {static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF)),
          static_cast<std::uint16_t>(site.line)};
}

std::string formatRuntimeErrorReport(int code, ReportLocation where) {
  char line[64];
  // The remainder holds the code to three digits (1005 prints as 005), so with two four-digit hex
  // numbers the line is 33 characters and fits the buffer.
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", code % 1000,
                where.segment, where.offset);
  return line;
}

std::string describeFailure(int code) {
  switch (code) {
    case failure::kFileNotFound:
      return "file not found";
    case failure::kPathNotFound:
      return "path not found";
    case failure::kTooManyOpenFiles:
      return "too many open files";
    case failure::kAccessDenied:
      return "access denied";
    case failure::kNotEnoughMemory:
      return "insufficient memory";
    case failure::kReadPastEnd:
      return "read past the end of the file";
    case failure::kDiskWrite:
      return "disk write error (disk full?)";
    case failure::kNotAssigned:
      return "file not assigned";
    case failure::kNotOpen:
      return "file not open";
    case failure::kNotOpenForInput:
      return "file not open for input";
    case failure::kNotOpenForOutput:
      return "file not open for output";
    case failure::kInvalidNumber:
      return "invalid numeric format";
    case failure::kWriteProtected:
      return "disk is write-protected";
    case failure::kDriveNotReady:
      return "drive not ready";
    case failure::kGeneralFailure:
      return "hardware failure";
    default:
      return "failure " + std::to_string(code);
  }
}

void checkIo(CheckSite site) {
  const int code = gPendingCode;
  if (code == failure::kNone) return;

  std::string explanation = gPendingDetail.action;
  if (!gPendingDetail.dosName.empty()) {
    if (!gPendingDetail.action.empty()) explanation += " ";
    explanation += gPendingDetail.dosName;
    if (!gPendingDetail.hostPath.empty()) explanation += " (" + gPendingDetail.hostPath + ")";
  } else if (gPendingDetail.action.empty()) {
    explanation += "run-time error";
  }
  explanation += ": " + describeFailure(code);
  const std::string advice =
      gFailureAdvice != nullptr ? gFailureAdvice->adviceFor(code, gPendingDetail) : "";

  letGoBeforeTheEnd();
  const std::string report = formatRuntimeErrorReport(code, reportLocationOf(site));
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  // Notices are no longer held once the program has let go of the terminal.
  writeNotice(explanation);
  if (!advice.empty()) writeNotice(advice);
  takeIoFailure();
  endAfterLastWords(code);
}

void setFailureAdvice(FailureAdvice* advice) { gFailureAdvice = advice; }

}  // namespace flbanner
