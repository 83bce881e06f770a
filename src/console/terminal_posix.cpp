// The program's terminal on a POSIX system: /dev/tty in a raw-ish mode, driven through the
// renderer and the key decoder, and the signals of job control (stop, continue, resize). The
// signals that stand for Ctrl-Break are the platform's (platform/breaks.h); they wake a key
// wait here.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/key_decoder.h"
#include "console/renderer.h"
#include "console/terminal.h"
#include "console/terminfo.h"
#include "platform/breaks.h"
#include "platform/signals_posix.h"

namespace flbanner {
namespace {

// How long the rest of an escape sequence may take to arrive (a slow serial or network link
// splits them), before an ESC stands for the Esc key; terminal editors wait about as long.
constexpr int kEscapeTimeoutMs = 100;

// How often a key wait in the background looks whether it has the terminal again, where it
// cannot stop itself until then (SIGTTIN ignored, or a process group whose shell is gone).
constexpr int kBackgroundLookMs = 250;

constexpr std::uint8_t kCtrlC = 0x03;

// Shared with the signal handlers, so plain data only.
volatile sig_atomic_t gContinued = 0;  // the process went on after a stop
volatile sig_atomic_t gResized = 0;
int gWakePipe[2] = {-1, -1};
int gRestoreFd = -1;
termios gRestoreModes;
volatile sig_atomic_t gModesSaved = 0;    // the modes found, to be put back
volatile sig_atomic_t gModesApplied = 0;  // the program's modes are on the terminal
int gRestoreFlags = -1;                   // the descriptor's file status flags, to be put back
// The terminal is the process's controlling terminal, with its foreground and background. A
// terminal reached through standard input and output after `su` (a new session with none) has
// no job control for this process: it is always its own, and Ctrl-C reaches it as a key.
volatile sig_atomic_t gJobControl = 1;

// The terminal's descriptor does not block (a read must never wait in the shell's modes), so a
// write that finds the terminal's queue full waits for room here. Async-signal-safe.
void writeFully(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, -1);
      continue;
    }
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

bool inForeground(int fd) { return !gJobControl || ::tcgetpgrp(fd) == ::getpgrp(); }

enum class Ownership { foreground, background, gone };

// Whose the terminal is. A terminal that has hung up answers no question at all.
Ownership ownership(int fd) {
  if (!gJobControl) return Ownership::foreground;
  const pid_t owner = ::tcgetpgrp(fd);
  if (owner < 0) return Ownership::gone;
  return owner == ::getpgrp() ? Ownership::foreground : Ownership::background;
}

// Async-signal-safe: puts the terminal back as it was found, while the program's modes are on
// it. A process in the background leaves the terminal alone: its shell has put back its own
// modes when the process was stopped, and changing them now would stop the process again.
void putBackModes() {
  if (!gModesSaved || !gModesApplied || gRestoreFd < 0 || !inForeground(gRestoreFd)) return;
  gModesApplied = 0;
  writeFully(gRestoreFd, Renderer::kEndSequence.data(), Renderer::kEndSequence.size());
  ::tcsetattr(gRestoreFd, TCSANOW, &gRestoreModes);
}

// At exit, and on the way out of a fatal signal.
void restoreModesNow() {
  putBackModes();
  gModesSaved = 0;
  // The descriptor may share its flags with the shell's standard input: it blocks again.
  if (gRestoreFlags >= 0 && gRestoreFd >= 0) ::fcntl(gRestoreFd, F_SETFL, gRestoreFlags);
}

void wake() {
  if (gWakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(gWakePipe[1], &byte, 1);
  }
}

void noteResize(int) {
  const int saved = errno;
  gResized = 1;
  wake();
  errno = saved;
}

void noteContinued(int) {
  const int saved = errno;
  gContinued = 1;
  wake();
  errno = saved;
}

// SIGTSTP from outside (Ctrl-Z itself is a key): the terminal as it was found, then the stop
// itself; the program's modes and screen come back once it goes on (noteContinued).
void stopRestored(int signal) {
  const int saved = errno;
  putBackModes();
  ::signal(signal, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signal);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(signal);
  // Going on.
  struct sigaction again {};
  again.sa_handler = stopRestored;
  sigemptyset(&again.sa_mask);
  again.sa_flags = SA_RESTART;
  ::sigaction(signal, &again, nullptr);
  gContinued = 1;
  wake();
  errno = saved;
}

void dieRestored(int signal) {
  restoreModesNow();
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void watchSignals() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  if (::pipe(gWakePipe) == 0) {
    for (int fd : gWakePipe) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  platform::watchBreakSignals(wake);
  platform::installUnlessIgnoredAtStart(SIGWINCH, noteResize, SA_RESTART);
  platform::installUnlessIgnoredAtStart(SIGCONT, noteContinued, SA_RESTART);
  platform::installUnlessIgnoredAtStart(SIGTSTP, stopRestored, SA_RESTART);
  struct sigaction onFatal {};
  onFatal.sa_handler = dieRestored;
  sigemptyset(&onFatal.sa_mask);
  onFatal.sa_flags = SA_RESETHAND;
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGQUIT}) {
    ::sigaction(s, &onFatal, nullptr);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

void drainWakePipe() {
  char scratch[64];
  while (gWakePipe[0] >= 0 && ::read(gWakePipe[0], scratch, sizeof scratch) > 0) {
  }
}

// Sleeps up to `milliseconds`, waking early on a break; `onWake` runs after each wake-up by a
// signal (a continue or a resize, to be answered at once).
void sleepUnlessBroken(int milliseconds, const std::function<void()>& onWake = {}) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!platform::breakRequested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return;
    pollfd wake{gWakePipe[0], POLLIN, 0};
    const int woken = ::poll(&wake, gWakePipe[0] >= 0 ? 1 : 0, static_cast<int>(left));
    drainWakePipe();
    if (woken != 0 && onWake) onWake();
  }
}

