// The run file is used only when it is the program's own, on every host: anything else at its
// name is replaced when it holds no record, and ends the run before anything is touched when it
// holds one that another user could have written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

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

// What may stand at the run file's name instead of the program's own file.
struct PlantedRunFile {
  const char* what;
  bool needsRoot;
  std::function<void(BbsFolder&)> plant;
};

// Each made from `bytes` at the run file's name, or at the file outside it leads to.
std::vector<PlantedRunFile> runFilesNotOurs(const std::string& bytes) {
  return {
    {"a hard link to a file outside", false,
     [bytes](BbsFolder& bbs) {
       bbs.write("outside.txt", bytes);
       std::filesystem::create_hard_link(bbs.path() / "outside.txt", bbs.path() / kRunFileName);
     }},
#if !defined(_WIN32)
        // Symbolic links, owners, modes and FIFOs are a POSIX host's here: the cross build's
        // library makes no symbolic link, and wine's CreateSymbolicLinkW says it made one and
        // makes none.
        {"a file others may write", false,
         [bytes](BbsFolder& bbs) {
           bbs.write(kRunFileName, bytes);
           ::chmod((bbs.path() / kRunFileName).c_str(), 0666);
         }},
        {"a file of another user's", true, [bytes](BbsFolder& bbs) {
           bbs.write(kRunFileName, bytes);
           ASSERT_EQ(::lchown((bbs.path() / kRunFileName).c_str(), 65534, static_cast<gid_t>(-1)),
                     0);
         }},
#endif
  };
}

// A BBS of one area whose run file's name holds what `c` plants; false, with a line, where that
// needs root and the test is not.
bool plantedIn(BbsFolder& bbs, const PlantedRunFile& c) {
  if (c.needsRoot && !mayChangeOwners()) {
    std::printf("skipped \"%s\": another user's file needs root\n", c.what);
    return false;
  }
  bbs.settings({});
  bbs.areas({ordinaryArea("S", "A1")});
  bbs.write(kList, "old\r\n");
  c.plant(bbs);
  return true;
}

// Anything at the run file's name that holds no record is replaced by a fresh run file: the
// entry alone goes, whatever it leads to stays as it was.
TEST(TrustedRunFile, WhatIsNotTheProgramsOwnIsReplacedWhenItHoldsNoRecord) {
  std::vector<PlantedRunFile> cases = runFilesNotOurs("");
  cases.push_back({"a hard link to a file outside holding other text", false, [](BbsFolder& bbs) {
                     bbs.write("outside.txt", kOutside);
                     std::filesystem::create_hard_link(bbs.path() / "outside.txt",
                                                       bbs.path() / kRunFileName);
                   }});
#if !defined(_WIN32)
  cases.push_back({"a symbolic link to a file outside", false, [](BbsFolder& bbs) {
                     bbs.write("outside.txt", kOutside);
                     std::filesystem::create_symlink("outside.txt", bbs.path() / kRunFileName);
                   }});
  cases.push_back({"a FIFO", false,
                   [](BbsFolder& bbs) { ::mkfifo((bbs.path() / kRunFileName).c_str(), 0600); }});
#endif
  for (const PlantedRunFile& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    if (!plantedIn(bbs, c)) continue;
    const std::string outside = bbs.exists("outside.txt") ? bbs.read("outside.txt") : "";
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_NE(bbs.read(kList), "old\r\n");
    EXPECT_FALSE(bbs.exists(kRunFileName));
    if (!outside.empty() || bbs.exists("outside.txt")) {
      EXPECT_EQ(bbs.read("outside.txt"), outside);
    }
  }
}

// A record in a file that another user could have written is neither dropped nor believed: the
// run ends touching nothing, and the line names the file's owner.
TEST(TrustedRunFile, ARecordOthersCouldHaveWrittenEndsTheRunTouchingNothing) {
  const std::string record = run_slot::encode("a copy back another user made up");
  for (const PlantedRunFile& c : runFilesNotOurs(record)) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    if (!plantedIn(bbs, c)) continue;
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.standardError, HasSubstr("FLBANNER.RUN in "));
    EXPECT_THAT(run.standardError,
                HasSubstr(bbs.path().filename().string() + " is not flbanner's own"));
    EXPECT_THAT(run.standardError, HasSubstr("holds the record of a copy back"));
    if (mayChangeOwners()) {
      EXPECT_THAT(run.standardError, HasSubstr(c.needsRoot ? "of nobody's" : "of root's"))
          << "the owner named";
    }
    EXPECT_EQ(bbs.read(kRunFileName), record);
    EXPECT_EQ(bbs.read(kList), "old\r\n");
    EXPECT_FALSE(bbs.exists(kWork));
  }
}

}  // namespace
}  // namespace flbanner
