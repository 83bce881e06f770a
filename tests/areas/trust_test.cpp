// The run file is used only when it is the program's own, on every host: anything else at its
// name ends the run before anything is touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>

#include "dos/run_file.h"
#include "support/bbs_folder.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using ::testing::HasSubstr;
using testing::ordinaryArea;

const char* const kList = "c/A1/SFFILES.BBS";
const char* const kWork = "c/A1/BSFFILES.BBS";
const std::string kOutside = "the sysop's password file\r\n";

// Whether this process may make files of another user's.
bool mayChangeOwners() {
#if defined(_WIN32)
  return false;
#else
  return ::geteuid() == 0;
#endif
}

TEST(TrustedRunFile, AnythingButTheProgramsOwnEndsTheRunTouchingNothing) {
  struct Case {
    const char* what;
    bool needsRoot;
    std::function<void(BbsFolder&)> plant;
  };
  const Case cases[] = {
    {"a hard link to a file outside", false,
     [](BbsFolder& bbs) {
       std::filesystem::create_hard_link(bbs.path() / "outside.txt", bbs.path() / kRunFileName);
     }},
#if !defined(_WIN32)
    // Symbolic links, owners, modes and FIFOs are a POSIX host's here: the cross build's
    // library makes no symbolic link, and wine's CreateSymbolicLinkW says it made one and
    // makes none.
    {"a symbolic link to a file outside", false,
     [](BbsFolder& bbs) {
       std::filesystem::create_symlink("outside.txt", bbs.path() / kRunFileName);
     }},
    {"a file others may write", false,
     [](BbsFolder& bbs) {
       bbs.write(kRunFileName, "");
       ::chmod((bbs.path() / kRunFileName).c_str(), 0666);
     }},
    {"a file of another user's", true,
     [](BbsFolder& bbs) {
       bbs.write(kRunFileName, "");
       ASSERT_EQ(::lchown((bbs.path() / kRunFileName).c_str(), 65534, static_cast<gid_t>(-1)), 0);
     }},
    {"a FIFO", false, [](BbsFolder& bbs) { ::mkfifo((bbs.path() / kRunFileName).c_str(), 0600); }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !mayChangeOwners()) {
      std::printf("skipped \"%s\": another user's file needs root\n", c.what);
      continue;
    }
    BbsFolder bbs;
    bbs.settings({});
    bbs.areas({ordinaryArea("S", "A1")});
    bbs.write(kList, "old\r\n");
    bbs.write("outside.txt", kOutside);
    c.plant(bbs);
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.standardError, HasSubstr("FLBANNER.RUN in this folder is not flbanner's own"));
    EXPECT_EQ(bbs.read("outside.txt"), kOutside);
    EXPECT_EQ(bbs.read(kList), "old\r\n");
    EXPECT_FALSE(bbs.exists(kWork));
  }
}

}  // namespace
}  // namespace flbanner
