// flbanner in a real terminal (tmux at 80x25): what a sysop sees, the keys that drive it, and the
// terminal left as it was found.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "console/terminfo.h"
#include "support/bbs_folder.h"
#include "support/read_lease_posix.h"
#include "support/system_calls.h"
#include "support/wait_until.h"
#include "terminal/tmux_session.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::headerBytes;
using testing::ordinaryArea;
using testing::TmuxSession;
using testing::waitForFile;
using testing::waitUntil;

// Looking into the program in the pane (support/system_calls.h) needs ptrace access to it.
constexpr const char* kNoInspection =
    "cannot look into the program in the pane (needs root or kernel.yama.ptrace_scope 0)";

const std::string kBannerRow2 = "                    ╔═[ Quillmere Data Works ]════════════╗";

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TmuxSession::available()) GTEST_SKIP() << "tmux is not installed";
    bbs_.areas({ordinaryArea("Utilities", "FILES")});
    bbs_.write("c/FILES/SFFILES.BBS", "old\r\nfile\r\n");
  }

  // Runs flbanner in the pane; its status goes to ./status, `stty -a` before and after it to
  // ./stty.before and ./stty.after.
  std::unique_ptr<TmuxSession> start(const std::string& arguments = "") {
    const std::string folder = bbs_.path().string();
    return std::make_unique<TmuxSession>(
        "cd '" + folder + "' && stty -a > stty.before; LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
        "/c' '" FLBANNER_BINARY "' " + arguments +
        "; s=$?; stty -a > stty.after; echo $s > status");
  }

  std::string status() const { return waitForFile(bbs_.path() / "status"); }

  // As start, with the program's process number in ./pid: in the background of a
  // non-interactive shell it stays in the terminal's foreground group.
  std::unique_ptr<TmuxSession> startWithPid(const std::string& arguments = "") {
    const std::string folder = bbs_.path().string();
    auto session = std::make_unique<TmuxSession>(
        "cd '" + folder + "' && stty -a > stty.before; (LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
        "/c' exec '" FLBANNER_BINARY "' " + arguments +
        ") & echo $! > pid; wait $!; s=$?; stty -a > stty.after; echo $s > status");
    pid_ = std::stoi(waitForFile(bbs_.path() / "pid"));
    return session;
  }

  // Stops the program from outside; true once it is stopped.
  static bool stopped(int pid, int signal) {
    return ::kill(pid, signal) == 0 && waitUntil([&] { return testing::isStopped(pid); });
  }

  // What another program does to the terminal: the shell's `stty sane`, or a clear.
  static void fromOutside(const TmuxSession& session, const std::string& command) {
    const std::string tty = session.paneTty();
    ASSERT_EQ(std::system(("{ " + command + "; } < " + tty + " > " + tty).c_str()), 0) << command;
  }

  // On the terminal the program has left: no blank between two words of a colour shows
  // another background than theirs (a light terminal would show the words on stripes).
  static void expectNoStripes(const std::vector<std::vector<testing::TerminalCell>>& screen) {
    const auto background = [](const testing::TerminalCell& cell) {
      return cell.defaultBackground ? -1 : cell.background;
    };
    for (std::size_t row = 0; row < screen.size(); ++row) {
      const auto& cells = screen[row];
      int left = -1;  // the last glyph so far
      for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
        if (cells[column].glyph == " ") continue;
        for (int blank = left + 1; left >= 0 && blank < column; ++blank) {
          if (background(cells[left]) != background(cells[column])) break;
          EXPECT_EQ(background(cells[blank]), background(cells[column]))
              << "row " << row + 1 << ", column " << blank + 1;
        }
        left = column;
      }
    }
  }

  int pid_ = -1;

  BbsFolder bbs_;
};

TEST_F(TerminalTest, ReviewYesAndCompletion) {
  bbs_.settings({.bbsName = "Brackwater Cove BBS"});
  const auto session = start();
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  EXPECT_EQ(session->rowText(2), kBannerRow2);
  EXPECT_EQ(
      session->rowText(1), "                   " + [] {
        std::string blocks;
        for (int i = 0; i < 41; ++i) blocks += "▄";
        return blocks;
      }());
  const auto screen = session->capture();
  EXPECT_EQ(screen[0][19].foreground, 1);  // blue half blocks on black
  EXPECT_EQ(screen[0][19].background, 0);
  EXPECT_EQ(screen[1][21].foreground, 15);  // white on blue
  EXPECT_EQ(screen[1][21].background, 1);
  EXPECT_EQ(screen[9][0].foreground, 15);    // the title
  EXPECT_EQ(screen[11][2].foreground, 11);   // the values in light cyan
  EXPECT_EQ(screen[17][10].foreground, 14);  // the prompt in yellow
  EXPECT_EQ(session->rowText(15), "  BBS Name..................... : Brackwater Cove BBS");
  EXPECT_TRUE(session->waitForCursor(33, 18));

  session->sendKeys({"y"});
  ASSERT_TRUE(session->waitForRow(20, " Process Complete ..... Press any key"));
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"),
            headerBytes("Brackwater Cove BBS", "Utilities", 1, 1) + "file\r\n");
  session->sendKeys({"F1"});
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(bbs_.read("stty.after"), bbs_.read("stty.before"));
}

