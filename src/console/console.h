// The CRT-style console the program draws on: the screen model, the keyboard with DOS line
// editing, Ctrl-Break, and the two text channels bound to the program's standard input and
// output.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "console/terminal.h"
#include "dos/text_file.h"
#include "platform/between_blocks.h"
#include "platform/breaks.h"

namespace flbanner {

// A break that cuts a blocking file wait short is handed to the console (platform/breaks.h);
// so is each step of a long file job, where a continue or a resize is answered
// (platform/between_blocks.h).
class Console final : private platform::BreakHandler, private platform::BetweenBlocksHandler {
 public:
  static constexpr std::size_t kMaxTypedLine = 126;

  explicit Console(Terminal& terminal);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  const Screen& screen() const { return screen_; }

  // Binds the standard input and output to this console's keyboard and screen and opens them;
  // they stay open to the end. Closing the output (as the program's ways out do) shows what is
  // pending and restores the terminal.
  void bindStandardChannels();
  TextFile& standardInput() { return standardInput_; }
  TextFile& standardOutput() { return standardOutput_; }

  void clearScreen();
  void setForeground(std::uint8_t colour);
  void setBackground(std::uint8_t colour);
  void moveCursor(int column, int row);
  void clearToEndOfLine();
  void setWindow(int left, int top, int right, int bottom);

  // Standard output: bytes drawn at the cursor.
  //
  // What is drawn goes to the terminal at the first write at least a frame (15 ms) after the
  // last update, and always before the console waits for a key, pauses, sounds the bell or
  // shuts down, and at flush: a burst of output goes out as one update of the cells it
  // changed, not as every state in between. Output followed by silence waits for the next of
  // these, so a screen that must be seen while the program works (the progress screen)
  // flushes.
  void write(const std::uint8_t* bytes, std::size_t count);
  void write(std::string_view bytes);

  // One key, not echoed: its character code, or 0 and then, at the next call, its scan code.
  std::uint8_t getKey();
  void pause(std::uint16_t milliseconds);
  // One typed line, edited DOS-style and echoed, followed by CR LF.
  std::string readKeyboardLine();

  // Whether keys can be read at all (a terminal is there).
  bool hasKeyboard() const { return terminal_.hasKeyboard(); }
  // With no keyboard, ends the program with status 1 and a line on standard error saying what
  // needed one. Nothing is read.
  void requireKeyboard(std::string_view purpose);

  // Shows what is drawn now; for callers about to do a long job with no output.
  void flush();

  // Shows what is pending and leaves the terminal as it was found.
  void shutdown();

 private:
  class OutputChannel : public TextChannel {
   public:
    explicit OutputChannel(Console& console) : console_(console) {}
    int read(std::uint8_t*, std::size_t, std::size_t& got) override;
    int write(const std::uint8_t* bytes, std::size_t count) override;
    void close() override;

   private:
    Console& console_;
  };
  class InputChannel : public TextChannel {
   public:
    explicit InputChannel(Console& console) : console_(console) {}
    int read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) override;
    int write(const std::uint8_t*, std::size_t) override;

   private:
    Console& console_;
    std::string pending_;
  };

  // A pending break ends the program: "^C" and a line end, the terminal put back, status 255.
  void actOnBreak() override;
  void betweenBlocks() override;
  void show();  // an update when a frame has passed since the last

  KeyPress waitForKey(std::string_view purpose, KeyWaitFor what);
  void echo(std::uint8_t byte);

  Terminal& terminal_;
  Screen screen_;
  OutputChannel output_{*this};
  InputChannel input_{*this};
  TextFile standardInput_{256};
  TextFile standardOutput_{256};
  std::optional<std::uint8_t> pendingScanCode_;
  std::string previousLine_;
  bool shutDown_ = false;
  std::chrono::steady_clock::time_point lastShown_{};
};

}  // namespace flbanner
