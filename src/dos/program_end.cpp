#include "dos/program_end.h"

#include <cstdio>
#include <cstdlib>

#include "dos/exit_release.h"
#include "dos/io_failure.h"
#include "dos/notices.h"
#include "dos/standard_channels.h"

namespace flbanner {
namespace {

// Process-wide because the program ends from any depth, where no owner of the step or of the
// harness is at hand.
void (*gEndCleanup)(void*) = nullptr;
void* gEndCleanupContext = nullptr;
ProgramEndHook gEndHook = nullptr;

// Runs the end cleanup once, keeping the pending failure as it was.
void runEndCleanup() {
  if (gEndCleanup == nullptr) return;
  auto* cleanup = gEndCleanup;
  gEndCleanup = nullptr;
  const int code = pendingFailure();
  FailureDetail detail = pendingFailureDetail();
  takeIoFailure();
  cleanup(gEndCleanupContext);
  recordFailure(code, std::move(detail));
}

}  // namespace

void setEndCleanup(void (*cleanup)(void*), void* context) {
  gEndCleanup = cleanup;
  gEndCleanupContext = context;
}

void clearEndCleanup() { gEndCleanup = nullptr; }

void setProgramEndHook(ProgramEndHook hook) { gEndHook = hook; }

void letGoBeforeTheEnd() {
  runEndCleanup();
  closeStandardChannels();
  writeHeldNotices();
  releaseHeldAtExit();
}

void endAfterLastWords(int status) {
  std::fflush(stdout);
  if (gEndHook != nullptr) gEndHook(status);
  std::exit(status);
}

void endProgram(int status) {
  letGoBeforeTheEnd();
  endAfterLastWords(status);
}

}  // namespace flbanner