TEST_F(TerminalTest, CtrlCAtThePromptEndsWith255AndRestoresTheTerminal) {
  bbs_.settings({});
  const auto session = start();
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  session->sendKeys({"C-c"});
  EXPECT_EQ(status(), "255\n");
  EXPECT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N> ^C"));
  EXPECT_EQ(bbs_.read("stty.after"), bbs_.read("stty.before"));
  // The shell goes on below the last screen, and blank cells are the terminal's own again.
  ASSERT_TRUE(session->waitForCursor(1, 19));  // the last of the program's output
  const auto screen = session->capture();
  EXPECT_TRUE(screen[24][79].defaultBackground);
  EXPECT_TRUE(screen[17][40].defaultBackground);  // the row's end
  EXPECT_TRUE(screen[17][10].defaultBackground);  // the prompt's text: no black block behind it
  EXPECT_TRUE(screen[17][10].defaultForeground);  // in the terminal's own colours, as bold
  EXPECT_FALSE(screen[1][21].defaultBackground);  // the banner's blue stays
  expectNoStripes(screen);
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), "old\r\nfile\r\n");
}

TEST_F(TerminalTest, SignalsFromOutsideRestoreTheTerminal) {
  bbs_.settings({});
  for (const int signal : {SIGTERM, SIGHUP}) {
    std::filesystem::remove(bbs_.path() / "status");
    const std::string folder = bbs_.path().string();
    // In the background of a non-interactive shell the program stays in the terminal's
    // foreground group, and the shell learns its process number.
    TmuxSession session("cd '" + folder +
                        "' && stty -a > stty.before; (LANG=C.UTF-8 "
                        "FLBANNER_DRIVE_C='" +
                        folder +
                        "/c' exec '" FLBANNER_BINARY
                        "') & "
                        "echo $! > pid; wait $!; s=$?; stty -a > stty.after; echo $s > status");
    ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
    ::kill(std::stoi(waitForFile(bbs_.path() / "pid")), signal);
    EXPECT_EQ(status(), "255\n") << signal;
    EXPECT_EQ(bbs_.read("stty.after"), bbs_.read("stty.before"));
  }
}

// Stopped from outside and continued, the terminal reset and cleared meanwhile as a shell
// would: the screen is drawn again from the model, and a key is taken without Enter.
TEST_F(TerminalTest, ContinuedAfterAStopTheScreenIsBackAndKeysComeWithoutEnter) {
  bbs_.settings({});
  const auto session = startWithPid();
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  ASSERT_TRUE(stopped(pid_, SIGSTOP));
  fromOutside(*session, "stty sane; printf '\\033[H\\033[2J'");
  ASSERT_TRUE(session->waitForRow(18, ""));
  ::kill(pid_, SIGCONT);
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  EXPECT_EQ(session->rowText(2), kBannerRow2);
  session->sendKeys({"y"});
  ASSERT_TRUE(session->waitForRow(20, " Process Complete ..... Press any key"));
  session->sendKeys({"Space"});
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(bbs_.read("stty.after"), bbs_.read("stty.before"));
}

// The same under an interactive shell with job control: stopped (SIGSTOP, or SIGTSTP from
// outside, which puts the terminal back before the stop), the shell takes the terminal back,
// the user types "stty sane; clear" and then "fg".
TEST_F(TerminalTest, StoppedUnderAShellAndBroughtBackWithFg) {
  bbs_.settings({});
  const std::string folder = bbs_.path().string();
  for (const int signal : {SIGSTOP, SIGTSTP}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(bbs_.path() / "status");
    std::filesystem::remove(bbs_.path() / "pid");
    TmuxSession session("cd '" + folder + "' && PS1='$ ' exec bash --norc --noprofile -i");
    ASSERT_TRUE(session.waitForRow(1, "$"));
    session.sendLiteral("sh -c 'echo $$ > pid; exec env LANG=C.UTF-8 FLBANNER_DRIVE_C=\"" + folder +
                        "/c\" \"" FLBANNER_BINARY "\"'");
    session.sendKeys({"Enter"});
    ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
    ASSERT_TRUE(stopped(std::stoi(waitForFile(bbs_.path() / "pid")), signal));
    session.sendLiteral("stty sane; clear");
    session.sendKeys({"Enter"});
    ASSERT_TRUE(session.waitForRow(1, "$"));      // the shell has the terminal and cleared it
    session.sendLiteral("fg; echo $? > status");  // the status of fg is the job's
    session.sendKeys({"Enter"});
    ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
    EXPECT_EQ(session.rowText(2), kBannerRow2);
    session.sendKeys({"y"});
    ASSERT_TRUE(session.waitForRow(20, " Process Complete ..... Press any key"));
    session.sendKeys({"Space"});
    EXPECT_EQ(status(), "0\n");
  }
}

