// The settings file reader, on any bytes: it loads values or ends with the report, never more.
#include <cstdlib>

#include "dos/io_failure.h"
#include "dos/program_end.h"
#include "memory_channel.h"
#include "settings/settings.h"

using namespace flbanner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool hooked = (setProgramEndHook(fuzzing::throwProgramEnded), true);
  (void)hooked;
  takeIoFailure();
  fuzzing::MemoryChannel source(std::string(reinterpret_cast<const char*>(data), size), 7);
  TextFile file(64);
  file.assignDevice(source, "flbanner.cfg");
  file.openRead();
  Settings settings;
  try {
    readSettings(file, settings);
  } catch (const fuzzing::ProgramEnded& ended) {
    if (ended.status != failure::kInvalidNumber) std::abort();
  }
  if (settings.bbsName.length() > Text::kMaxLength) std::abort();
  return 0;
}
