// A list that already holds its new text, on every host: a work file left from another night
// still goes.
#include <gtest/gtest.h>

#include "support/bbs_folder.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using testing::headerBytes;
using testing::ordinaryArea;

const char* const kList = "c/FILES/SFFILES.BBS";
const char* const kWork = "c/FILES/BSFFILES.BBS";

TEST(UnchangedLists, AStaleWorkFileIsStillRemoved) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "6"});
  bbs.areas({ordinaryArea("One", "FILES")});
  const std::string unchanged = headerBytes("BBS", "One", 1, 3) + fileLines(3);
  bbs.write(kList, unchanged);
  bbs.write(kWork, "a work file kept from another night\r\n");
  ASSERT_EQ(bbs.run().status, 0);
  EXPECT_EQ(bbs.read(kList), unchanged);
  EXPECT_FALSE(bbs.exists(kWork));
}

}  // namespace
}  // namespace flbanner