// Stopped from outside, sent on in the background with bg and brought back with fg: in the
// background the key wait stops the job again without reading the terminal; back in the
// foreground the program's modes are on and the screen is drawn before any key is read, so "y"
// without Enter answers the review and nothing is left over for the completion's key wait.
TEST_F(TerminalTest, StoppedSentToTheBackgroundAndBroughtBackReadsKeysInItsOwnModes) {
  bbs_.settings({});
  const std::string folder = bbs_.path().string();
  TmuxSession session("cd '" + folder + "' && PS1='$ ' exec bash --norc --noprofile -i");
  ASSERT_TRUE(session.waitForRow(1, "$"));
  bbs_.write("run", "echo $$ > pid; LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
                        "/c' exec '" FLBANNER_BINARY "'\n");
  session.sendLiteral("sh run");
  session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
  const int pid = std::stoi(waitForFile(bbs_.path() / "pid"));
  ASSERT_TRUE(stopped(pid, SIGTSTP));
  ASSERT_TRUE(session.waitForRow(20, "$"));  // the shell has the terminal, below its notice
  session.sendLiteral("bg");
  session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitForRow(21, "[1]+ sh run &"));
  // Continued in the background, it stops again at its key wait, outside a read.
  ASSERT_TRUE(waitUntil([&] { return testing::isStopped(pid); }));
  if (testing::canInspect(pid)) {
    const auto call = testing::blockedCall(pid);
    EXPECT_FALSE(call && call->number == SYS_read) << "stopped in a read of the terminal";
  }
  session.sendLiteral("fg; echo $? > status");  // the status of fg is the job's
  session.sendKeys({"Enter"});
  ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
  EXPECT_EQ(session.rowText(2), kBannerRow2);
  for (int row = 19; row <= 25; ++row) EXPECT_EQ(session.rowText(row), "") << row;
  session.sendKeys({"y"});
  ASSERT_TRUE(session.waitForRow(20, " Process Complete ..... Press any key"));
  if (testing::canInspect(pid)) {
    // Blocked for a key with none to come, or gone.
    ASSERT_TRUE(waitUntil([&] {
      const auto call = testing::blockedCall(pid);
      return (call && testing::isPollWithoutTimeLimit(*call)) || bbs_.exists("status");
    }));
    EXPECT_FALSE(bbs_.exists("status"));
  }
  session.sendKeys({"Space"});
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), headerBytes("BBS", "Utilities", 1, 1) + "file\r\n");
}

TEST_F(TerminalTest, AResizeRedrawsTheScreen) {
  bbs_.settings({});
  const auto session = startWithPid();
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  fromOutside(*session, "printf '\\033[H\\033[2J'");
  ASSERT_TRUE(session->waitForRow(18, ""));
  session->resize(100, 30);
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  EXPECT_EQ(session->rowText(2), kBannerRow2);
  ::kill(pid_, SIGTERM);  // a shell's background job starts with SIGINT ignored
  EXPECT_EQ(status(), "255\n");
}

// A continue and a resize while a long list is copied are answered between its blocks, not at
// the area's end. The program is held by ptrace at its reads of the list: the signal reaches it
// there, and its redraw must come before it reads the list's next block but one. The copy back
// is not interrupted for a redraw.
TEST_F(TerminalTest, AContinueAndAResizeDuringALongAreaAreAnsweredBetweenBlocks) {
  bbs_.settings({});
  std::string list = "old\r\n";
  while (list.size() < 2 * 1024 * 1024)
    list += "FILE.ZIP      1234  01-02-93  A file of the area\r\n";
  bbs_.write("c/FILES/SFFILES.BBS", list);
  const auto session = startWithPid();
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  if (!testing::canInspect(pid_)) GTEST_SKIP() << kNoInspection;
  const auto isList = [&](std::uint64_t descriptor) {
    return testing::fileOfDescriptor(pid_, descriptor).ends_with("/SFFILES.BBS");
  };
  const auto isListRead = [&](const testing::SystemCall& call) {
    return call.number == SYS_read && isList(call.arguments[0]);
  };
  // The copy back: by the kernel (copy_file_range) or, in the portable build, through a buffer.
  const auto isListWrite = [&](const testing::SystemCall& call) {
    return (call.number == SYS_copy_file_range && isList(call.arguments[2])) ||
           ((call.number == SYS_write || call.number == SYS_pwrite64) && isList(call.arguments[0]));
  };
  const auto isListSync = [&](const testing::SystemCall& call) {
    return (call.number == SYS_fdatasync || call.number == SYS_fsync) && isList(call.arguments[0]);
  };
  const auto isTerminalWrite = [&](const testing::SystemCall& call) {
    return call.number == SYS_write &&
           testing::fileOfDescriptor(pid_, call.arguments[0]) == "/dev/tty";
  };
  // Held at a read of the list, with a signal on its way: the next write to the terminal comes
  // before the list's next read but one; held again at the list's next read, the redraw out.
  const auto answeredWithinABlock = [&](testing::SystemCallHold& hold) {
    int reads = 0;
    const auto next = hold.runUntilEntering([&](const testing::SystemCall& call) {
      return isTerminalWrite(call) || (isListRead(call) && ++reads == 2);
    });
    return next && isTerminalWrite(*next) && hold.runUntilEntering(isListRead);
  };

  testing::SystemCallHold hold(pid_);
  ASSERT_TRUE(hold.attached());
  session->sendKeys({"y"});
  int reads = 0;
  ASSERT_TRUE(hold.runUntilEntering([&](const testing::SystemCall& call) {
    return isListRead(call) && ++reads == 2;  // the copy under way
  }));
  ASSERT_TRUE(session->waitForRow(14, "File Section.... : Utilities"));

  // Another program's lines over the screen, then the continue that fg would send.
  fromOutside(*session, "printf '\\033[H\\033[2J'");
  ASSERT_TRUE(session->waitForRow(2, ""));
  ASSERT_EQ(::kill(pid_, SIGCONT), 0);
  ASSERT_TRUE(answeredWithinABlock(hold)) << "no redraw by the next block";
  EXPECT_TRUE(session->waitForRow(2, kBannerRow2));
  EXPECT_TRUE(session->waitForRow(14, "File Section.... : Utilities"));

  fromOutside(*session, "printf '\\033[H\\033[2J'");
  ASSERT_TRUE(session->waitForRow(2, ""));
  session->resize(60, 12);
  ASSERT_TRUE(waitUntil([&] { return testing::hasPendingSignal(pid_, SIGWINCH); }));
  ASSERT_TRUE(answeredWithinABlock(hold)) << "no redraw by the next block";
  EXPECT_TRUE(session->waitForRow(2, kBannerRow2));
  EXPECT_TRUE(session->waitForRow(10, "Processing :"));

  // Nothing delays the copy back: a continue during it waits until the list is on the disk.
  ASSERT_TRUE(hold.runUntilEntering(isListWrite));
  ASSERT_EQ(::kill(pid_, SIGCONT), 0);
  const auto next = hold.runUntilEntering(
      [&](const testing::SystemCall& call) { return isTerminalWrite(call) || isListSync(call); });
  ASSERT_TRUE(next);
  EXPECT_TRUE(isListSync(*next)) << "drawn during the copy back";
  // The closing syncs of a big area take seconds: the continue is answered as that sync
  // returns, before the next.
  const auto afterTheSync = hold.runUntilEntering([&](const testing::SystemCall& call) {
    return isTerminalWrite(call) || call.number == SYS_fdatasync || call.number == SYS_fsync;
  });
  ASSERT_TRUE(afterTheSync);
  EXPECT_TRUE(isTerminalWrite(*afterTheSync)) << "not answered before the next sync";

  hold.release();
  session->resize(80, 25);
  ASSERT_TRUE(session->waitForRow(20, " Process Complete ..... Press any key"));
  session->sendKeys({"Space"});
  EXPECT_EQ(status(), "0\n");
}

