// The program in a real terminal: a detached tmux session of 80x25, keys sent with send-keys,
// the screen read back with capture-pane -e and parsed into cells with their colours.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace flbanner::testing {

struct TerminalCell {
  std::string glyph = " ";        // UTF-8
  int foreground = 7;             // 0-15 in PC order (blue 1, red 4); 8-15 bright
  int background = 0;             // 0-7 in PC order
  bool defaultForeground = true;  // the terminal's own, not an explicit colour
  bool defaultBackground = true;
};

class TmuxSession {
 public:
  static bool available();

  // Runs `shellCommand` in a new session of this size (80x25 unless told); the pane, and what
  // the command left on it, stay after the command ends.
  explicit TmuxSession(const std::string& shellCommand, int columns = 80, int rows = 25);
  ~TmuxSession();

  void sendKeys(const std::vector<std::string>& keys) const;  // tmux key names or literal text
  void sendLiteral(const std::string& text) const;
  // Bytes exactly as given, as a terminal would send them (replies, mouse reports).
  void sendBytes(const std::string& bytes) const;

  // Captures the pane now.
  std::vector<std::vector<TerminalCell>> capture() const;
  std::string rowText(int row) const;  // 1-based, trailing blanks removed
  // Waits until `row` holds `text` (or starts with `start`, or the cursor stands there): what
  // the program wrote is on the screen once tmux has read it, and that may come after the
  // program has ended. False after the deadline.
  bool waitForRow(int row, const std::string& text,
                  std::chrono::milliseconds deadline = kEventDeadline) const;
  bool waitForRowStart(int row, const std::string& start) const;
  bool waitForCursor(int column, int row) const;
  std::pair<int, int> cursor() const;  // 1-based column, row
  // The pane's terminal device, to change it from outside as another program would.
  std::string paneTty() const;
  // The pane's own colours, as a terminal's theme sets them (tmux's style: "fg=black,bg=white").
  void setOwnColours(const std::string& style) const;
  // Changes the window's size, as a user dragging the terminal's edge would.
  void resize(int columns, int rows) const;
  // How many bytes sent to the pane wait in its terminal, not yet read by the program.
  std::size_t unreadInput() const;

 private:
  std::string tmux(const std::string& arguments) const;
  std::string socket_;
};

// Waits until the file exists and is not empty; returns its content (empty after the deadline).
std::string waitForFile(const std::filesystem::path& path,
                        std::chrono::milliseconds deadline = kEventDeadline);

}  // namespace flbanner::testing
