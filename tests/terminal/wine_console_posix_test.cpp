// flbanner.exe in wine's console, inside a real terminal (tmux at 80x25, a UTF-8 locale): the
// review screen, "y", the progress and the completion, drawn with the console API and read
// back from the pane. Run by scripts/run-windows-tests, in its wine prefix with its server
// kept running: FLBANNER_WINE names the wine64 loader and FLBANNER_EXE the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/bbs_folder.h"
#include "terminal/tmux_session.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::headerBytes;
using testing::ordinaryArea;
using testing::TmuxSession;
using testing::waitForFile;

// Wine may take several seconds to start when the machine is busy.
constexpr auto kWineStart = std::chrono::seconds(60);

// A Unix path as wine's drive Z: shows it.
std::string windowsPath(const std::filesystem::path& path) {
  std::string out = "Z:";
  for (char c : path.string()) out += c == '/' ? '\\' : c;
  return out;
}

std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class WineConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wine_ = std::getenv("FLBANNER_WINE") ? std::getenv("FLBANNER_WINE") : "";
    exe_ = std::getenv("FLBANNER_EXE") ? std::getenv("FLBANNER_EXE") : "";
    if (wine_.empty() || exe_.empty())
      GTEST_SKIP() << "FLBANNER_WINE and FLBANNER_EXE are not set (scripts/run-windows-tests)";
    ASSERT_TRUE(TmuxSession::available()) << "tmux is not installed";
    bbs_.areas({ordinaryArea("Utilities", "FILES")});
    bbs_.write("c/FILES/SFFILES.BBS", "old\r\nfile\r\n");
  }

  // Runs flbanner.exe interactively in the pane; its status goes to ./status.
  std::unique_ptr<TmuxSession> start() {
    return std::make_unique<TmuxSession>(
        "cd " + quote(bbs_.path().string()) + " && LANG=C.UTF-8 FLBANNER_DRIVE_C=" +
        quote(windowsPath(bbs_.path() / "c")) + " " + quote(wine_) + " " + quote(exe_) +
        "; echo $? > status");
  }

  std::string wine_, exe_;
  BbsFolder bbs_;
};

TEST_F(WineConsoleTest, TheReviewThenYesThenTheCompletionWaitsForAKey) {
  bbs_.settings({.bbsName = "Brackwater Cove BBS"});
  const auto session = start();
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>", kWineStart))
      << "row 18: " << session->rowText(18);
  EXPECT_EQ(session->rowText(2), "                    ╔═[ Quillmere Data Works ]════════════╗");
  EXPECT_EQ(session->rowText(15), "  BBS Name..................... : Brackwater Cove BBS");
  const auto screen = session->capture();
  EXPECT_EQ(screen[1][21].foreground, 15);  // white on blue
  EXPECT_EQ(screen[1][21].background, 1);
  EXPECT_EQ(screen[11][2].foreground, 11);   // the values in light cyan
  EXPECT_EQ(screen[17][10].foreground, 14);  // the prompt in yellow
  // Nothing is rewritten before the answer.
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), "old\r\nfile\r\n");

  session->sendKeys({"y"});
  ASSERT_TRUE(session->waitForRow(20, " Process Complete ..... Press any key"))
      << "row 20: " << session->rowText(20);
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"),
            headerBytes("Brackwater Cove BBS", "Utilities", 1, 1) + "file\r\n");
  // The completion waits for a key: the program has not ended.
  EXPECT_FALSE(std::filesystem::exists(bbs_.path() / "status"));
  session->sendKeys({"F1"});
  EXPECT_EQ(waitForFile(bbs_.path() / "status"), "0\n");
}

}  // namespace
}  // namespace flbanner