// From an interactive shell with job control, "flbanner XQJ &" is a background job: it must
// not be stopped by the terminal, and works headless.
TEST_F(TerminalTest, AnUnattendedRunInTheBackgroundFinishes) {
  bbs_.settings({});
  const std::string folder = bbs_.path().string();
  TmuxSession session("cd '" + folder + "' && PS1='$ ' exec bash --norc --noprofile -i");
  ASSERT_TRUE(session.waitForRow(1, "$"));
  session.sendLiteral("LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
                      "/c' '" FLBANNER_BINARY "' XQJ & wait $!; echo $? > status");
  session.sendKeys({"Enter"});
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), headerBytes("BBS", "Utilities", 1, 1) + "file\r\n");
  EXPECT_NE(session.rowText(2), kBannerRow2);  // nothing was drawn
}

// A terminal that goes away under a question is a hang-up, also for a run that ignores SIGHUP
// (nohup): status 255, the lists untouched.
TEST_F(TerminalTest, ATerminalThatGoesAwayIsAHangUp) {
  bbs_.settings({});
  const std::string folder = bbs_.path().string();
  auto session = std::make_unique<TmuxSession>(
      "cd '" + folder + "' && trap '' HUP; LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
      "/c' '" FLBANNER_BINARY "'; echo $? > status");
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  session.reset();  // the terminal is gone
  EXPECT_EQ(status(), "255\n");
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), "old\r\nfile\r\n");
}

