// Any bytes as the run file: the slot reader never reads past the file, and a record it finds,
// or the bytes taken as a record themselves, decode only to records that encode and decode
// again to themselves.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "areas/copy_back.h"
#include "dos/run_file.h"

using namespace flbanner;

namespace {

void checkRecord(std::string_view bytes) {
  const std::optional<CopyBackRecord> record = decodeCopyBackRecord(bytes);
  if (!record) return;
  if (record->sizeKept && (record->tailSize != 0 || *record->sizeKept < record->head.size())) {
    std::abort();
  }
  if (decodeCopyBackRecord(encodeCopyBackRecord(*record)) != record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const run_slot::Reading reading = run_slot::read(
      size, [&](std::uint64_t offset, std::uint8_t* into, std::size_t count, std::size_t& got) {
        if (offset > size || count > size - offset) std::abort();
        std::memcpy(into, data + offset, count);
        got = count;
        return 0;
      });
  if (reading.slot == RunSlot::held && reading.record.size() > run_slot::kMaxRecord) std::abort();
  // A record that was written is read back as it was.
  if (reading.slot == RunSlot::held && size >= 8 && std::memcmp(data, "FLBRUN02", 8) == 0) {
    const std::string slot = run_slot::encode(reading.record);
    if (size < slot.size() || std::memcmp(data, slot.data(), slot.size()) != 0) std::abort();
  }
  checkRecord(reading.record);
  checkRecord({reinterpret_cast<const char*>(data), size});
  return 0;
}
