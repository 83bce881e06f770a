// What the name lookup keeps of folders across the areas of a run: a listing while its folder is
// proven unchanged, the folders on the way while their names lead to them; nothing another
// program made or removed is missed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "dos/dos_files.h"
#include "dos/rewrite_file.h"
#include "dos/text_file.h"
#include "support/faulty_host.h"
#include "support/no_pending_failure.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

using platform::CallKind;
using testing::TempFolder;

constexpr std::int64_t kHour = 3600LL * 1000000000;

class FolderCacheTest : public testing::NoPendingFailure {
 protected:
  void SetUp() override {
    NoPendingFailure::SetUp();
    folder_.write("c/FILES/COMM/SFFILES.BBS", "comm");
    dos::DriveTable table;
    table.roots['C' - 'A'] = (folder_.path() / "c").string();
    dos::useDriveTable(table);
    twin_.beforeCall = [this](int, CallKind kind) {
      if (kind == CallKind::list) ++listings_;
      if (kind == CallKind::open) ++opens_;
    };
    platform::useHost(&twin_);
  }
  void TearDown() override {
    dos::forgetDriveTable();
    platform::useHost(nullptr);
    NoPendingFailure::TearDown();
  }

  // The clock an hour after the area folder's times: a listing made now is a margin younger
  // than the folder's last change. The folder's change time is now, so its modification time is
  // set an hour back (a change after the listing then shows a later one).
  void listingsOfAQuietFolder() {
    const std::string area = (folder_.path() / "c/FILES/COMM").string();
    const timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, area.c_str(), times, 0), 0);
    struct stat status{};
    ASSERT_EQ(::stat(area.c_str(), &status), 0);
    twin_.clockShows = {status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec + kHour,
                        10000000};
  }

  static int found(const char* dosName) { return dos::locate(dosName).failure; }

  TempFolder folder_;
  platform::FaultyHost twin_{platform::nativeHost()};
  int listings_ = 0;
  int opens_ = 0;
};

TEST_F(FolderCacheTest, AQuietFolderIsListedAndOpenedOnceForTheAreasOfARun) {
  listingsOfAQuietFolder();
  EXPECT_EQ(found("C:\\FILES\\COMM\\SFFILES.BBS"), 0);
  // The folders on the way are listed once a run too, for their names of several spellings.
  const int listed = listings_;
  const int opened = opens_;
  for (int area = 0; area < 3; ++area) {
    dos::recheckFolders();
    EXPECT_EQ(found("C:\\FILES\\COMM\\SFFILES.BBS"), 0);
    EXPECT_EQ(found("C:\\FILES\\COMM\\BSFFILES.BBS"), 2);
  }
  EXPECT_EQ(listings_, listed);
  EXPECT_EQ(opens_, opened);
}

// Another program's name, made or removed between two areas, is seen in the next one.
TEST_F(FolderCacheTest, ANameAnotherProgramMakesOrRemovesIsSeenInTheNextArea) {
  listingsOfAQuietFolder();
  EXPECT_EQ(found("C:\\FILES\\COMM\\NEW.TXT"), 2);
  const int listed = listings_;
  folder_.write("c/FILES/COMM/NEW.TXT", "another program's");
  dos::recheckFolders();
  EXPECT_EQ(found("C:\\FILES\\COMM\\NEW.TXT"), 0);
  // Listed again once more an hour after the folder's times, so that the removal, made within
  // a tick of the write, still shows a later modification time than the one listed.
  listingsOfAQuietFolder();
  dos::recheckFolders();
  EXPECT_EQ(found("C:\\FILES\\COMM\\NEW.TXT"), 0);
  std::filesystem::remove(folder_.path() / "c/FILES/COMM/NEW.TXT");
  dos::recheckFolders();
  EXPECT_EQ(found("C:\\FILES\\COMM\\NEW.TXT"), 2);
  EXPECT_EQ(listings_, listed + 3);
}

// Two changes within one tick of the clock the file system takes its times from show one time:
// a listing made within a margin of its folder's last change is made again in the next area.
TEST_F(FolderCacheTest, AChangeWithinTheTickOfTheListingIsNotMissed) {
  twin_.clockStandsStill = true;
  struct stat status{};
  ASSERT_EQ(::stat((folder_.path() / "c/FILES/COMM").c_str(), &status), 0);
  twin_.clockShows = {status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec + 1000000,
                      10000000};
  EXPECT_EQ(found("C:\\FILES\\COMM\\NEW.TXT"), 2);
  folder_.write("c/FILES/COMM/NEW.TXT", "another program's, in the same tick");
  dos::recheckFolders();
  EXPECT_EQ(found("C:\\FILES\\COMM\\NEW.TXT"), 0);
}

// The run's own change gives the folder a new time, which would hide another program's change
// made within the same tick: the folder is listed again in the next area.
TEST_F(FolderCacheTest, AFolderTheRunChangedIsListedAgainInTheNextArea) {
  listingsOfAQuietFolder();
  twin_.clockStandsStill = true;
  RewriteFile work;
  work.assign("C:\\FILES\\COMM\\BSFFILES.BBS");
  ASSERT_TRUE(work.openScratch(nullptr));
  work.text().close();
  EXPECT_EQ(found("C:\\FILES\\COMM\\BSFFILES.BBS"), 0);
  folder_.write("c/FILES/COMM/NEW.TXT", "another program's, in the run's tick");
  dos::recheckFolders();
  EXPECT_EQ(found("C:\\FILES\\COMM\\NEW.TXT"), 0);
  EXPECT_EQ(found("C:\\FILES\\COMM\\BSFFILES.BBS"), 0);
}

// A folder on the way is kept while its name leads to it: another folder put in its place is
// the one looked in.
TEST_F(FolderCacheTest, AFolderOnTheWayReplacedBetweenAreasIsNotLookedInAgain) {
  listingsOfAQuietFolder();
  EXPECT_EQ(found("C:\\FILES\\COMM\\SFFILES.BBS"), 0);
  std::filesystem::rename(folder_.path() / "c/FILES/COMM", folder_.path() / "c/FILES/OLD");
  folder_.write("c/FILES/COMM/OTHER.BBS", "the new folder's");
  dos::recheckFolders();
  EXPECT_EQ(found("C:\\FILES\\COMM\\SFFILES.BBS"), 2);
  EXPECT_EQ(found("C:\\FILES\\COMM\\OTHER.BBS"), 0);
}

}  // namespace
}  // namespace flbanner