// A terminal smaller than 80x25 shows the part that fits, the completion prompt on row 20
// included, and the program says on the way out that the rest was hidden, naming the size that
// hid it: at 60x20 the BBS name's end; at 80x24 nothing, as no screen draws on row 25.
TEST_F(TerminalTest, ASmallTerminalShowsWhatFitsAndSaysSoWhenSomethingWasHidden) {
  bbs_.settings({.bbsName = "Brackwater Cove Bulletin Board"});
  const std::string folder = bbs_.path().string();
  for (const auto& [columns, rows] : {std::pair{60, 20}, std::pair{80, 24}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    std::filesystem::remove(bbs_.path() / "status");
    bbs_.write("c/FILES/SFFILES.BBS", "old\r\nfile\r\n");
    TmuxSession session("cd '" + folder + "' && LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
                            "/c' '" FLBANNER_BINARY "' 2> err; echo $? > status",
                        columns, rows);
    ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
    session.sendKeys({"y"});
    ASSERT_TRUE(session.waitForRow(20, " Process Complete ..... Press any key"));
    session.sendKeys({"Space"});
    EXPECT_EQ(status(), "0\n");
    const std::string warning =
        "flbanner: the terminal (60x20) was smaller than the 80x25 "
        "screen; what did not fit was not shown\n";
    EXPECT_EQ(bbs_.read("err"), columns == 60 ? warning : "");
  }
}

// What a terminal sends besides keys never reaches an answer: a mouse report, a colour reply
// (OSC), and an arrow key whose ESC a slow link split from the rest, which may take 100 ms. The
// program is held while they arrive, so that it reads them at once up to the ESC; held again as
// it starts to wait for the rest of the sequence, it finds the rest there: late, but within the
// wait, however slow the machine.
TEST_F(TerminalTest, RepliesAndSplitSequencesNeverTypeIntoAnAnswer) {
  const auto session = startWithPid();
  ASSERT_TRUE(session->waitForRow(15, "                             FLBANNER Configuration"));
  if (!testing::canInspect(pid_)) GTEST_SKIP() << kNoInspection;
  {
    testing::SystemCallHold hold(pid_);
    ASSERT_TRUE(hold.attached());
    const std::string early[] = {"5", "\x1b[M !!" /* X10 mouse report */,
                                 "\x1b]11;rgb:0000/0000/0000\x07" /* OSC reply */, "\x1b"};
    std::size_t sent = 0;
    for (const std::string& bytes : early) {
      session->sendBytes(bytes);
      sent += bytes.size();
    }
    ASSERT_TRUE(waitUntil([&] { return session->unreadInput() == sent; }));
    const auto wait = hold.runUntilEntering(testing::isPollWithTimeLimit);
    ASSERT_TRUE(wait) << "no wait for the rest of the sequence";
    EXPECT_EQ(testing::pollTimeLimit(pid_, *wait), std::chrono::milliseconds(100));
    session->sendBytes("[A");  // the rest of Up, late
    ASSERT_TRUE(waitUntil([&] { return session->unreadInput() == 2; }));
  }
  session->sendLiteral("2");
  session->sendKeys({"Enter"});
  for (const char* answer : {"1", "1", "BBS", "y"}) {
    session->sendLiteral(answer);
    session->sendKeys({"Enter"});
  }
  ASSERT_TRUE(session->waitForRow(9, "          Continue .....<Y>/<N>"));
  ::kill(pid_, SIGTERM);  // a shell's background job starts with SIGINT ignored
  EXPECT_EQ(status(), "255\n");
  EXPECT_EQ(bbs_.read("FLBANNER.CFG"), "52\r\n1\r\n1\r\nBBS\r\ny\r\n");
}

// A terminal that cannot address its cursor is no screen: nothing is sent to it; an
// unattended run works headless, an interactive one ends before any file is touched.
TEST_F(TerminalTest, ADumbTerminalGetsNoScreen) {
  bbs_.settings({});
  const std::string folder = bbs_.path().string();
  for (const char* arguments : {"", "XQJ"}) {
    SCOPED_TRACE(arguments);
    std::filesystem::remove(bbs_.path() / "status");
    bbs_.write("c/FILES/SFFILES.BBS", "old\r\nfile\r\n");
    TmuxSession session("cd '" + folder + "' && TERM=dumb FLBANNER_DRIVE_C='" + folder +
                        "/c' '" FLBANNER_BINARY "' " + arguments + " 2> err; echo $? > status");
    const bool unattended = std::string(arguments) == "XQJ";
    EXPECT_EQ(status(), unattended ? "0\n" : "1\n");
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(session.rowText(row), "") << row;
    if (unattended) {
      EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"),
                headerBytes("BBS", "Utilities", 1, 1) + "file\r\n");
    } else {
      EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), "old\r\nfile\r\n");
      EXPECT_THAT(bbs_.read("err"), ::testing::HasSubstr("TERM=dumb"));
    }
  }
}

// A terminal whose terminfo entry gives no colours gets none: bright text may come as bold and
// the banner's box in reverse video, but no cell has a colour of the program's.
TEST_F(TerminalTest, ATerminalWithoutColoursGetsNone) {
  if (terminfo::findEntry("xterm-mono").empty()) GTEST_SKIP() << "no terminfo entry xterm-mono";
  bbs_.settings({});
  const std::string folder = bbs_.path().string();
  TmuxSession mono("cd '" + folder + "' && TERM=xterm-mono LANG=C.UTF-8 FLBANNER_DRIVE_C='" +
                   folder + "/c' '" FLBANNER_BINARY "'; echo $? > status");
  ASSERT_TRUE(mono.waitForRow(18, "          Continue .....<Y>/<N>"));
  EXPECT_EQ(mono.rowText(2), kBannerRow2);
  const auto screen = mono.capture();
  for (std::size_t row = 0; row < screen.size(); ++row) {
    for (std::size_t column = 0; column < screen[row].size(); ++column) {
      const testing::TerminalCell& cell = screen[row][column];
      ASSERT_TRUE(cell.defaultBackground && (cell.foreground == 7 || cell.foreground == 15))
          << "a colour at row " << row + 1 << ", column " << column + 1;
    }
  }
  mono.sendKeys({"C-c"});
  EXPECT_EQ(status(), "255\n");
}

