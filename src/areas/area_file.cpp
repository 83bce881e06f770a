/*
 * Turns 256-byte records into AreaRecord values and back, and reads them by index from an open
 * file. A caller opens the file, reads records in whatever order it likes, then closes it; opening
 * hands back its failure code, while the later steps go through checkIo. Decoding accepts longer
 * texts than encoding writes, so a round trip can shorten them.
 */
#include "areas/area_file.h"

#include <algorithm>
#include <string_view>

#include "dos/io_failure.h"

namespace flbanner {
namespace {

Text lengthPrefixedText(std::span<const std::uint8_t, area_record::kSize> bytes,
                        std::size_t offset) {
  const std::size_t first = offset + 1;
  // A length byte may claim more than the record holds: 255 at offset 43 is cut to 256 - 44 = 212,
  // which keeps the view inside the span.
  const std::size_t length = std::min<std::size_t>(bytes[offset], area_record::kSize - first);
  return Text(std::string_view(reinterpret_cast<const char*>(bytes.data() + first), length));
}

}  // namespace

AreaRecord decodeAreaRecord(std::span<const std::uint8_t, area_record::kSize> bytes) {
  AreaRecord record;
  record.sectionName = lengthPrefixedText(bytes, area_record::kSectionNameOffset);
  record.areaPath = lengthPrefixedText(bytes, area_record::kAreaPathOffset);
  record.cdRom = bytes[area_record::kCdRomOffset];
  return record;
}

std::array<std::uint8_t, area_record::kSize> encodeAreaRecord(const AreaRecord& record) {
  std::array<std::uint8_t, area_record::kSize> bytes{};
  const auto put = [&](std::size_t offset, const Text& text, std::size_t capacity) {
    const std::size_t length = std::min(text.length(), capacity);
    bytes[offset] = static_cast<std::uint8_t>(length);
    std::copy_n(text.view().begin(), length, bytes.begin() + offset + 1);
  };
  put(area_record::kSectionNameOffset, record.sectionName, area_record::kSectionNameCapacity);
  // The path gets 167 - 43 - 1 = 123 characters at most, so it stops short of the CD-ROM byte.
  put(area_record::kAreaPathOffset, record.areaPath,
      area_record::kCdRomOffset - area_record::kAreaPathOffset - 1);
  bytes[area_record::kCdRomOffset] = record.cdRom;
  return bytes;
}

int openAreaFile(AreaFile& areas) {
  areas.file.assign(kAreaFileName);
  areas.file.open(area_record::kSize, RecordFile::kReadOnlyDenyNone);
  return takeIoFailure();
}

AreaRecord readAreaRecord(AreaFile& areas, std::int32_t index) {
  std::array<std::uint8_t, area_record::kSize> bytes{};
  areas.file.seek(static_cast<std::uint32_t>(index));
  checkIo();
  areas.file.readRecord(bytes);
  checkIo();
  return decodeAreaRecord(bytes);
}

void closeAreaFile(AreaFile& areas) {
  areas.file.close();
  checkIo();
}

}  // namespace flbanner