class HeadlessTerminal final : public Terminal {
 public:
  explicit HeadlessTerminal(std::string why = "no terminal is attached") : why_(std::move(why)) {
    watchSignals();
  }
  bool hasKeyboard() const override { return false; }
  std::string whyNoKeyboard() const override { return why_; }
  void present(Screen& screen) override { screen.markPresented(); }
  void beep() override {}
  KeyWait waitForKey(KeyPress&, KeyWaitFor) override { return KeyWait::noKeyboard; }
  void sleep(int milliseconds) override { sleepUnlessBroken(milliseconds); }
  bool breakRequested() override { return platform::breakRequested(); }
  void restore() override {}

 private:
  std::string why_;
};

// A terminal that cannot place its cursor (TERM=dumb: a serial line, an editor's shell
// buffer) would print the screens' control sequences as text: it is no screen at all.
bool terminalCanAddressTheCursor() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

bool localeIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Read once, as the terminal is taken over. Where the terminal's entry says it has no colours
// (`colors` below 8: xterm-mono, vt100) none are sent; where there is no entry, colours are.
Palette terminalPalette() {
  const char* term = std::getenv("TERM");
  const std::string_view name = term ? term : "";
  const std::optional<int> colours = terminfo::coloursOfEntry(terminfo::findEntry(name));
  if (colours && *colours < 8) return Palette::none;
  for (std::string_view eight : {"linux", "vt100", "vt220", "ansi", "cons25", "dumb"}) {
    if (name == eight) return Palette::eight;
  }
  return Palette::sixteen;
}

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal(int fd, const termios& modes)
      : fd_(fd), renderer_(RenderStyle{localeIsUtf8(), terminalPalette()}) {
    gRestoreFd = fd;
    gRestoreFlags = ::fcntl(fd, F_GETFL);
    if (gRestoreFlags >= 0) ::fcntl(fd, F_SETFL, gRestoreFlags | O_NONBLOCK);
    std::atexit(restoreModesNow);
    takeOver(modes);
  }

  ~PosixTerminal() override {
    restore();
    ::close(fd_);
  }

  bool hasKeyboard() const override { return true; }

  void present(Screen& screen) override {
    if (restored_) return;
    lastScreen_ = &screen;
    if (comeBack()) return;  // drew the whole screen
    if (detached_) return screen.markPresented();
    draw(screen);
  }

  void beep() override {
    if (!restored_ && !detached_) writeFully(fd_, "\a", 1);
  }

  void catchUp(Screen& screen) override {
    if (!restored_ && (gContinued || gResized)) present(screen);
  }

  // Keys are read only in the foreground, and only once the program's modes are on and its
  // screen drawn again after the last continue.
  KeyWait waitForKey(KeyPress& key, KeyWaitFor what) override {
    for (;;) {
      if (platform::breakRequested()) return KeyWait::interrupted;
      switch (ownership(fd_)) {
        case Ownership::foreground:
          break;
        case Ownership::background:
          waitForTheForeground();
          continue;
        case Ownership::gone:
          platform::requestBreak();  // a hang-up, whether or not SIGHUP comes with it
          return KeyWait::interrupted;
      }
      comeBack();
      if (const auto decoded = decoder_.next()) {
        key = *decoded;
        return pressedOrBreak(key);
      }
      // A typed answer is not a key to press: its question is the screen's to show.
      if (what == KeyWaitFor::aKey) sayTheScreenIsCut();
      pollfd sources[2] = {{fd_, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
      const int timeout = decoder_.holdsPartial() ? kEscapeTimeoutMs : -1;
      const int ready = ::poll(sources, gWakePipe[0] >= 0 ? 2 : 1, timeout);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return KeyWait::noKeyboard;
      }
      if (ready == 0) {
        if (const auto decoded = decoder_.next(true)) {
          key = *decoded;
          return pressedOrBreak(key);
        }
        continue;
      }
      if (sources[1].revents != 0) drainWakePipe();
      // A stop and continue since the poll: the foreground and the modes first.
      if (gContinued || gResized) continue;
      if (sources[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        // Should the process have been sent to the background just now, the read stops it
        // (SIGTTIN); brought back, it does not wait in the shell's modes (the descriptor does
        // not block) but comes back here, where the modes go on first.
        char bytes[256];
        const ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n > 0) {
          decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          // The terminal went away: a hang-up, whether or not SIGHUP comes with it.
          platform::requestBreak();
          return KeyWait::interrupted;
        }
      }
    }
  }

  void sleep(int milliseconds) override {
    sleepUnlessBroken(milliseconds, [this] {
      if (lastScreen_ != nullptr) catchUp(*lastScreen_);
    });
  }

  bool breakRequested() override { return platform::breakRequested(); }

  void restore() override {
    if (restored_) return;
    restored_ = true;
    if (lastScreen_ != nullptr && !detached_ && gModesApplied && inForeground(fd_)) {
      draw(*lastScreen_);
      const std::string bytes = renderer_.handBack(*lastScreen_);
      writeFully(fd_, bytes.data(), bytes.size());
    }
    restoreModesNow();
    // What was hidden cannot be read from the screen, so it is said once, on the way out.
    if (hiddenAt_) {
      std::fprintf(stderr,
                   "flbanner: the terminal (%dx%d) was smaller than the 80x25 screen; what did "
                   "not fit was not shown\n",
                   hiddenAt_->first, hiddenAt_->second);
    }
  }

 private:
  // A key wait whose prompt lies outside a terminal smaller than the screen would wait where no
  // one sees it: the terminal's last row says so until the next frame, which draws the whole
  // screen again over it. The prompt stands where the cursor is, or on the row above when the
  // cursor is at the start of a row (a prompt ended by a line end).
  void sayTheScreenIsCut() {
    if (lastScreen_ == nullptr || detached_ || !renderer_.terminalIsSmallerThanTheScreen()) return;
    const int column = lastScreen_->cursorColumn();
    const int promptRow = column > 1 ? lastScreen_->cursorRow() : lastScreen_->cursorRow() - 1;
    if (column <= size_.first && promptRow <= size_.second) return;
    std::string note = cutScreenNote(size_.first);
    // The last column stays empty: autowrap is off, but a terminal may still scroll there.
    note.resize(static_cast<std::size_t>(std::max(size_.first - 1, 0)), ' ');
    const std::string bytes =
        "\x1b[" + std::to_string(size_.second) + ";1H\x1b[0;7m" + note + "\x1b[0m";
    writeFully(fd_, bytes.data(), bytes.size());
    renderer_.invalidate();
  }

  // The note as long as the terminal's width allows, its last column left out: the screen's
  // size and the terminal's where they fit, and "press a key" always, as far as it fits.
  std::string cutScreenNote(int columns) const {
    const std::string size = std::to_string(size_.first) + "x" + std::to_string(size_.second);
    const std::string notes[] = {
        " The " + std::to_string(Screen::kColumns) + "x" + std::to_string(Screen::kRows) +
            " screen is cut to " + size + ": press a key ",
        " Cut to " + size + ": press a key ",
        " Press a key ",
    };
    const auto fits = static_cast<std::size_t>(std::max(columns - 1, 0));
    for (const std::string& note : notes) {
      if (note.size() <= fits) return note;
    }
    return notes[std::size(notes) - 1];
  }

  // Without job control, Ctrl-C comes as a key: it is the break.
  static KeyWait pressedOrBreak(const KeyPress& key) {
    if (gJobControl || key.character != kCtrlC) return KeyWait::pressed;
    platform::requestBreak();
    return KeyWait::interrupted;
  }

  // The program's modes on the terminal and a clear screen. A process started in the
  // background waits here, stopped, until it is brought to the foreground (tcdrain raises
  // SIGTTOU there, as a full-screen program's first change of modes would), so that the modes
  // it keeps to put back are the foreground's.
  void takeOver(termios found) {
    ::tcdrain(fd_);
    ::tcgetattr(fd_, &found);
    gRestoreModes = found;
    gModesSaved = 1;
    raw_ = found;
    raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw_.c_cc[VMIN] = 1;
    raw_.c_cc[VTIME] = 0;
    // Ctrl-C stays a signal (the break); Ctrl-Z and Ctrl-\ reach the program as keys, as on DOS.
    raw_.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw_.c_cc[VQUIT] = _POSIX_VDISABLE;
    // Without job control the signal would go to another session's foreground (su's).
    if (!gJobControl) raw_.c_lflag &= ~static_cast<tcflag_t>(ISIG);
    applyModesAndClear();
  }

  // The program's modes on the terminal, its size measured, and a clear screen.
  void applyModesAndClear() {
    ::tcsetattr(fd_, TCSANOW, &raw_);
    gModesApplied = 1;
    measure();
    const std::string start = renderer_.startSequence();
    writeFully(fd_, start.data(), start.size());
  }

  // The renderer draws only what fits the terminal.
  void measure() {
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return;
    renderer_.setTerminalSize(size.ws_col, size.ws_row);
    size_ = {size.ws_col, size.ws_row};
  }

  // What changed since the last frame, out to the terminal; and, should a cell with something
  // on it lie outside the terminal, the size that hid it, for the line at exit.
  void draw(Screen& screen) {
    const std::string bytes = renderer_.render(screen);
    if (!bytes.empty()) writeFully(fd_, bytes.data(), bytes.size());
    if (renderer_.terminalIsSmallerThanTheScreen() && renderer_.hidesSomething(screen)) {
      hiddenAt_ = size_;
    }
  }

  // A key wait in the background: a read of the terminal would stop the process (SIGTTIN) and,
  // once it is continued, go on in the shell's modes, keys echoed and held until Enter. So the
  // process stops itself as that read would (the whole job, as the terminal stops it), and
  // looks again once it goes on; `bg` stops it again, `fg` brings it back. Where the stop
  // cannot happen (SIGTTIN ignored, an orphaned job) it looks again every so often.
  void waitForTheForeground() {
    detached_ = true;
    ::kill(0, SIGTTIN);
    if (ownership(fd_) != Ownership::background) return;
    pollfd wake{gWakePipe[0], POLLIN, 0};
    ::poll(&wake, gWakePipe[0] >= 0 ? 1 : 0, kBackgroundLookMs);
    drainWakePipe();
  }

  // After a stop and continue, or a resize: in the foreground, the program's modes again and
  // the whole screen drawn from the model; in the background, nothing drawn until it is back.
  // A program in the background also looks whether it has the terminal again, should it have
  // been given it without a continue. Returns true when it drew the whole screen.
  bool comeBack() {
    if (!gContinued && !gResized && !detached_) return false;
    gContinued = 0;
    gResized = 0;
    if (!inForeground(fd_)) {
      detached_ = true;
      return false;
    }
    detached_ = false;
    applyModesAndClear();  // the shell put back its own modes when the process stopped
    renderer_.invalidate();
    if (lastScreen_ == nullptr) return false;
    draw(*lastScreen_);
    return true;
  }

  int fd_;
  termios raw_{};
  Renderer renderer_;
  KeyDecoder decoder_;
  Screen* lastScreen_ = nullptr;
  std::pair<int, int> size_{Screen::kColumns, Screen::kRows};  // columns, rows
  std::optional<std::pair<int, int>> hiddenAt_;                // the last size that hid a cell
  bool restored_ = false;
  bool detached_ = false;  // in the background after a stop: nothing is drawn
};

}  // namespace