// F1 at the review runs the questionnaire (a key other than Y); its scan code must not answer
// the completion's key wait.
TEST_F(TerminalTest, AFunctionKeyAtTheReviewLeavesTheCompletionWaiting) {
  bbs_.settings({});
  const auto session = startWithPid();
  if (!testing::canInspect(pid_)) GTEST_SKIP() << kNoInspection;
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  session->sendKeys({"F1"});
  ASSERT_TRUE(session->waitForRow(15, "                             FLBANNER Configuration"));
  for (const char* answer : {"1", "1", "1", "BBS", "y"}) {
    session->sendLiteral(answer);
    session->sendKeys({"Enter"});
  }
  ASSERT_TRUE(session->waitForRow(20, " Process Complete ..... Press any key"));
  // Blocked for a key with none to come, or gone.
  ASSERT_TRUE(waitUntil([&] {
    const auto call = testing::blockedCall(pid_);
    return (call && testing::isPollWithoutTimeLimit(*call)) || bbs_.exists("status");
  }));
  EXPECT_FALSE(bbs_.exists("status"));
  session->sendKeys({"Space"});
  EXPECT_EQ(status(), "0\n");
}

// A line for the sysop written while the screen is up would land in its middle: it waits, and
// follows below the last screen once the terminal is handed back.
TEST_F(TerminalTest, NoticesWaitUntilTheScreenIsHandedBack) {
  bbs_.settings({});
  ASSERT_EQ(::symlink("SFFILES.BBS", (bbs_.path() / "c/FILES/BSFFILES.BBS").c_str()), 0);
  const std::string folder = bbs_.path().string();
  TmuxSession session("cd '" + folder + "' && LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
                      "/c' '" FLBANNER_BINARY "'; echo $? > status");
  ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
  session.sendKeys({"y"});
  ASSERT_TRUE(session.waitForRow(20, " Process Complete ..... Press any key"));
  for (int row = 21; row <= 25; ++row) EXPECT_EQ(session.rowText(row), "") << row;
  session.sendKeys({"Space"});
  EXPECT_EQ(status(), "0\n");
  // The run ends on a cleared screen, so the line stands at the top.
  EXPECT_TRUE(session.waitForRowStart(1, "flbanner: replaced the symbolic link of "))
      << session.rowText(1);
}

TEST_F(TerminalTest, ControlBytesFromFilesShowAsGlyphs) {
  bbs_.settings({.bbsName = "A\x1b[2J\x01Z"});
  const auto session = start();
  ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
  EXPECT_EQ(session->rowText(15), "  BBS Name..................... : A←[2J☺Z");
  EXPECT_EQ(session->rowText(2), kBannerRow2);  // nothing was cleared
  session->sendKeys({"C-c"});
  EXPECT_EQ(status(), "255\n");
}

// Another process holds a lease on the list, so the run waits in its open on the progress
// screen until the test lets it go.
TEST_F(TerminalTest, AnEscInASectionNameShowsAsAGlyphOnTheProgressScreen) {
  bbs_.settings({});
  bbs_.areas({ordinaryArea("A\x1b[2JB", "FILES")});
  bbs_.write("c/FILES/SFFILES.BBS", "old\r\nfile\r\n");
  testing::ReadLease lease(bbs_.path() / "c/FILES/SFFILES.BBS");
  if (!lease.held()) GTEST_SKIP() << "this kernel grants no lease here";
  const auto session = start("XQJ");
  ASSERT_TRUE(session->waitForRow(14, "File Section.... : A←[2JB"));
  EXPECT_EQ(session->rowText(2), kBannerRow2);  // nothing was cleared
  lease.release();
  EXPECT_EQ(status(), "0\n");
}

TEST_F(TerminalTest, TheLastScreenStaysAfterTheProgramEnds) {
  bbs_.settings({});
  bbs_.write("c/FILES/SFFILES.BBS", "");
  std::filesystem::remove(bbs_.path() / "c/FILES/SFFILES.BBS");
  const auto session = start("XQJ");
  ASSERT_TRUE(session->waitForRow(3, "correct. Then try program again."));
  session->sendKeys({"Enter"});
  EXPECT_EQ(status(), "1\n");
  EXPECT_EQ(session->rowText(1), "There seems to be a problem with either the SFFAREA.DAT file or");
  EXPECT_EQ(bbs_.read("stty.after"), bbs_.read("stty.before"));
  // Below the screen handed back, the line that names the area and why.
  EXPECT_TRUE(session->waitForRowStart(4, "flbanner: area 1: its list C:\\FILES\\sffiles.bbs (/"))
      << session->rowText(4);
  const auto screen = session->capture();
  // Black is the terminal's own background once the screen is handed back, and the text on it
  // is in the terminal's own colours: a light-themed terminal shows it with no black block
  // behind it, as after a run to its end.
  for (int column : {0, 5, 70}) EXPECT_TRUE(screen[0][column].defaultBackground) << column;
  EXPECT_TRUE(screen[0][0].defaultForeground);
  expectNoStripes(screen);
}

