// SpitFire's area file SFFAREA.DAT: one 256-byte record per file area, area n at index n - 1.
// The program only reads it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "dos/record_file.h"
#include "dos/text.h"

namespace flbanner {

inline constexpr const char* kAreaFileName = "SFFAREA.DAT";

// The byte layout of a record, shared by the reader and by whatever writes sample files.
namespace area_record {
inline constexpr std::size_t kSize = 256;
// A length byte (0 to 40 as SpitFire writes it), then the characters.
inline constexpr std::size_t kSectionNameOffset = 2;
inline constexpr std::size_t kSectionNameCapacity = 40;
// A length byte, then the characters: the folder of the area's files, ending with a backslash.
inline constexpr std::size_t kAreaPathOffset = 43;
// 1 marks a CD-ROM area.
inline constexpr std::size_t kCdRomOffset = 167;
inline constexpr std::uint8_t kCdRomArea = 1;
}  // namespace area_record

struct AreaRecord {
  // A length byte above 40 takes the bytes that follow it into the name, as SpitFire's readers
  // always did, but never past the end of the record (at most 253 characters).
  Text sectionName;
  // Never past the end of the record either (at most 212 characters).
  Text areaPath;
  std::uint8_t cdRom = 0;
};

AreaRecord decodeAreaRecord(std::span<const std::uint8_t, area_record::kSize> bytes);
std::array<std::uint8_t, area_record::kSize> encodeAreaRecord(const AreaRecord& record);

struct AreaFile {
  RecordFile file;
};

// Opens SFFAREA.DAT in the current directory read-only, letting others read and write it; gives
// back the failure code (0 on success) instead of ending the program.
int openAreaFile(AreaFile& areas);
// Reads the record at `index`; a record wholly or partly beyond the end ends the program with
// the run-time failure report (100).
AreaRecord readAreaRecord(AreaFile& areas, std::int32_t index);
void closeAreaFile(AreaFile& areas);

}  // namespace flbanner
