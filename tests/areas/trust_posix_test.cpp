// Nothing reaches outside what the sysop trusts: a link on the way to a list is followed only
// when the kernel's protected-links rule would follow it, each link of a chain in turn, while
// the files only read follow any link; a hard-linked list of another user's is never written
// over (the run file's own checks, on every host, are in trust_test.cpp). The cases with
// another user's files need root (CI runs as root), and say so when skipped; a sysop other than
// root runs the program through setpriv.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/bbs_folder.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using ::testing::HasSubstr;
using testing::headerBytes;
using testing::ordinaryArea;

constexpr uid_t kAnotherUser = 65534;  // nobody
constexpr uid_t kThirdUser = 65533;    // neither root nor the user running the program
const char* const kList = "c/A1/SFFILES.BBS";
const std::string kOutside = "the sysop's password file\r\n";

bool root() { return ::geteuid() == 0; }

void owned(const std::filesystem::path& path, uid_t user) {
  ASSERT_EQ(::lchown(path.c_str(), user, static_cast<gid_t>(-1)), 0) << path;
}

// The whole tree becomes the user's, who may reach it from the root of the file system.
void treeOwnedBy(const BbsFolder& bbs, uid_t user) {
  for (std::filesystem::path at = bbs.path(); at != at.parent_path(); at = at.parent_path()) {
    std::filesystem::permissions(at, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
  }
  owned(bbs.path(), user);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.path())) {
    owned(entry.path(), user);
  }
}

