#include "dos/io_failure.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dos/fnv_hash.h"
#include "dos/text_file.h"

namespace flbanner {
namespace {

int gPendingCode = failure::kNone;
ProgramEndHook gEndHook = nullptr;
void (*gEndCleanup)(void*) = nullptr;
void* gEndCleanupContext = nullptr;
FailureDetail gPendingDetail;
ExitRelease* gExitRelease = nullptr;
FailureAdvice* gFailureAdvice = nullptr;

void releaseHeld() {
  if (gExitRelease != nullptr) gExitRelease->releaseAtExit();
}
TextFile* gStandardInput = nullptr;
TextFile* gStandardOutput = nullptr;

std::string_view baseName(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void writeStandardError(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void closeStandardChannels() {
  for (TextFile* channel : {gStandardInput, gStandardOutput}) {
    if (channel != nullptr && channel->isOpen()) channel->close();
  }
}

// Runs the end cleanup once, keeping the pending failure as it was.
void runEndCleanup() {
  if (gEndCleanup == nullptr) return;
  auto* cleanup = gEndCleanup;
  gEndCleanup = nullptr;
  const int code = gPendingCode;
  FailureDetail detail = std::move(gPendingDetail);
  gPendingCode = failure::kNone;
  cleanup(gEndCleanupContext);
  gPendingCode = code;
  gPendingDetail = std::move(detail);
}

}  // namespace

namespace {

bool gHoldNotices = false;
std::string gHeldNotices;

}  // namespace

void writeNotice(std::string_view text) {
  const std::string line = "flbanner: " + std::string(text) + "\n";
  if (gHoldNotices) {
    gHeldNotices += line;
  } else {
    writeStandardError(line);
  }
}

void holdNoticesUntilExit() { gHoldNotices = true; }

namespace {

// Once the terminal is handed back.
void writeHeldNotices() {
  gHoldNotices = false;
  if (gHeldNotices.empty()) return;
  writeStandardError(gHeldNotices);
  gHeldNotices.clear();
}

}  // namespace

void useStandardChannels(TextFile& input, TextFile& output) {
  gStandardInput = &input;
  gStandardOutput = &output;
}

void forgetStandardChannels(const TextFile& input, const TextFile& output) {
  if (gStandardInput != &input || gStandardOutput != &output) return;
  gStandardInput = nullptr;
  gStandardOutput = nullptr;
}

void setEndCleanup(void (*cleanup)(void*), void* context) {
  gEndCleanup = cleanup;
  gEndCleanupContext = context;
}

void clearEndCleanup() { gEndCleanup = nullptr; }

void recordFailure(int code, FailureDetail detail) {
  gPendingCode = code;
  gPendingDetail = std::move(detail);
}

int pendingFailure() { return gPendingCode; }

int takeIoFailure() {
  const int code = gPendingCode;
  gPendingCode = failure::kNone;
  gPendingDetail = {};
  return code;
}

ReportLocation reportLocationOf(const CheckSite& site) {
  // A hash of the file's base name, folded to 16 bits: stable across build folders.
  const std::uint32_t hash = fnv1a(baseName(site.file));
  return {static_cast<std::uint16_t>((hash >> 16) ^ (hash & 0xFFFF)),
          static_cast<std::uint16_t>(site.line)};
}

std::string formatRuntimeErrorReport(int code, ReportLocation where) {
  char line[64];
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

  std::string explanation = "flbanner: ";
  explanation += gPendingDetail.action;
  if (!gPendingDetail.dosName.empty()) {
    if (!gPendingDetail.action.empty()) explanation += " ";
    explanation += gPendingDetail.dosName;
    if (!gPendingDetail.hostPath.empty()) explanation += " (" + gPendingDetail.hostPath + ")";
  } else if (gPendingDetail.action.empty()) {
    explanation += "run-time error";
  }
  explanation += ": " + describeFailure(code) + "\n";
  if (gFailureAdvice != nullptr) {
    if (const std::string advice = gFailureAdvice->adviceFor(code, gPendingDetail);
        !advice.empty()) {
      explanation += "flbanner: " + advice + "\n";
    }
  }

  runEndCleanup();
  closeStandardChannels();
  writeHeldNotices();
  releaseHeld();
  const std::string report = formatRuntimeErrorReport(code, reportLocationOf(site));
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  writeStandardError(explanation);
  if (gEndHook != nullptr) {
    takeIoFailure();
    gEndHook(code);
  }
  std::exit(code);
}

void endProgram(int status) {
  runEndCleanup();
  closeStandardChannels();
  writeHeldNotices();
  releaseHeld();
  std::fflush(stdout);
  if (gEndHook != nullptr) gEndHook(status);
  std::exit(status);
}

void setProgramEndHook(ProgramEndHook hook) { gEndHook = hook; }

void setExitRelease(ExitRelease* held) { gExitRelease = held; }

ExitRelease* exitRelease() { return gExitRelease; }

void setFailureAdvice(FailureAdvice* advice) { gFailureAdvice = advice; }

}  // namespace flbanner
