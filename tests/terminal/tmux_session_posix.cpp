/*
 * Drives a real terminal through tmux's command line: each method builds an argument string, and
 * one helper runs it through a shell against the session's own server. The socket name is the only
 * state an object keeps, so input and screen reads are separate processes that meet only in that
 * server. Screen text flows from captured bytes through the colour parser into cells, then into
 * row strings that the waiting methods compare again and again. Error output and exit statuses are
 * dropped, so a failed command looks like an empty answer.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/ansi_parameters.h"
#include "support/temp_folder.h"
#include "support/trimmed.h"
#include "terminal/tmux_session.h"

namespace flbanner::testing {
namespace {

// Inside single quotes the shell takes everything literally, so an embedded quote must close the
// string, add an escaped quote and open it again: it's becomes 'it'\''s'.
std::string quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string runCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 4096> chunk;
    std::size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
      output.append(chunk.data(), n);
    ::pclose(pipe);
  }
  return output;
}

// ANSI colour numbers are red 1, green 2, blue 4; the PC's are blue 1, green 2, red 4.
int pcColour(int ansi) {
  static constexpr int kPcOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  // The mask keeps the index within the table; ANSI blue, 4, gives 1.
  return kPcOfAnsi[ansi & 7];
}

// The pen and bold carry over between calls, since a sequence changes only what it names. Bold
// stays out of the pen so that its order does not matter: 1;33 and 33;1 both end as 6 + 8 = 14.
void applySgr(const std::vector<int>& params, TerminalCell& pen, bool& bold) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int p = params[i];
    if (p == 0)
      pen = TerminalCell{}, bold = false;
    else if (p == 1)
      bold = true;
    else if (p == 22)
      bold = false;
    else if (p >= 30 && p <= 37)
      pen.foreground = pcColour(p - 30), pen.defaultForeground = false;
    else if (p >= 90 && p <= 97)
      pen.foreground = pcColour(p - 90) + 8, pen.defaultForeground = false;
    else if (p >= 40 && p <= 47)
      pen.background = pcColour(p - 40), pen.defaultBackground = false;
    else if (p == 39)
      pen.foreground = 7, pen.defaultForeground = true;
    else if (p == 49)
      pen.background = 0, pen.defaultBackground = true;
    else if ((p == 38 || p == 48) && i + 2 < params.size() && params[i + 1] == 5) {
      const int n = params[i + 2];
      // For 38;5;12 this is pcColour(4) + 8 = 9. Palette entries from 16 up have no PC number here
      // and become 7.
      const int colour = n < 8 ? pcColour(n) : n < 16 ? pcColour(n - 8) + 8 : 7;
      if (p == 38)
        pen.foreground = colour, pen.defaultForeground = false;
      else
        pen.background = colour & 7, pen.defaultBackground = false;
      // Steps over the 5 and the colour number; otherwise the 1 in 38;5;1 would be read as bold.
      i += 2;
    }
  }
}

}  // namespace

bool TmuxSession::available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

TmuxSession::TmuxSession(const std::string& shellCommand, int columns, int rows) {
  static int counter = 0;
  // The process number separates test programs running at once, the counter the sessions within
  // one. Each session thus has its own server, which the destructor can kill without ending
  // another.
  socket_ = "flbanner-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  // The pane lives on after the command, without a message of tmux's on the screen.
  tmux("-f /dev/null new-session -d -s main -x " + std::to_string(columns) + " -y " +
       std::to_string(rows) + " " + quote(shellCommand + "; exec sleep 600") +
       " \\; set-option -g status off");
}

TmuxSession::~TmuxSession() { tmux("kill-server"); }

std::string TmuxSession::tmux(const std::string& arguments) const {
  return runCommand("tmux -u -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void TmuxSession::setOwnColours(const std::string& style) const {
  tmux("set-option -t main window-style " + quote(style));
}

void TmuxSession::sendKeys(const std::vector<std::string>& keys) const {
  std::string line = "send-keys -t main";
  for (const std::string& key : keys) line += " " + quote(key);
  tmux(line);
}

// With -l tmux looks up no key names: "Enter" is typed as five letters, where sendKeys presses the
// key.
void TmuxSession::sendLiteral(const std::string& text) const {
  tmux("send-keys -t main -l " + quote(text));
}

void TmuxSession::sendBytes(const std::string& bytes) const {
  std::string line = "send-keys -t main -H";
  // Room for a space, two hex digits and the terminating zero. The loop's unsigned char keeps
  // bytes from 0x80 up to two digits.
  char hex[4];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, " %02x", c);
    line += hex;
  }
  tmux(line);
}

std::vector<std::vector<TerminalCell>> TmuxSession::capture() const {
  const std::string bytes = tmux("capture-pane -p -e -t main");
  std::vector<std::vector<TerminalCell>> rows(25, std::vector<TerminalCell>(80));
  TerminalCell pen;
  // Pen and bold live outside the loop and are not reset at a newline, so a colour set on one row
  // still holds on the next.
  bool bold = false;
  int row = 0, column = 0;
  for (std::size_t i = 0; i < bytes.size() && row < 25;) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      ++row, column = 0, ++i;
    } else if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      std::vector<int> params;
      const std::size_t j = readAnsiParameters(bytes, i + 2, params);
      if (j < bytes.size() && bytes[j] == 'm') applySgr(params, pen, bold);
      // Continues after the sequence's final byte; sequences other than colours are skipped
      // without taking a cell.
      i = j + 1;
    } else {
      // The lead byte gives the UTF-8 length, so a box character such as ╔ (E2 95 94) fills one
      // cell, not three.
      std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (column < 80) {
        TerminalCell cell = pen;
        // Bold brightens the copy, not the pen, so the plain colour returns once bold ends.
        if (bold && cell.foreground < 8) cell.foreground += 8;
        cell.glyph = bytes.substr(i, length);
        rows[row][column] = cell;
      }
      ++column;
      i += length;
    }
  }
  return rows;
}

// The row must be 1 to 25, as it is not checked before indexing. Every call captures the whole
// pane afresh.
std::string TmuxSession::rowText(int row) const {
  const auto rows = capture();
  std::string text;
  for (const TerminalCell& cell : rows[row - 1]) text += cell.glyph;
  return withoutTrailingBlanks(text);
}

// Each look at the screen is a tmux process: a few a second are enough.
constexpr auto kScreenLooks = std::chrono::milliseconds(50);

bool TmuxSession::waitForRow(int row, const std::string& text,
                             std::chrono::milliseconds deadline) const {
  return waitUntil([&] { return rowText(row) == text; }, deadline, kScreenLooks);
}

bool TmuxSession::waitForRowStart(int row, const std::string& start) const {
  return waitUntil([&] { return rowText(row).starts_with(start); }, kEventDeadline, kScreenLooks);
}

bool TmuxSession::waitForCursor(int column, int row) const {
  return waitUntil([&] { return cursor() == std::make_pair(column, row); }, kEventDeadline,
                   kScreenLooks);
}

std::pair<int, int> TmuxSession::cursor() const {
  std::istringstream in(tmux("display-message -p -t main '#{cursor_x} #{cursor_y}'"));
  // tmux counts from 0, hence the added 1. If no answer comes, both stay -1 and the result is {0,
  // 0}, which is no position on the screen.
  int x = -1, y = -1;
  in >> x >> y;
  return {x + 1, y + 1};
}

std::string TmuxSession::paneTty() const {
  std::string tty = tmux("display-message -p -t main '#{pane_tty}'");
  while (!tty.empty() && (tty.back() == '\n' || tty.back() == ' ')) tty.pop_back();
  return tty;
}

void TmuxSession::resize(int columns, int rows) const {
  tmux("resize-window -t main -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

std::size_t TmuxSession::unreadInput() const {
  // O_NOCTTY keeps the pane's terminal from becoming the test's controlling terminal. If the open
  // or the query fails, the count is 0.
  const int fd = ::open(paneTty().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  int waiting = 0;
  if (fd >= 0 && ::ioctl(fd, TIOCINQ, &waiting) != 0) waiting = 0;
  if (fd >= 0) ::close(fd);
  return static_cast<std::size_t>(waiting);
}

std::string waitForFile(const std::filesystem::path& path, std::chrono::milliseconds deadline) {
  std::string content;
  waitUntil(
      [&] {
        // Each look replaces the content, so what is returned is what the last look read.
        content = readFile(path);
        return !content.empty();
      },
      deadline);
  return content;
}

}  // namespace flbanner::testing
