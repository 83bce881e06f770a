// The old box left behind: with fewer header lines removed than the box holds, a run that finds
// the rest of this program's old box below its new one says so; lines that only look like it
// are not taken for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/bbs_folder.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::headerBytes;
using testing::ordinaryArea;

const char* const kList = "c/FILES/SFFILES.BBS";
const char* const kNotice = "the list began with a header box";

// The box's line at `index` (0 to 5), its CR LF left out, as a position in `box`.
std::size_t startOfLine(const std::string& box, int index) {
  std::size_t at = 0;
  for (int i = 0; i < index; ++i) at = box.find("\r\n", at) + 2;
  return at;
}

struct OldBoxCase {
  const char* what;
  bool leftBehind;
  // Changes the old box (its six lines with their line ends) as the list begins with it.
  std::string (*change)(std::string box);
};

const OldBoxCase kOldBoxCases[] = {
    {"this program's box, with another count", true, [](std::string box) { return box; }},
    {"the area line's frame ends otherwise", false,
     [](std::string box) {
       box[box.find("\r\n", startOfLine(box, 4)) - 1] = '|';
       return box;
     }},
    {"the area line one column wider", false,
     [](std::string box) { return box.insert(box.find("\r\n", startOfLine(box, 4)) - 1, " "); }},
    {"another area's line", false,
     [](std::string box) {
       box[box.find("# 1", startOfLine(box, 4)) + 2] = '2';
       return box;
     }},
    {"the frame's bottom otherwise", false,
     [](std::string box) {
       box[startOfLine(box, 5)] = '+';
       return box;
     }},
};

TEST(OldBoxLeftBehind, IsSaidOnlyOfTheRestOfThisProgramsBox) {
  for (const OldBoxCase& c : kOldBoxCases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    bbs.settings({.headerLines = "4", .lastArea = "1"});
    bbs.areas({ordinaryArea("Utilities", "FILES")});
    // Last night's box, over 7 files; four of its lines go, two stay below the new box.
    bbs.write(kList, c.change(headerBytes("BBS", "Utilities", 1, 7)) + "FILE.ZIP  a file\r\n");
    const auto run = bbs.run();
    ASSERT_EQ(run.status, 0) << run.standardError;
    if (c.leftBehind) {
      EXPECT_THAT(run.standardError, ::testing::HasSubstr(kNotice));
    } else {
      EXPECT_EQ(run.standardError, "");
    }
  }
}

}  // namespace
}  // namespace flbanner
