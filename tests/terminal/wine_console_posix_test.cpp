// flbanner.exe in wine's console, inside a real terminal (tmux at 80x25, a UTF-8 locale): the
// review screen, "y", the progress (the run held by ptrace) and the completion, drawn with the
// console API and read back from the pane. Run by scripts/run-windows-tests, in its ready wine
// prefix: FLBANNER_WINE names the wine64 loader and FLBANNER_EXE the program.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/bbs_folder.h"
#include "support/system_calls.h"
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

  // Runs flbanner.exe interactively in the pane; its status goes to ./status, and the number
  // of wine's process for it (the loader's own, kept through its exec) to ./pid.
  std::unique_ptr<TmuxSession> start() {
    return std::make_unique<TmuxSession>(
        "cd " + quote(bbs_.path().string()) + " && LANG=C.UTF-8 FLBANNER_DRIVE_C=" +
        quote(windowsPath(bbs_.path() / "c")) + " sh -c 'echo $$ > pid && exec \"$0\" \"$@\"' " +
        quote(wine_) + " " + quote(exe_) + "; echo $? > status");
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

// The progress screen gives way to the completion as soon as the list is done, so the run is
// held by ptrace as it enters its first read of the list: the screen was drawn before the list
// was opened (a console call returns once conhost has taken it), and nothing is drawn again
// until the hold ends. Nothing else holds it under wine: wineserver opens the files itself,
// with O_NONBLOCK, so a named pipe as the list is refused at once (the server never waits on
// it), and a process stopped once /proc shows the list open may have finished the list first.
TEST_F(WineConsoleTest, TheProgressScreenStaysWhileTheListIsRewritten) {
  // The tmux server leaves its parent; as the subreaper of what it starts, this test stays an
  // ancestor of wine's process, which is all kernel.yama.ptrace_scope 1 asks of a tracer.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  bbs_.settings({.bbsName = "Brackwater Cove BBS"});
  const auto session = start();
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>", kWineStart))
      << "row 18: " << session->rowText(18);
  const int pid = std::stoi(waitForFile(bbs_.path() / "pid"));
  testing::SystemCallHold hold(pid);
  if (!hold.attached()) GTEST_SKIP() << "ptrace refused (kernel.yama.ptrace_scope 2 or more)";
  const auto isListRead = [&](const testing::SystemCall& call) {
    return (call.number == SYS_read || call.number == SYS_pread64) &&
           testing::fileOfDescriptor(pid, call.arguments[0]).ends_with("/FILES/SFFILES.BBS");
  };
  session->sendKeys({"y"});
  ASSERT_TRUE(hold.runUntilEntering(isListRead)) << "no read of the list";

  // Each row is drawn by a call of its own: the pane may show one before the next.
  for (const auto& [row, text] : std::vector<std::pair<int, std::string>>{
           {2, "                    ╔═[ Quillmere Data Works ]════════════╗"},
           {10, "Processing :"},
           {12, ""},  // the review's values are gone
           {13, "File Area No. 1 of 1"},
           {14, "File Section.... : Utilities"},
           {15, "CDRom........... : FALSE"}}) {
    EXPECT_TRUE(session->waitForRow(row, text)) << "row " << row << ": " << session->rowText(row);
  }
  const auto screen = session->capture();
  EXPECT_EQ(screen[1][21].background, 1);  // the banner on blue, the rows under it on black
  EXPECT_EQ(screen[13][0].foreground, 15);
  EXPECT_EQ(screen[13][0].background, 0);
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), "old\r\nfile\r\n");

  hold.release();
  ASSERT_TRUE(session->waitForRow(20, " Process Complete ..... Press any key"))
      << "row 20: " << session->rowText(20);
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"),
            headerBytes("Brackwater Cove BBS", "Utilities", 1, 1) + "file\r\n");
  session->sendKeys({"Enter"});
  EXPECT_EQ(waitForFile(bbs_.path() / "status"), "0\n");
}

}  // namespace
}  // namespace flbanner
