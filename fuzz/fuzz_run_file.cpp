// Any bytes as the run file: the slot reader never reads past the file, a record it finds is
// there whole as it was written (both copies, or for a damaged slot one of them), and a record,
// or the bytes taken as a record themselves, decode only to records that encode and decode
// again to themselves, with an old text's print that fits its size; a batch's records, each so.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "areas/copy_back_record.h"
#include "areas/sector_print.h"
#include "dos/run_file.h"

using namespace flbanner;

namespace {

void checkRecord(std::string_view bytes) {
  const std::optional<CopyBackRecord> record = decodeCopyBackRecord(bytes);
  if (!record) return;
  if (const HeaderInPlace* inPlace = record->headerInPlace();
      inPlace != nullptr && inPlace->listSize < record->head.size()) {
    std::abort();
  }
  if (const auto* oldHeader = std::get_if<HeaderInPlaceAndOldHeader>(&record->kind);
      oldHeader != nullptr && oldHeader->oldHead.size() != record->head.size()) {
    std::abort();
  }
  if (const auto* printed = std::get_if<WholeTextAndOldPrint>(&record->kind);
      printed != nullptr &&
      printed->oldText.cells.size() != cellCount(printed->oldText.size, record->textSize())) {
    std::abort();
  }
  if (decodeCopyBackRecord(encodeCopyBackRecord(*record)) != record) std::abort();
}

// A batch's records each hold as one record does, tell what their lists held, and encode and
// decode again to themselves.
void checkRecords(std::string_view bytes) {
  const std::optional<std::vector<CopyBackRecord>> records = decodeCopyBackRecords(bytes);
  if (!records) return;
  if (records->empty()) std::abort();
  std::vector<const CopyBackRecord*> each;
  for (const CopyBackRecord& record : *records) {
    checkRecord(encodeCopyBackRecord(record));
    if (records->size() > 1 && !record.knowsOldText()) std::abort();
    each.push_back(&record);
  }
  if (decodeCopyBackRecords(encodeCopyBackRecords(each)) != records) std::abort();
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
  const bool found = reading.slot == RunSlot::held || reading.slot == RunSlot::damaged;
  if (found && reading.record.size() > run_slot::kMaxRecord) std::abort();
  // A record held is read back as it was written: both copies whole, or 1.0.0's one copy.
  if (reading.slot == RunSlot::held && size >= 8 && std::memcmp(data, "FLBRUN01", 8) != 0) {
    const std::string slot = std::memcmp(data, "FLBRUN02", 8) == 0
                                 ? run_slot::encodeOneCopy(reading.record)
                                 : run_slot::encode(reading.record);
    if (size < slot.size() || std::memcmp(data, slot.data(), slot.size()) != 0) std::abort();
  }
  // A damaged slot holds a whole copy of its record, as written: the first, or one behind it.
  if (reading.slot == RunSlot::damaged) {
    const std::string slot = run_slot::encode(reading.record);
    const std::string_view copy = std::string_view(slot).substr(0, slot.size() / 2);
    if (std::string_view(reinterpret_cast<const char*>(data), size).find(copy) ==
        std::string_view::npos) {
      std::abort();
    }
  }
  checkRecord(reading.record);
  checkRecord({reinterpret_cast<const char*>(data), size});
  checkRecords(reading.record);
  checkRecords({reinterpret_cast<const char*>(data), size});
  return 0;
}
