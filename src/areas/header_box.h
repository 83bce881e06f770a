// The header box that replaces the old header of a file list: two empty lines and a four-line
// double-line frame 79 columns wide naming the BBS, the section, the area and the file count.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace flbanner {

// The six lines, without line ends. The lines are never cut: a BBS name over 62 characters or
// a section name over 71 makes its line longer than 79; the area line is always 79 wide for
// any area text and count text of up to 21 characters together. A CR or a Ctrl-Z in either
// name is written as a blank.
std::array<std::string, 6> composeHeaderBox(std::string_view bbsName, std::string_view sectionName,
                                            std::string_view areaText, std::string_view countText);

// The fifth line alone: "File Area #" and the area text, "Number of Files :" and the count text.
std::string composeAreaLine(std::string_view areaText, std::string_view countText);

}  // namespace flbanner
