// The nightly rerun, traced: a list that already holds its new text is neither written over
// nor synced.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/bbs_folder.h"
#include "support/traced_run.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using testing::headerBytes;
using testing::ordinaryArea;

const char* const kList = "c/FILES/SFFILES.BBS";
const char* const kWork = "c/FILES/BSFFILES.BBS";

// The nightly rerun over lists that had no upload: the list already holds its new text, so
// nothing is written over it or synced, and it keeps its date; everything else is as if it had
// been rewritten.
TEST(UnchangedLists, AreLeftAsTheyAreWithTheirDate) {
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  for (const char* remove : {"y", "N"}) {
    SCOPED_TRACE(std::string("remove ") + remove);
    BbsFolder bbs;
    bbs.settings({.headerLines = "6", .lastArea = "2", .removeBackups = remove});
    bbs.areas({ordinaryArea("One", "FILES"), ordinaryArea("Two", "MORE")});
    const std::string unchanged = headerBytes("BBS", "One", 1, 3) + fileLines(3);
    const auto list = bbs.write(kList, unchanged);
    // The other list changed since the last run: a new upload.
    bbs.write("c/MORE/SFFILES.BBS", headerBytes("BBS", "Two", 2, 1) + fileLines(2));
    const auto lastNight = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    std::filesystem::last_write_time(list, lastNight);

    const auto calls = testing::traceRun(bbs.path(), {"XQJ"}, bbs.environment(),
                                         "write,pwrite64,copy_file_range,ftruncate,fdatasync");
    ASSERT_FALSE(calls.empty());
    int changedListSyncs = 0;
    for (const testing::TracedCall& call : calls) {
      EXPECT_FALSE(call.touches("FILES/SFFILES.BBS") && !call.touches("BSFFILES")) << call.line;
      if (call.name == "fdatasync" && call.touches("MORE/SFFILES.BBS")) ++changedListSyncs;
    }
    EXPECT_EQ(changedListSyncs, 1);
    EXPECT_EQ(bbs.read(kList), unchanged);
    EXPECT_EQ(std::filesystem::last_write_time(list), lastNight);
    EXPECT_EQ(bbs.read("c/MORE/SFFILES.BBS"),
              headerBytes("BBS", "Two", 2, 2) + fileLines(2));
    // A kept work file still holds the new text.
    EXPECT_EQ(bbs.exists(kWork), std::string(remove) == "N");
    if (bbs.exists(kWork)) {
      EXPECT_EQ(bbs.read(kWork), unchanged);
    }
  }
}

}  // namespace
}  // namespace flbanner