// The run as this user: root runs it itself, any other user through setpriv.
testing::ProgramRun runAs(const BbsFolder& bbs, uid_t user) {
  if (user == 0) return bbs.run();
  const std::string id = std::to_string(user);
  return testing::runFlbanner(bbs.path(), {"XQJ"}, bbs.environment(),
                              {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
}

// One area, C:\A1\, whose list the links of a case lead to: outside/SFFILES.BBS, beyond drive C:.
std::string listOutside(const BbsFolder& bbs) {
  bbs.settings({.removeBackups = "N"});
  bbs.areas({ordinaryArea("S", "A1")});
  const std::string list = "old\r\n" + fileLines(3);
  bbs.write("outside/SFFILES.BBS", list);
  std::filesystem::create_directories(bbs.path() / "c");
  return list;
}

// The run followed the links and rewrote the list outside, or refused them and left the list as
// it was, with no work file made outside or in `workFolder`.
void expectFollowedOrRefused(const BbsFolder& bbs, const testing::ProgramRun& run, bool followed,
                             const std::string& list, const std::filesystem::path& workFolder) {
  if (followed) {
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(bbs.read("outside/SFFILES.BBS"), headerBytes("BBS", "S", 1, 3) + fileLines(3));
  } else {
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.standardError, HasSubstr("is a symbolic link of another user's"));
    EXPECT_EQ(bbs.read("outside/SFFILES.BBS"), list);
    EXPECT_FALSE(bbs.exists("outside/BSFFILES.BBS"));
    EXPECT_FALSE(std::filesystem::exists(workFolder / "BSFFILES.BBS"));
  }
}

// The list, or a folder on the way to it, is a link out of the drive.
TEST(TrustedLinks, OnlyTheSysopsRootsOrTheFolderOwnersLinksAreFollowed) {
  if (!root()) GTEST_SKIP() << "links of another user's need root to make";
  struct Case {
    const char* what;
    bool folderLink;    // else the list itself
    uid_t linkOwner;    // 0: root, the user running the program here
    uid_t folderOwner;  // of the folder that holds the link
    bool followed;
    uid_t sysop = 0;  // who runs the program, and owns the rest of the tree
  };
  const Case cases[] = {
      {"the list a link of another user's", false, kAnotherUser, 0, false},
      {"the list a link of the sysop's own", false, 0, 0, true},
      {"the list a link of the folder owner's", false, kAnotherUser, kAnotherUser, true},
      {"a folder on the way a link of another user's", true, kAnotherUser, 0, false},
      {"a folder on the way a link of the sysop's own", true, 0, 0, true},
      // Run by a sysop who is not root: root's links are followed wherever they stand.
      {"the list a link of root's in another user's folder", false, 0, kThirdUser, true,
       kAnotherUser},
      {"a folder on the way a link of root's in another user's folder", true, 0, kThirdUser, true,
       kAnotherUser},
      {"the list a link of another user's in root's folder", false, kThirdUser, 0, false,
       kAnotherUser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    const std::string list = listOutside(bbs);
    const std::filesystem::path link = c.folderLink ? bbs.path() / "c/A1" : bbs.path() / kList;
    if (!c.folderLink) std::filesystem::create_directories(bbs.path() / "c/A1");
    const std::string target = c.folderLink ? "../outside" : "../../outside/SFFILES.BBS";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    if (c.sysop != 0) {
      treeOwnedBy(bbs, c.sysop);
      // The sysop makes the work file beside the list's name.
      ASSERT_EQ(::chmod(link.parent_path().c_str(), 0777), 0);
    }
    owned(link, c.linkOwner);
    owned(link.parent_path(), c.folderOwner);

    expectFollowedOrRefused(bbs, runAs(bbs, c.sysop), c.followed, list, link.parent_path());
  }
}

// The walk follows a link that leads to another link in turn, by a relative or an absolute
// path, judging each against the folder it stands in.
TEST(TrustedLinks, AChainOfTwoLinksIsFollowedLinkByLink) {
  if (!root()) GTEST_SKIP() << "links of another user's need root to make";
  struct Link {
    const char* at;      // from the BBS folder
    const char* target;  // one that starts with "/" from the BBS folder too, by its absolute path
    uid_t owner;
  };
  struct Case {
    const char* what;
    Link first;
    Link second;
    bool followed;
  };
  const Case cases[] = {
      {"two folders on the way", {"c/A1", "../hop", 0}, {"hop", "outside", 0}, true},
      {"the list a link to a link",
       {kList, "../../hop.bbs", 0},
       {"hop.bbs", "outside/SFFILES.BBS", 0},
       true},
      {"two folders on the way by absolute paths",
       {"c/A1", "/hop", 0},
       {"hop", "/outside", 0},
       true},
      {"the list a link to a link by absolute paths",
       {kList, "/hop.bbs", 0},
       {"hop.bbs", "/outside/SFFILES.BBS", 0},
       true},
      {"two folders on the way, the second link another user's",
       {"c/A1", "../hop", 0},
       {"hop", "outside", kAnotherUser},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    const std::string list = listOutside(bbs);
    for (const Link& link : {c.first, c.second}) {
      const std::filesystem::path at = bbs.path() / link.at;
      std::filesystem::create_directories(at.parent_path());
      const std::string target =
          link.target[0] == '/' ? bbs.path().string() + link.target : std::string(link.target);
      ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
      owned(at, link.owner);
    }
    const std::filesystem::path first = bbs.path() / c.first.at;
    expectFollowedOrRefused(bbs, bbs.run(), c.followed, list, first.parent_path());
  }
}

// The files the program only reads, the settings file and the area file, are opened through
// any link, whoever owns it: nothing is ever written through them.
TEST(TrustedLinks, TheSettingsAndTheAreaFileAreReadThroughAnotherUsersLink) {
  if (!root()) GTEST_SKIP() << "a link of another user's needs root to make";
  for (const char* name : {"flbanner.cfg", "SFFAREA.DAT"}) {
    SCOPED_TRACE(name);
    BbsFolder bbs;
    bbs.settings({.bbsName = "Linked"});
    bbs.areas({ordinaryArea("S", "A1")});
    bbs.write(kList, "old\r\n" + fileLines(1));
    std::filesystem::create_directories(bbs.path() / "shared");
    std::filesystem::rename(bbs.path() / name, bbs.path() / "shared" / name);
    const std::filesystem::path link = bbs.path() / name;
    ASSERT_EQ(::symlink((std::string("shared/") + name).c_str(), link.c_str()), 0);
    owned(link, kAnotherUser);
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(bbs.read(kList), headerBytes("Linked", "S", 1, 1) + fileLines(1));
  }
}

TEST(TrustedLinks, AHardLinkedListIsWrittenOverOnlyWhenItIsTheSysopsOwn) {
  if (!root()) GTEST_SKIP() << "a file of another user's needs root to make";
  for (const uid_t owner : {uid_t{0}, kAnotherUser}) {
    SCOPED_TRACE(owner == 0 ? "the sysop's own" : "another user's");
    BbsFolder bbs;
    bbs.settings({});
    bbs.areas({ordinaryArea("S", "A1")});
    const std::string text = "old\r\n" + fileLines(2);
    bbs.write("outside/passwd", text);
    owned(bbs.path() / "outside/passwd", owner);
    std::filesystem::create_directories(bbs.path() / "c/A1");
    ASSERT_EQ(::link((bbs.path() / "outside/passwd").c_str(), (bbs.path() / kList).c_str()), 0);
    const auto run = bbs.run();
    if (owner == 0) {
      EXPECT_EQ(run.status, 0) << run.standardError;
      EXPECT_EQ(bbs.read("outside/passwd"), headerBytes("BBS", "S", 1, 2) + fileLines(2));
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_THAT(run.standardError, HasSubstr("is a hard link to a file of another user"));
      EXPECT_EQ(bbs.read("outside/passwd"), text);
    }
  }
}

// Another user who may write the area folder swaps the list for a link to a file outside the
// drive, and back, again and again while the program runs over it: whatever the walk looked at,
// the opens reach the same entries, so no run writes outside.
TEST(RacedLinks, AListSwappedForALinkAgainAndAgainNeverLeadsARunOutside) {
  if (!root()) GTEST_SKIP() << "a link of another user's needs root to make";
  BbsFolder bbs;
  bbs.settings({});
  bbs.areas({ordinaryArea("S", "A1")});
  bbs.write(kList, "old\r\n" + fileLines(40));
  bbs.write("outside.txt", kOutside);
  const std::filesystem::path folder = bbs.path() / "c/A1";
  for (const std::filesystem::path& way : {bbs.path(), bbs.path() / "c"}) {
    ASSERT_EQ(::chmod(way.c_str(), 0755), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string list = (folder / "SFFILES.BBS").string();
  const std::string kept = (folder / "KEPT").string();
  const std::string link = (folder / "LINK").string();

  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t swapper = ::fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    ::close(stop[1]);
    if (::setuid(kAnotherUser) != 0) ::_exit(2);
    // Until the test closes its end of the pipe: the event that the runs are done.
    pollfd done{stop[0], POLLIN, 0};
    while (::poll(&done, 1, 0) == 0) {
      if (::symlink("../../outside.txt", link.c_str()) != 0 && errno != EEXIST) ::_exit(3);
      if (::rename(list.c_str(), kept.c_str()) != 0) continue;
      static_cast<void>(::rename(link.c_str(), list.c_str()));
      static_cast<void>(::rename(kept.c_str(), list.c_str()));
    }
    ::_exit(0);
  }
  ::close(stop[0]);
  int refused = 0;
  for (int run = 0; run < 200; ++run) {
    const auto result = bbs.run();
    if (result.standardError.find("is a symbolic link of another user's") != std::string::npos) {
      ++refused;
    }
    EXPECT_EQ(bbs.read("outside.txt"), kOutside) << "run " << run << ": " << result.standardError;
    if (bbs.read("outside.txt") != kOutside) break;
  }
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::printf("%d of 200 runs met the link and refused it\n", refused);
}

}  // namespace
}  // namespace flbanner