// After a break at the review or at the completion screen, on a terminal of a light theme or a
// dark one, every glyph of the screen handed back stands in a foreground other than its
// background, and no cell is on black: no ragged edge of black where the rows' text ends.
TEST_F(TerminalTest, TheScreenHandedBackIsLegibleOnLightAndDarkTerminals) {
  struct Theme {
    const char* style;           // tmux's
    int foreground, background;  // the same in PC colours
  };
  const Theme themes[] = {{"fg=black,bg=white", 0, 7},
                          {"fg=black,bg=colour230", 0, 6},  // a light yellow
                          {"fg=white,bg=black", 7, 0}};
  struct Moment {
    std::vector<std::string> keys;
    int row;  // where the break's "^C" stands
    std::string rowStart;
  };
  const Moment moments[] = {{{"C-c"}, 18, "          Continue .....<Y>/<N> ^C"},
                            {{"y", "C-c"}, 21, "^C"}};
  for (const Theme& theme : themes) {
    for (const Moment& moment : moments) {
      SCOPED_TRACE(std::string(theme.style) + ", at row " + std::to_string(moment.row));
      bbs_.settings({});
      bbs_.write("c/FILES/SFFILES.BBS", "old\r\nfile\r\n");
      std::filesystem::remove(bbs_.path() / "status");
      const auto session = start();
      session->setOwnColours(theme.style);
      ASSERT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));
      for (const std::string& key : moment.keys) {
        if (key == "C-c" && moment.row == 21) {
          ASSERT_TRUE(session->waitForRowStart(20, " Process Complete"));
        }
        session->sendKeys({key});
      }
      EXPECT_EQ(status(), "255\n");
      ASSERT_TRUE(session->waitForRowStart(moment.row, moment.rowStart))
          << session->rowText(moment.row);
      const auto screen = session->capture();
      int glyphs = 0;
      for (std::size_t row = 0; row < screen.size(); ++row) {
        for (std::size_t column = 0; column < screen[row].size(); ++column) {
          const testing::TerminalCell& cell = screen[row][column];
          if (cell.glyph == " ") continue;
          ++glyphs;
          const int foreground = cell.defaultForeground ? theme.foreground : cell.foreground;
          const int background = cell.defaultBackground ? theme.background : cell.background;
          EXPECT_NE(foreground & 7, background & 7)
              << "row " << row + 1 << ", column " << column + 1 << ": " << cell.glyph;
        }
        // Black is handed back as the terminal's own background, so no block of black stands
        // on a light terminal with an edge where each row's text ends.
        for (std::size_t column = 0; column < screen[row].size(); ++column) {
          const testing::TerminalCell& cell = screen[row][column];
          EXPECT_FALSE(!cell.defaultBackground && cell.background == 0)
              << "row " << row + 1 << ", column " << column + 1;
        }
      }
      EXPECT_GT(glyphs, 100);
      expectNoStripes(screen);
    }
  }
}

TEST_F(TerminalTest, QuestionnaireNoAndASecondSetOfAnswers) {
  const auto session = start();
  ASSERT_TRUE(session->waitForRow(15, "                             FLBANNER Configuration"));
  EXPECT_EQ(session->capture()[14][29].background, 1);
  session->sendLiteral("3");
  session->sendKeys({"Enter"});
  session->sendLiteral("1");
  session->sendKeys({"Enter"});
  session->sendLiteral("1");
  session->sendKeys({"Enter"});
  session->sendLiteral("Brackwater Cöve");  // typed as UTF-8, saved as code page 437
  session->sendKeys({"Enter"});
  session->sendLiteral("N");
  session->sendKeys({"Enter"});
  ASSERT_TRUE(session->waitForRow(9, "          Continue .....<Y>/<N>"));
  EXPECT_EQ(session->rowText(1), "Data from FLBANNER.CFG is as follows");
  EXPECT_EQ(bbs_.read("FLBANNER.CFG"), "3\r\n1\r\n1\r\nBrackwater C\x94ve\r\nN\r\n");

  session->sendKeys({"n"});
  ASSERT_TRUE(session->waitForRow(15, "                             FLBANNER Configuration"));
  for (const char* answer : {"1", "1", "1", "Second BBS", "y"}) {
    session->sendLiteral(answer);
    session->sendKeys({"Enter"});
  }
  ASSERT_TRUE(session->waitForRow(14, "  Number of Header Lines....... : 1"));
  EXPECT_TRUE(session->waitForRow(18, "          Continue .....<Y>/<N>"));  // the usual place
  session->sendKeys({"Y"});
  ASSERT_TRUE(session->waitForRow(20, " Process Complete ..... Press any key"));
  session->sendKeys({"Space"});
  EXPECT_EQ(status(), "0\n");
  EXPECT_EQ(bbs_.read("FLBANNER.CFG"), "1\r\n1\r\n1\r\nSecond BBS\r\ny\r\n");
  EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"),
            headerBytes("Second BBS", "Utilities", 1, 1) + "file\r\n");
  EXPECT_FALSE(bbs_.exists("c/FILES/BSFFILES.BBS"));
}

}  // namespace
}  // namespace flbanner

