// A list is never lost, on every host: only a record is trusted, never the look of the
// files, and an area path that no host can name refuses the area before anything is made.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bbs_folder.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using ::testing::HasSubstr;
using testing::ordinaryArea;

std::string listOf(int area) { return "c/A" + std::to_string(area) + "/SFFILES.BBS"; }
std::string workOf(int area) { return "c/A" + std::to_string(area) + "/BSFFILES.BBS"; }

// A record that names a copy back is trusted, never the look of the files: a list shortened by
// hand to a prefix of its kept work file stays as the sysop left it.
TEST(Kills, AShortenedListWithoutARecordIsTakenAsItStands) {
  BbsFolder bbs;
  bbs.settings({.removeBackups = "N"});
  bbs.areas({ordinaryArea("S", "A1")});
  bbs.write(listOf(1), "old\r\n" + fileLines(10));
  ASSERT_EQ(bbs.run().status, 0);
  const std::string kept = bbs.read(workOf(1));
  bbs.write(listOf(1), kept.substr(0, kept.size() - 40));
  bbs.settings({.headerLines = "6", .removeBackups = "N"});
  const auto rerun = bbs.run();
  ASSERT_EQ(rerun.status, 0);
  EXPECT_EQ(rerun.standardError, "");
  EXPECT_LT(bbs.read(listOf(1)).size(), kept.size());
}

TEST(HostileAreaPaths, ANulByteInThePathRefusesTheAreaBeforeAnythingIsCreated) {
  for (const std::string& path : {std::string("C:\\A1\\SFFILES.BBS\0", 19),
                                  std::string("C:\\A1\\\0X\\", 9), std::string("\0", 1)}) {
    BbsFolder bbs;
    bbs.settings({});
    AreaRecord record = ordinaryArea("S", "A1");
    record.areaPath = Text(path);
    bbs.areas({record});
    bbs.write(listOf(1), "old\r\nfile\r\n");
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.standardError, HasSubstr("NUL byte"));
    EXPECT_EQ(bbs.read(listOf(1)), "old\r\nfile\r\n");
    EXPECT_FALSE(bbs.exists(workOf(1)));
  }
}

}  // namespace
}  // namespace flbanner
