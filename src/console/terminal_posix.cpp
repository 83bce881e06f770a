// The program's terminal on a POSIX system: /dev/tty in a raw-ish mode, the ANSI renderer, the
// key decoder, and the signals that stand for Ctrl-Break.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "console/key_decoder.h"
#include "console/renderer.h"
#include "console/terminal.h"

namespace flbanner {
namespace {

constexpr int kEscapeTimeoutMs = 25;

// Shared with the signal handlers, so plain data only.
volatile sig_atomic_t gBreakNoted = 0;
int gWakePipe[2] = {-1, -1};
int gRestoreFd = -1;
termios gRestoreModes;
volatile sig_atomic_t gModesSaved = 0;
constexpr char kRestoreBytes[] = "\x1b[0m\x1b[?7h";

void writeFully(int fd, const char* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: puts the terminal back as it was found.
void restoreModesNow() {
  if (!gModesSaved || gRestoreFd < 0) return;
  gModesSaved = 0;
  writeFully(gRestoreFd, kRestoreBytes, sizeof kRestoreBytes - 1);
  ::tcsetattr(gRestoreFd, TCSANOW, &gRestoreModes);
}

void noteBreak(int) {
  const int saved = errno;
  gBreakNoted = 1;
  if (gWakePipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(gWakePipe[1], &byte, 1);
  }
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
  struct sigaction onBreak {};
  onBreak.sa_handler = noteBreak;
  sigemptyset(&onBreak.sa_mask);
  onBreak.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &onBreak, nullptr);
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

// Sleeps up to `milliseconds`, waking early on a break.
void sleepUnlessBroken(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!gBreakNoted) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return;
    pollfd wake{gWakePipe[0], POLLIN, 0};
    ::poll(&wake, gWakePipe[0] >= 0 ? 1 : 0, static_cast<int>(left));
    drainWakePipe();
  }
}

class HeadlessTerminal final : public Terminal {
 public:
  HeadlessTerminal() { watchSignals(); }
  bool hasKeyboard() const override { return false; }
  void present(Screen& screen) override { screen.markPresented(); }
  void beep() override {}
  KeyWait waitForKey(KeyPress&) override { return KeyWait::noKeyboard; }
  void sleep(int milliseconds) override { sleepUnlessBroken(milliseconds); }
  bool breakRequested() override { return gBreakNoted != 0; }
  void restore() override {}
};

bool localeIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  return codeset != nullptr &&
         (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

bool terminalHasSixteenColours() {
  const char* term = std::getenv("TERM");
  const std::string_view name = term ? term : "";
  for (std::string_view eight : {"linux", "vt100", "vt220", "ansi", "cons25", "dumb"}) {
    if (name == eight) return false;
  }
  return true;
}

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal(int fd, const termios& modes)
      : fd_(fd), renderer_(RenderStyle{localeIsUtf8(), terminalHasSixteenColours()}) {
    gRestoreFd = fd;
    gRestoreModes = modes;
    gModesSaved = 1;
    std::atexit(restoreModesNow);
    termios raw = modes;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Ctrl-C stays a signal (the break); Ctrl-Z and Ctrl-\ reach the program as keys, as on DOS.
    raw.c_cc[VSUSP] = _POSIX_VDISABLE;
    raw.c_cc[VQUIT] = _POSIX_VDISABLE;
    ::tcsetattr(fd_, TCSANOW, &raw);
    const std::string start = renderer_.startSequence();
    writeFully(fd_, start.data(), start.size());
  }

  ~PosixTerminal() override {
    restore();
    ::close(fd_);
  }

  bool hasKeyboard() const override { return true; }

  void present(Screen& screen) override {
    if (restored_) return;
    const std::string bytes = renderer_.render(screen);
    if (!bytes.empty()) writeFully(fd_, bytes.data(), bytes.size());
  }

  void beep() override {
    if (!restored_) writeFully(fd_, "\a", 1);
  }

  KeyWait waitForKey(KeyPress& key) override {
    for (;;) {
      if (gBreakNoted) return KeyWait::interrupted;
      if (const auto decoded = decoder_.next()) {
        key = *decoded;
        return KeyWait::pressed;
      }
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
          return KeyWait::pressed;
        }
        continue;
      }
      if (sources[1].revents != 0) drainWakePipe();
      if (sources[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char bytes[256];
        const ssize_t n = ::read(fd_, bytes, sizeof bytes);
        if (n > 0) {
          decoder_.feed(std::string_view(bytes, static_cast<std::size_t>(n)));
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          // The terminal went away (hang-up): no more keys will come.
          return gBreakNoted ? KeyWait::interrupted : KeyWait::noKeyboard;
        }
      }
    }
  }

  void sleep(int milliseconds) override { sleepUnlessBroken(milliseconds); }

  bool breakRequested() override { return gBreakNoted != 0; }

  void restore() override {
    if (restored_) return;
    restored_ = true;
    restoreModesNow();
  }

 private:
  int fd_;
  Renderer renderer_;
  KeyDecoder decoder_;
  bool restored_ = false;
};

}  // namespace

std::unique_ptr<Terminal> openHeadlessTerminal() { return std::make_unique<HeadlessTerminal>(); }

std::unique_ptr<Terminal> openProgramTerminal() {
  watchSignals();
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return openHeadlessTerminal();
  termios modes;
  if (!::isatty(fd) || ::tcgetattr(fd, &modes) != 0) {
    ::close(fd);
    return openHeadlessTerminal();
  }
  return std::make_unique<PosixTerminal>(fd, modes);
}

}  // namespace flbanner