std::unique_ptr<Terminal> openHeadlessTerminal() { return std::make_unique<HeadlessTerminal>(); }

namespace {

// The terminal that standard input and output are both connected to, read and written through
// one descriptor of its own; -1 when there is none.
int standardTerminal() {
  struct stat in {
  }, out{};
  if (!::isatty(0) || !::isatty(1) || ::fstat(0, &in) != 0 || ::fstat(1, &out) != 0 ||
      in.st_rdev != out.st_rdev) {
    return -1;
  }
  const int flags = ::fcntl(0, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  const char* name = ::ttyname(0);
  return name == nullptr ? -1 : ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
}

}  // namespace

std::unique_ptr<Terminal> openProgramTerminal(TerminalUse use) {
  watchSignals();
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // No controlling terminal (su and runuser start a new session without one), while the
    // sysop sits at the terminal that standard input and output lead to.
    fd = standardTerminal();
    if (fd < 0) return openHeadlessTerminal();
    gJobControl = 0;
  }
  // Started in the background ("flbanner XQJ &"): a run that needs no keys works headless, as
  // under cron, and never stops for the terminal.
  if (use == TerminalUse::unattended && !inForeground(fd)) {
    ::close(fd);
    return openHeadlessTerminal();
  }
  if (!terminalCanAddressTheCursor()) {
    ::close(fd);
    const char* term = std::getenv("TERM");
    return std::make_unique<HeadlessTerminal>(std::string("the terminal (TERM=") +
                                              (term ? term : "") + ") cannot show the screens");
  }
  termios modes;
  if (!::isatty(fd) || ::tcgetattr(fd, &modes) != 0) {
    ::close(fd);
    return openHeadlessTerminal();
  }
  return std::make_unique<PosixTerminal>(fd, modes);
}

}  // namespace flbanner
