/*
 * Checks the header box byte by byte, as six lines without line ends: two empty ones, a top border
 * holding the BBS name, the section line, the line of area number and file count, and a bottom
 * border. Short names are filled out to 79 columns. Longer ones push the right edge out.
 */
#include "areas/header_box.h"

#include <gtest/gtest.h>

namespace flbanner {
namespace {

std::string bar(std::size_t n) { return std::string(n, '\xCD'); }

TEST(HeaderBox, TheSixLinesByteForByte) {
  const auto lines = composeHeaderBox("Brackwater Cov", "Utilities", "12", "345");
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "\xC9" + bar(11) + "[ Brackwater Cov ]" + bar(48) + "\xBB");
  EXPECT_EQ(lines[3], "\xBA      Utilities" + std::string(62, ' ') + "\xBA");
  EXPECT_EQ(lines[4], "\xBA      File Area # 12                    Number of Files : 345" +
                          std::string(16, ' ') + "\xBA");
  EXPECT_EQ(lines[5], "\xC8" + bar(77) + "\xBC");
}

TEST(HeaderBox, WidthsAndFills) {
  struct Case {
    std::string bbsName, sectionName, areaText, countText;
    std::size_t topWidth, sectionWidth;
  };
  // The top border spends 17 columns besides the name (two corners, 11 bars, the brackets and
  // their blanks), so 62 characters just fit in 79 and 200 give 217. The section line spends 8, so
  // 71 fit and 253 give 261.
  const Case cases[] = {
      {std::string(13, 'b'), "", "1", "0", 79, 79},  // 49 fill, 71 blanks
      {std::string(62, 'b'), std::string(71, 's'), "-32768", "-32768", 79, 79},  // no fill
      {std::string(63, 'b'), std::string(72, 's'), "5", "-3", 80, 80},  // longer, never cut
      {std::string(200, 'b'), std::string(253, 's'), "32767", "39997", 217, 261},
      {"", "", "0", "123456789012345", 79, 79},
  };
  for (const Case& c : cases) {
    const auto lines = composeHeaderBox(c.bbsName, c.sectionName, c.areaText, c.countText);
    EXPECT_EQ(lines[2].size(), c.topWidth) << c.bbsName;
    EXPECT_EQ(lines[2].back(), '\xBB');
    EXPECT_EQ(lines[3].size(), c.sectionWidth) << c.sectionName;
    EXPECT_EQ(lines[4].size(), 79u) << c.areaText << " " << c.countText;
    EXPECT_EQ(lines[5].size(), 79u);
  }
  EXPECT_EQ(composeHeaderBox(std::string(13, 'b'), "", "1", "0")[2],
            "\xC9" + bar(11) + "[ " + std::string(13, 'b') + " ]" + bar(49) + "\xBB");
}

TEST(HeaderBox, CrAndCtrlZAreBlanksInBothNames) {
  // Each control byte becomes one blank, which keeps the width: four name bytes leave 79 - 17 - 4
  // = 58 bars.
  const auto lines = composeHeaderBox("A\rB\x1A", "S\x1AT\rU", "1", "2");
  EXPECT_EQ(lines[2], "\xC9" + bar(11) + "[ A B  ]" + bar(58) + "\xBB");
  EXPECT_EQ(lines[3], "\xBA      S T U" + std::string(66, ' ') + "\xBA");
}

}  // namespace
}  // namespace flbanner
