#include "areas/header_box.h"

namespace flbanner {
namespace {

constexpr std::string_view kHorizontal = "\xCD";
constexpr std::string_view kVertical = "\xBA";

std::string repeated(std::string_view unit, long count) {
  std::string out;
  for (long i = 0; i < count; ++i) out += unit;
  return out;
}

long fill(long width, std::size_t used) { return width - static_cast<long>(used); }

// A name as the box holds it: a CR would split the box line in two, and a Ctrl-Z ends the text
// for every DOS reader of the list, so both become a blank; every other byte stands.
std::string boxed(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\r' || c == '\x1A') c = ' ';
  }
  return out;
}

}  // namespace

std::string composeAreaLine(std::string_view areaText, std::string_view countText) {
  return std::string(kVertical) + "      File Area # " + std::string(areaText) +
         "                    Number of Files : " + std::string(countText) +
         repeated(" ", fill(kAreaLineRoom, areaText.size() + countText.size())) +
         std::string(kVertical);
}

std::array<std::string, 6> composeHeaderBox(std::string_view bbsName, std::string_view sectionName,
                                            std::string_view areaText, std::string_view countText) {
  std::array<std::string, 6> lines;
  lines[2] = "\xC9" + repeated(kHorizontal, 11) + "[ " + boxed(bbsName) + " ]" +
             repeated(kHorizontal, fill(62, bbsName.size())) + "\xBB";
  lines[3] = std::string(kVertical) + "      " + boxed(sectionName) +
             repeated(" ", fill(71, sectionName.size())) + std::string(kVertical);
  lines[kAreaLineIndex] = composeAreaLine(areaText, countText);
  lines[5] = "\xC8" + repeated(kHorizontal, 77) + "\xBC";
  return lines;
}

}  // namespace flbanner
