// Any 256 bytes as an area record, through the header box and the list names.
#include <algorithm>
#include <array>
#include <cstdlib>

#include "areas/area_file.h"
#include "areas/header_box.h"
#include "areas/list_rewrite.h"

using namespace flbanner;

// The input is cut into 256 record bytes, two bytes of area number (low byte first) and a BBS name
// from whatever follows, so anything under 258 bytes is passed over and exactly 258 gives an empty
// name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < area_record::kSize + 2) return 0;
  std::array<std::uint8_t, area_record::kSize> bytes;
  std::copy_n(data, bytes.size(), bytes.begin());
  const auto area = static_cast<std::int16_t>(data[256] | (data[257] << 8));
  const AreaRecord record = decodeAreaRecord(bytes);
  if (record.sectionName.length() > 253 || record.areaPath.length() > 212) std::abort();

  const ListLocation location = locateList(record, area);
  if (location.listName.empty() || location.workName.empty()) std::abort();
  const std::string bbsName(reinterpret_cast<const char*>(data) + 258, size - 258);
  // -32768 is the longest text a 16-bit integer formats to, six characters, so the box is tried
  // with its widest number.
  const auto box = composeHeaderBox(bbsName, record.sectionName.view(), formatInteger(area).view(),
                                    formatInteger(-32768).view());
  if (box[4].size() != 79 || box[5].size() != 79) std::abort();
  if (box[3].size() < 79 || box[2].size() < 79) std::abort();
  return 0;
}
