// Files of other users in a BBS tree: what another user put at the work file's name never
// reaches a list, even when he writes it at the moment of the copy back; a run as root leaves
// nothing behind that the BBS's own user cannot replace; and what a run may not replace is
// named with its owner. Another user's files need root to make (CI runs as root); the runs of
// the BBS's user go through setpriv.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "areas/copy_back_record.h"
#include "dos/content_hash.h"
#include "dos/io_failure.h"
#include "dos/run_file.h"
#include "platform/host.h"
#include "support/bbs_folder.h"
#include "support/traced_run.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using ::testing::HasSubstr;
using testing::headerBytes;
using ::testing::Not;
using testing::ordinaryArea;

constexpr uid_t kBbsUser = 65534;   // nobody
constexpr uid_t kStranger = 65533;  // a user with no name here
const char* const kList = "c/A1/SFFILES.BBS";
const char* const kWork = "c/A1/BSFFILES.BBS";
const std::string kHisBytes = "EVIL";

bool root() { return ::geteuid() == 0; }

std::vector<std::string> asUser(uid_t user) {
  const std::string id = std::to_string(user);
  return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

void own(const std::filesystem::path& path, uid_t user, gid_t group = static_cast<gid_t>(-1)) {
  ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path;
}

void mode(const std::filesystem::path& path, mode_t bits) {
  ASSERT_EQ(::chmod(path.c_str(), bits), 0) << path;
}

// The whole tree, the BBS folder too, given to `user`.
void giveTree(const BbsFolder& bbs, uid_t user) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.path())) {
    own(entry.path(), user, user);
  }
  own(bbs.path(), user, user);
}

// Every entry of the tree that `user` does not own.
std::vector<std::string> notOwnedBy(const BbsFolder& bbs, uid_t user) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.path())) {
    struct stat status;
    if (::lstat(entry.path().c_str(), &status) == 0 && status.st_uid != user) {
      found.push_back(entry.path().string());
    }
  }
  return found;
}

// `command` run by the shell as `user`; its status is of no interest (a write he may not make
// fails, as it should).
void shellAs(uid_t user, const std::string& command) {
  std::string line;
  for (const std::string& word : asUser(user)) line += word + " ";
  static_cast<void>(std::system((line + "sh -c \"" + command + "\" 2>/dev/null").c_str()));
}

testing::ProgramRun runAs(const BbsFolder& bbs, uid_t user) {
  return testing::runFlbanner(bbs.path(), {"XQJ"}, bbs.environment(), asUser(user));
}

// A list too long for its text to be journalled: the copy back reads the work file.
const std::string kOldList = "old\r\n" + fileLines(3000);
const std::string kNewList = headerBytes("BBS", "S", 1, 3000) + fileLines(3000);
// The same list for runs with six header lines: a run after the copy back leaves it as it is.
std::string oldListOfSix() {
  std::string lines;
  for (int i = 0; i < 6; ++i) lines += "old\r\n";
  return lines + fileLines(3000);
}

// Area 1 in a folder of mode 1777 that root owns, work files kept.
void stickyArea(const BbsFolder& bbs) {
  bbs.settings({.removeBackups = "N"});
  bbs.areas({ordinaryArea("S", "A1")});
  bbs.write(kList, kOldList);
  mode(bbs.path(), 0755);
  mode(bbs.path() / "c", 0755);
  mode(bbs.path() / "c/A1", 01777);
}

// The call by which the copy back reads the work file: the copy in the kernel, or the first
// read of it where the host copies through a buffer.
std::optional<testing::TracedCall> copyBackOf(const BbsFolder& bbs) {
  for (const testing::TracedCall& call :
       testing::traceRun(bbs.path(), {"XQJ"}, bbs.environment(), "copy_file_range,pread64")) {
    const std::string firstFile = call.line.substr(0, call.line.find('>'));
    if (firstFile.find("BSFFILES.BBS") != std::string::npos) return call;
  }
  return std::nullopt;
}