namespace flbanner {
namespace {

// `su bbs -c flbanner` and the like start the program in a session of its own, with no
// controlling terminal: the terminal its standard input and output lead to serves instead,
// Ctrl-C is its break, and the shell's input blocks again afterwards.
TEST_F(TerminalTest, WithoutAControllingTerminalStandardInputAndOutputServe) {
  if (std::system("command -v setsid > /dev/null") != 0) GTEST_SKIP() << "no setsid";
  struct Case {
    std::vector<std::string> keys;
    int lastRow;
    std::string lastRowText;
    std::string status;
    std::string list;
  };
  const std::string newList = headerBytes("BBS", "Utilities", 1, 1) + "file\r\n";
  // A run to its end leaves a cleared screen; a break, the screen it broke.
  for (const Case& c :
       {Case{{"y", "Space"}, 1, "", "0\n", newList},
        Case{{"C-c"}, 18, "          Continue .....<Y>/<N> ^C", "255\n", "old\r\nfile\r\n"}}) {
    SCOPED_TRACE(c.status);
    bbs_.settings({});
    bbs_.write("c/FILES/SFFILES.BBS", "old\r\nfile\r\n");
    std::filesystem::remove(bbs_.path() / "status");
    const std::string folder = bbs_.path().string();
    TmuxSession session("cd '" + folder +
                        "' && stty -a > stty.before; LANG=C.UTF-8 "
                        "FLBANNER_DRIVE_C='" +
                        folder +
                        "/c' setsid -w '" FLBANNER_BINARY
                        "'; s=$?; stty -a > stty.after; "
                        "awk '/^flags/ { print $2 }' /proc/$$/fdinfo/0 > input; "
                        "echo $s > status");
    ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
    for (const std::string& key : c.keys) {
      if (key == "Space") {
        ASSERT_TRUE(session.waitForRowStart(20, " Process Complete"));
      }
      session.sendKeys({key});
    }
    EXPECT_EQ(status(), c.status);
    EXPECT_TRUE(session.waitForRow(c.lastRow, c.lastRowText)) << session.rowText(c.lastRow);
    EXPECT_EQ(bbs_.read("stty.after"), bbs_.read("stty.before"));
    // The shell's input blocks again (O_NONBLOCK, 04000, is off in its flags).
    EXPECT_EQ(std::stoi(bbs_.read("input"), nullptr, 8) & 04000, 0) << bbs_.read("input");
    EXPECT_EQ(bbs_.read("c/FILES/SFFILES.BBS"), c.list);
  }
}

}  // namespace
}  // namespace flbanner

namespace flbanner {
namespace {

// On a terminal too short for the prompts, a key wait says on its last row that the screen is
// cut and a key is awaited, in as many words as the row holds; where the prompt fits, nothing
// is added.
TEST_F(TerminalTest, AKeyWaitOutsideASmallTerminalSaysSoOnItsLastRow) {
  bbs_.settings({});
  const std::string folder = bbs_.path().string();
  struct Case {
    int columns, rows;
    std::string lastRow;  // at each key wait
  };
  for (const Case& c : {Case{79, 12, " The 80x25 screen is cut to 79x12: press a key"},
                        Case{40, 12, " Cut to 40x12: press a key"}, Case{20, 12, " Press a key"},
                        Case{12, 12, " Press a k"}, Case{80, 24, ""}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    std::filesystem::remove(bbs_.path() / "status");
    bbs_.write("c/FILES/SFFILES.BBS", "old\r\nfile\r\n");
    TmuxSession session("cd '" + folder + "' && LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
                            "/c' '" FLBANNER_BINARY "' 2> err; echo $? > status",
                        c.columns, c.rows);
    if (c.lastRow.empty()) {
      ASSERT_TRUE(session.waitForRow(18, "          Continue .....<Y>/<N>"));
      EXPECT_EQ(session.rowText(c.rows), "");
      session.sendKeys({"y"});
      ASSERT_TRUE(session.waitForRow(20, " Process Complete ..... Press any key"));
      EXPECT_EQ(session.rowText(c.rows), "");
    } else {
      // The review, then the completion, each waiting behind the note, which leaves the last
      // column alone.
      ASSERT_LT(c.lastRow.size(), static_cast<std::size_t>(c.columns));
      ASSERT_TRUE(session.waitForRowStart(c.rows, c.lastRow)) << session.rowText(c.rows);
      session.sendKeys({"y"});
      ASSERT_TRUE(waitUntil([&] { return bbs_.read("c/FILES/SFFILES.BBS") != "old\r\nfile\r\n"; }));
      ASSERT_TRUE(session.waitForRowStart(c.rows, c.lastRow)) << session.rowText(c.rows);
    }
    session.sendKeys({"Space"});
    EXPECT_EQ(status(), "0\n");
  }
}

// The questionnaire's answers are typed, not a key pressed: no note stands over the window's
// last row while an answer is awaited, though its question lies outside.
TEST_F(TerminalTest, ATypedAnswerOutsideASmallTerminalGetsNoNote) {
  const std::string folder = bbs_.path().string();
  TmuxSession session("cd '" + folder + "'; (LANG=C.UTF-8 FLBANNER_DRIVE_C='" + folder +
                          "/c' exec '" FLBANNER_BINARY
                          "') & echo $! > pid; wait $!; echo $? > status",
                      40, 12);
  const int pid = std::stoi(waitForFile(bbs_.path() / "pid"));
  if (!testing::canInspect(pid)) GTEST_SKIP() << kNoInspection;
  // Blocked for the first answer's key, the note (were it drawn) already out.
  ASSERT_TRUE(waitUntil([&] {
    const auto call = testing::blockedCall(pid);
    return call && testing::isPollWithoutTimeLimit(*call);
  }));
  EXPECT_THAT(session.rowText(12), ::testing::Not(::testing::HasSubstr("press a key")));
  EXPECT_THAT(session.rowText(12), ::testing::Not(::testing::HasSubstr("Press a key")));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_EQ(status(), "255\n");
}

}  // namespace
}  // namespace flbanner
