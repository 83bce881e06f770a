// The nightly rerun, traced: a list that already holds its new text is neither written over
// nor synced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/bbs_folder.h"
#include "support/other_user_posix.h"
#include "support/run_program.h"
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

    const auto calls = testing::traceRun(
        bbs.path(), {"XQJ"}, bbs.environment(),
        "openat,write,pwrite64,copy_file_range,ftruncate,fdatasync,fsync,unlink,unlinkat");
    ASSERT_FALSE(calls.empty());
    std::vector<std::string> changedListCalls;
    bool workTouched = false;
    for (const testing::TracedCall& call : calls) {
      if (call.name != "openat") {
        EXPECT_FALSE(call.touches("FILES/SFFILES.BBS") && !call.touches("BSFFILES")) << call.line;
        if (call.touches("MORE/SFFILES.BBS") && !call.touches("BSFFILES")) {
          changedListCalls.push_back(call.name);
        }
      }
      workTouched = workTouched || call.touches("FILES/BSFFILES.BBS");
    }
    // The list with an upload is written over in its header alone, in place.
    EXPECT_EQ(changedListCalls, (std::vector<std::string>{"pwrite64", "fdatasync"}));
    // A work file that would be removed again is not even made.
    EXPECT_EQ(workTouched, std::string(remove) == "N");
    EXPECT_EQ(bbs.read(kList), unchanged);
    EXPECT_EQ(std::filesystem::last_write_time(list), lastNight);
    EXPECT_EQ(bbs.read("c/MORE/SFFILES.BBS"), headerBytes("BBS", "Two", 2, 2) + fileLines(2));
    // A kept work file still holds the new text.
    EXPECT_EQ(bbs.exists(kWork), std::string(remove) == "N");
    if (bbs.exists(kWork)) {
      EXPECT_EQ(bbs.read(kWork), unchanged);
    }

    // The night after, with no upload anywhere: nothing is synced at all, and with "remove
    // work files" nothing is written either.
    const auto quiet = testing::traceRun(bbs.path(), {"XQJ"}, bbs.environment(),
                                         "write,pwrite64,copy_file_range,fdatasync,fsync");
    for (const testing::TracedCall& call : quiet) {
      EXPECT_TRUE(std::string(remove) == "N" && call.touches("BSFFILES") &&
                  call.name.ends_with("write"))
          << call.line;
    }
  }
}

// A work file left from an earlier run is still emptied, written and removed, as the DOS
// program would: only a work file that is not there yet may go unmade.
// Where the DOS program could not have made its work file, an unchanged list fails as it did:
// a folder the sysop cannot write, a disk with no room for the work file. Each as the list's
// folder would be on the BBS: the folder, or the disk, is set up after the list is written.
TEST(UnchangedLists, StillFailWhereTheWorkFileCouldNotBeMade) {
  const std::string unchanged = headerBytes("BBS", "One", 1, 200) + fileLines(200);
  {
    SCOPED_TRACE("a folder the sysop cannot write");
    BbsFolder bbs;
    bbs.settings({.headerLines = "6"});
    bbs.areas({ordinaryArea("One", "FILES")});
    bbs.write(kList, unchanged);
    // Root may write any folder, so root runs the program as another user.
    const std::vector<std::string> asSysop = testing::handToOtherUserIfRoot(bbs.path());
    std::filesystem::permissions(bbs.path() / "c/FILES", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_exec);
    const auto run = testing::runFlbanner(bbs.path(), {"XQJ"}, bbs.environment(), asSysop);
    EXPECT_EQ(run.status, 5) << run.standardError;
    EXPECT_THAT(run.standardError, ::testing::HasSubstr("cannot create C:\\FILES\\bsffiles.bbs"));
    EXPECT_EQ(bbs.read(kList), unchanged);
    std::filesystem::permissions(bbs.path() / "c/FILES", std::filesystem::perms::owner_all);
  }
  {
    SCOPED_TRACE("a full disk");
    BbsFolder bbs;
    std::filesystem::create_directories(bbs.path() / "c");
    const std::string drive = (bbs.path() / "c").string();
    if (::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "); the full disk needs root";
    }
    bbs.settings({.headerLines = "6"});
    bbs.areas({ordinaryArea("One", "FILES")});
    bbs.write(kList, unchanged);
    // Whatever the disk has left, less than the list takes.
    std::ofstream filler(bbs.path() / "c/FILLER", std::ios::binary);
    const std::string block(1024, 'f');
    while (filler.write(block.data(), block.size()).flush()) {
    }
    filler.close();
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 101) << run.standardError;
    EXPECT_THAT(run.standardError, ::testing::HasSubstr("cannot write C:\\FILES\\bsffiles.bbs"));
    EXPECT_EQ(bbs.read(kList), unchanged);
    ::umount(drive.c_str());
  }
}

}  // namespace
}  // namespace flbanner