// What another user may have at the work file's name before a root run: the run's copy back
// never holds his bytes, though he writes them at the moment it copies (through a handle he
// opened before the run, and by name), and what the run keeps is a fresh file of its own.
TEST(OthersWorkFiles, NeverReachTheListThoughTheyAreWrittenAtTheCopyBack) {
  if (!root()) GTEST_SKIP() << "another user's files need root to make";
  if (const std::string why = testing::whyNoTrace(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    std::function<void(const BbsFolder&)> plant;
    bool openedBefore;  // he holds a handle on it for writing
  };
  const Case cases[] = {
      {"his own file",
       [](const BbsFolder& bbs) {
         bbs.write(kWork, kOldList);
         own(bbs.path() / kWork, kBbsUser, kBbsUser);
         mode(bbs.path() / kWork, 0644);
       },
       true},
      {"a file of root's that his group may write",
       [](const BbsFolder& bbs) {
         bbs.write(kWork, kOldList);
         own(bbs.path() / kWork, 0, kBbsUser);
         mode(bbs.path() / kWork, 0664);
       },
       true},
      {"his symbolic link to a file of his",
       [](const BbsFolder& bbs) {
         bbs.write("c/A1/HIS.TXT", kOldList);
         own(bbs.path() / "c/A1/HIS.TXT", kBbsUser, kBbsUser);
         ASSERT_EQ(::symlink("HIS.TXT", (bbs.path() / kWork).c_str()), 0);
         own(bbs.path() / kWork, kBbsUser, kBbsUser);
       },
       false},
      {"his FIFO",
       [](const BbsFolder& bbs) {
         ASSERT_EQ(::mkfifo((bbs.path() / kWork).c_str(), 0666), 0);
         own(bbs.path() / kWork, kBbsUser, kBbsUser);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<testing::TracedCall> copy;
    {
      BbsFolder twin;
      stickyArea(twin);
      c.plant(twin);
      copy = copyBackOf(twin);
    }
    ASSERT_TRUE(copy) << "no copy back from the work file was seen";
    BbsFolder bbs;
    stickyArea(bbs);
    c.plant(bbs);
    const int held = c.openedBefore ? ::open((bbs.path() / kWork).c_str(), O_WRONLY) : -1;
    const std::string work = (bbs.path() / kWork).string();
    const int status = testing::runActingBefore(bbs.path(), {"XQJ"}, bbs.environment(), *copy, [&] {
      if (held >= 0) {
        EXPECT_EQ(::pwrite(held, kHisBytes.data(), kHisBytes.size(), 0),
                  static_cast<ssize_t>(kHisBytes.size()));
      }
      shellAs(kBbsUser, "printf " + kHisBytes + " | dd of='" + work + "' conv=notrunc status=none");
    });
    if (held >= 0) ::close(held);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(bbs.read(kList) == kNewList) << "the list holds other bytes";
    EXPECT_THAT(bbs.read(kList), Not(HasSubstr(kHisBytes)));
    struct stat kept;
    ASSERT_EQ(::lstat(work.c_str(), &kept), 0);
    EXPECT_TRUE(S_ISREG(kept.st_mode) && kept.st_nlink == 1);
    EXPECT_EQ(kept.st_uid, 0u);
    EXPECT_EQ(kept.st_mode & 022, 0u) << "the work file others may write";
    EXPECT_TRUE(bbs.read(kWork) == kNewList);
  }
}

// A run as root in the BBS user's tree refuses at once, touching nothing; and what runs as root
// left there before (work files, a run file after a kill, empty or holding a record) does not
// stop the BBS user's next run, which leaves every file his.
TEST(RootRuns, LeaveNothingTheBbsUserCannotReplace) {
  if (!root()) GTEST_SKIP() << "runs as root and as another user need root";
  {
    SCOPED_TRACE("a run as root in the BBS user's tree");
    BbsFolder bbs;
    bbs.settings({.headerLines = "6", .removeBackups = "N"});
    bbs.areas({ordinaryArea("S", "A1")});
    bbs.write(kList, oldListOfSix());
    giveTree(bbs, kBbsUser);
    const auto asRoot = bbs.run();
    EXPECT_EQ(asRoot.status, 1);
    EXPECT_THAT(asRoot.standardError,
                HasSubstr("the BBS folder " + bbs.path().string() + " belongs to nobody"));
    EXPECT_THAT(asRoot.standardError, HasSubstr("Run it as nobody"));
    EXPECT_TRUE(bbs.read(kList) == oldListOfSix());
    EXPECT_FALSE(bbs.exists(kWork));
    EXPECT_FALSE(bbs.exists(kRunFileName));
    const auto asTheUser = runAs(bbs, kBbsUser);
    EXPECT_EQ(asTheUser.status, 0) << asTheUser.standardError;
    EXPECT_TRUE(bbs.read(kList) == kNewList);
    EXPECT_THAT(notOwnedBy(bbs, kBbsUser), ::testing::IsEmpty());
  }
  struct Left {
    const char* what;
    std::function<void(BbsFolder&)> leave;  // as root, in root's tree
    const char* notice;
  };
  const Left lefts[] = {
      {"root's work file", [](BbsFolder& bbs) { bbs.write(kWork, "root's kept text\r\n"); },
       "replaced the file of root's at "},
      {"root's empty run file",
       [](BbsFolder& bbs) {
         bbs.write(kRunFileName, "");
         mode(bbs.path() / kRunFileName, 0644);
       },
       ""},
      {"root's run file holding the record of a copy back cut off",
       [](BbsFolder& bbs) {
         // Half written over when the run was killed; the record holds the whole text.
         bbs.write(kList, kNewList.substr(0, kNewList.size() / 2));
         platform::EntryInfo list;
         ASSERT_TRUE(
             platform::nativeHost().describeEntry((bbs.path() / kList).string(), false, list).ok());
         const std::string header = headerBytes("BBS", "S", 1, 3000);
         bbs.write(kWork, kNewList);
         const CopyBackRecord record{"C:\\A1\\sffiles.bbs",
                                     "C:\\A1\\bsffiles.bbs",
                                     list.inode,
                                     header,
                                     false,
                                     WholeText{kNewList.size() - header.size(),
                                               ContentHash::of(kNewList.substr(header.size()))}};
         std::filesystem::current_path(bbs.path());
         RunFile runFile;
         std::string why;
         ASSERT_EQ(runFile.claim(why), RunClaim::claimed) << why;
         runFile.write(encodeCopyBackRecord(record));
         ASSERT_EQ(takeIoFailure(), 0);
         // Let go as a killed run's is: the record stays.
         ASSERT_EQ(::chmod(kRunFileName, 0644), 0);
         own(bbs.path() / kWork, 0, 0);
       },
       "finished the interrupted copy back"},
  };
  for (const Left& left : lefts) {
    SCOPED_TRACE(left.what);
    BbsFolder bbs;
    bbs.settings({.headerLines = "6", .removeBackups = "N"});
    bbs.areas({ordinaryArea("S", "A1")});
    bbs.write(kList, oldListOfSix());
    giveTree(bbs, kBbsUser);
    own(bbs.path(), 0, 0);
    left.leave(bbs);
    // What root made stays root's; the rest of the tree is the BBS user's again.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.path())) {
      if (entry.path().filename() != kRunFileName &&
          entry.path().string().find("BSFFILES") == std::string::npos) {
        own(entry.path(), kBbsUser, kBbsUser);
      }
    }
    own(bbs.path(), kBbsUser, kBbsUser);
    const auto run = runAs(bbs, kBbsUser);
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_THAT(run.standardError, HasSubstr(left.notice));
    EXPECT_TRUE(bbs.read(kList) == kNewList);
    EXPECT_FALSE(bbs.exists(kRunFileName));
    EXPECT_FALSE(bbs.exists("FLBANNER.NEW"));
    EXPECT_THAT(notOwnedBy(bbs, kBbsUser), ::testing::IsEmpty());
  }
}

// What a run of the BBS user's may not replace (another user's file in a folder of mode 1777
// that root owns) ends the area, or the run, with a line naming the file and its owner, and
// stays as it was.
TEST(OthersFiles, ThatARunMayNotReplaceAreNamedWithTheirOwner) {
  if (!root()) GTEST_SKIP() << "another user's files need root to make";
  for (const bool listMissing : {false, true}) {
    SCOPED_TRACE(listMissing ? "a work file of another user's beside a missing list"
                             : "a work file of another user's");
    BbsFolder bbs;
    bbs.settings({.removeBackups = "N"});
    bbs.areas({ordinaryArea("S", "A1")});
    if (!listMissing) bbs.write(kList, kOldList);
    bbs.write(kWork, "his\r\n");
    giveTree(bbs, kBbsUser);
    own(bbs.path() / "c/A1", 0, 0);
    mode(bbs.path() / "c/A1", 01777);
    own(bbs.path() / kWork, kStranger, kStranger);
    const auto run = runAs(bbs, kBbsUser);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.standardError, HasSubstr(listMissing ? "cannot be opened" : "area 1 refused"));
    EXPECT_THAT(run.standardError, HasSubstr("BSFFILES.BBS is a file of uid 65533's"));
    if (!listMissing) {
      EXPECT_TRUE(bbs.read(kList) == kOldList);
    }
    EXPECT_EQ(bbs.read(kWork), "his\r\n");
  }
  {
    SCOPED_TRACE("a run file of another user's");
    BbsFolder bbs;
    bbs.settings({});
    bbs.areas({ordinaryArea("S", "A1")});
    bbs.write(kList, kOldList);
    bbs.write(kRunFileName, "");
    giveTree(bbs, kBbsUser);
    own(bbs.path(), 0, 0);
    mode(bbs.path(), 01777);
    own(bbs.path() / kRunFileName, kStranger, kStranger);
    const auto run = runAs(bbs, kBbsUser);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.standardError, HasSubstr("FLBANNER.RUN in " + bbs.path().string() +
                                             " is not flbanner's own: it is a file of uid "
                                             "65533's"));
    EXPECT_TRUE(bbs.read(kList) == kOldList);
    EXPECT_TRUE(bbs.exists(kRunFileName));
  }
}

}  // namespace
}  // namespace flbanner
