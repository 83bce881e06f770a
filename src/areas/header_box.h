// The header box that replaces the old header of a file list: two empty lines and a four-line
// double-line frame 79 columns wide naming the BBS, the section, the area and the file count.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace flbanner {

// The six lines, without line ends. The lines are never cut: a BBS name over 62 characters or
// a section name over 71 makes its line longer than 79; the area line is always 79 wide for
// any area text and count text of up to 21 characters together. A CR or a Ctrl-Z in either
// name is written as a blank.
std::array<std::string, 6> composeHeaderBox(std::string_view bbsName, std::string_view sectionName,
                                            std::string_view areaText, std::string_view countText);

// Where the area line stands among the six.
inline constexpr std::size_t kAreaLineIndex = 4;

// The area line's fill is 21 less the area text and the count text; it is always 79 wide while
// they hold 21 characters together. An area number is 16 bits (at most 6 characters), so any
// count of up to 15 characters fits: a list that overflowed would hold 10^15 lines, each at
// least its CR, over 900 TB.
inline constexpr std::size_t kAreaTextMaxWidth = 6;
inline constexpr std::size_t kAreaLineRoom = 21;
inline constexpr std::size_t kCountTextMaxWidth = kAreaLineRoom - kAreaTextMaxWidth;

// The area line alone: "File Area #" and the area text, "Number of Files :" and the count text.
std::string composeAreaLine(std::string_view areaText, std::string_view countText);

}  // namespace flbanner
