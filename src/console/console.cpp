/*
 * Keeps a screen model that drawing calls change at once, and sends it to the terminal at most
 * once a frame unless something forces a flush. Keys come from the terminal one at a time, either
 * singly or gathered into an edited, echoed line that the standard input channel hands out. A
 * pending break is looked for before text is drawn and around key waits and pauses, and ends the
 * program. Shutting down shows what is left and restores the terminal once; the shutDown_ flag
 * makes later calls harmless.
 */
#include "console/console.h"

#include <cstdio>
#include <string>

#include "dos/io_failure.h"
#include "dos/program_end.h"
#include "dos/standard_channels.h"

namespace flbanner {
namespace {

constexpr std::uint8_t kBackspace = 0x08;
constexpr std::uint8_t kCtrlA = 0x01;
constexpr std::uint8_t kCtrlD = 0x04;
constexpr std::uint8_t kCtrlF = 0x06;
constexpr std::uint8_t kCtrlS = 0x13;
constexpr std::uint8_t kEscape = 0x1B;
constexpr std::uint8_t kEnter = 0x0D;

constexpr auto kFrame = std::chrono::milliseconds(15);

// Never returns, so the key wait's switch needs no result for a missing keyboard.
[[noreturn]] void endForLackOfKeyboard(std::string_view purpose, const std::string& why) {
  std::string line = "flbanner: no keyboard: ";
  line += purpose;
  line += " needs a key to be pressed, and " + why + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  endProgram(1);
}

}  // namespace

Console::Console(Terminal& terminal) : terminal_(terminal) {}

// The handlers go first, so that no break or file step calls into a console being destroyed. The
// last shutdown() covers a console whose channels were never bound, and does nothing if closing
// the output already did the work.
Console::~Console() {
  platform::setBreakHandler(nullptr);
  platform::setBetweenBlocksHandler(nullptr);
  forgetStandardChannels(standardInput_, standardOutput_);
  for (TextFile* channel : {&standardInput_, &standardOutput_}) {
    if (channel->isOpen()) channel->close();
  }
  shutdown();
}

void Console::bindStandardChannels() {
  platform::setBreakHandler(this);
  platform::setBetweenBlocksHandler(this);
  standardInput_.assignDevice(input_, "keyboard");
  standardInput_.openRead();
  standardOutput_.assignDevice(output_, "screen");
  standardOutput_.openWrite();
  useStandardChannels(standardInput_, standardOutput_);
}

// Output within a frame of the last update waits for the next one, or for a flush.
void Console::show() {
  // With a flush at 0 ms, writes at 5 and 10 ms stay in the screen model and one at 15 ms takes
  // them all out together.
  if (std::chrono::steady_clock::now() - lastShown_ >= kFrame) flush();
}

void Console::flush() {
  lastShown_ = std::chrono::steady_clock::now();
  terminal_.present(screen_);
}

void Console::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  flush();
  terminal_.restore();
}

// A break is acted on at the next key read or output: "^C" and a line end, then status 255.
void Console::actOnBreak() {
  if (shutDown_ || !terminal_.breakRequested()) return;
  // Put straight on the screen: write() begins with actOnBreak() and would come back here before
  // shutDown_ is set.
  for (std::uint8_t c : {'^', 'C', '\r', '\n'}) screen_.put(c);
  shutdown();
  endProgram(255);
}

void Console::betweenBlocks() {
  // Once the terminal is restored, nothing more may be drawn on it.
  if (!shutDown_) terminal_.catchUp(screen_);
}

void Console::clearScreen() {
  actOnBreak();
  screen_.clearScreen();
  show();
}

void Console::setForeground(std::uint8_t colour) { screen_.setForeground(colour); }

void Console::setBackground(std::uint8_t colour) { screen_.setBackground(colour); }

void Console::moveCursor(int column, int row) {
  screen_.moveCursor(column, row);
  show();
}

void Console::clearToEndOfLine() {
  actOnBreak();
  screen_.clearToEndOfLine();
  show();
}

void Console::setWindow(int left, int top, int right, int bottom) {
  screen_.setWindow(left, top, right, bottom);
  show();
}

void Console::write(const std::uint8_t* bytes, std::size_t count) {
  actOnBreak();
  for (std::size_t i = 0; i < count; ++i) {
    if (screen_.put(bytes[i])) {
      // The text before the bell must be visible when it sounds.
      flush();
      terminal_.beep();
    }
  }
  show();
}

void Console::write(std::string_view bytes) {
  write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void Console::requireKeyboard(std::string_view purpose) {
  if (!terminal_.hasKeyboard()) endForLackOfKeyboard(purpose, terminal_.whyNoKeyboard());
}

KeyPress Console::waitForKey(std::string_view purpose, KeyWaitFor what) {
  flush();
  for (;;) {
    actOnBreak();
    KeyPress key;
    switch (terminal_.waitForKey(key, what)) {
      case KeyWait::pressed:
        return key;
      case KeyWait::interrupted:
        // Round again without a key, so that a break that ended the wait is acted on.
        break;
      case KeyWait::noKeyboard:
        endForLackOfKeyboard(purpose, terminal_.whyNoKeyboard());
    }
  }
}

// A key without a character takes two calls: Alt-A gives 0, then 30 from pendingScanCode_ without
// waiting.
std::uint8_t Console::getKey() {
  if (pendingScanCode_) {
    actOnBreak();
    const std::uint8_t scan = *pendingScanCode_;
    pendingScanCode_.reset();
    return scan;
  }
  const KeyPress key = waitForKey("the key wait", KeyWaitFor::aKey);
  if (key.character == 0) pendingScanCode_ = key.scanCode;
  return key.character;
}

void Console::pause(std::uint16_t milliseconds) {
  actOnBreak();
  flush();
  terminal_.sleep(milliseconds);
  // Catches a break made during the sleep.
  actOnBreak();
}

void Console::echo(std::uint8_t byte) { screen_.put(byte); }

std::string Console::readKeyboardLine() {
  // A typed line never gives a scan code: one left over from a key wait (F1 at the review)
  // must not answer the next key wait (the completion's) in its place.
  pendingScanCode_.reset();
  std::string line;
  const auto append = [&](std::uint8_t c) {
    // At the limit a key is neither stored nor echoed, so screen and line agree; with CR LF a line
    // is at most 128 bytes.
    if (line.size() >= kMaxTypedLine) return;
    line.push_back(static_cast<char>(c));
    echo(c);
  };
  const auto eraseLast = [&] {
    if (line.empty()) return;
    line.pop_back();
    if (screen_.cursorColumn() == screen_.windowLeft() &&
        screen_.cursorRow() > screen_.windowTop()) {
      // The character erased ended the row above (the answer wrapped), where the screen's BS
      // cannot go: blank it there and stand on it, so that the screen keeps showing the answer.
      const int lastColumn = screen_.windowRight() - screen_.windowLeft() + 1;
      // Counted from 1 within the window: with its top at 5 and the cursor on row 8, this gives 3,
      // which is screen row 7.
      const int rowAbove = screen_.cursorRow() - screen_.windowTop();
      screen_.moveCursor(lastColumn, rowAbove);
      echo(' ');
      // Drawing the blank moved the cursor on, so it is put back.
      screen_.moveCursor(lastColumn, rowAbove);
      return;
    }
    for (std::uint8_t c : {kBackspace, std::uint8_t{' '}, kBackspace}) echo(c);
  };
  for (;;) {
    const KeyPress key = waitForKey("a typed answer", KeyWaitFor::aTypedLine);
    switch (key.character) {
      case 0:
        break;  // keys without a character code are ignored
      case kBackspace:
      case kCtrlS:
        eraseLast();
        break;
      case kEscape:
      case kCtrlA:
        while (!line.empty()) eraseLast();
        break;
      case kCtrlD:
        // Copies the character at the same position: after "abcd", typing "xy" and Ctrl-D gives
        // "xyc", and Ctrl-F "xycd".
        if (line.size() < previousLine_.size()) append(previousLine_[line.size()]);
        break;
      case kCtrlF:
        while (line.size() < previousLine_.size() && line.size() < kMaxTypedLine) {
          append(previousLine_[line.size()]);
        }
        break;
      case kEnter:
        echo('\r');
        echo('\n');
        flush();
        // Kept without CR LF, so that recall never brings back a line end; an empty answer
        // replaces it too.
        previousLine_ = line;
        return line + "\r\n";
      default:
        if (key.character >= 0x20) append(key.character);
        break;
    }
    show();
  }
}

int Console::OutputChannel::read(std::uint8_t*, std::size_t, std::size_t& got) {
  got = 0;
  return failure::kNotOpenForInput;
}

int Console::OutputChannel::write(const std::uint8_t* bytes, std::size_t count) {
  console_.write(bytes, count);
  return 0;
}

void Console::OutputChannel::close() { console_.shutdown(); }

int Console::InputChannel::read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
  // A new line is typed only when the last is used up. With room for 5, an 8-byte line goes out as
  // 5, then 3.
  if (pending_.empty()) pending_ = console_.readKeyboardLine();
  got = std::min(capacity, pending_.size());
  pending_.copy(reinterpret_cast<char*>(buffer), got);
  pending_.erase(0, got);
  return 0;
}

int Console::InputChannel::write(const std::uint8_t*, std::size_t) {
  return failure::kNotOpenForOutput;
}

}  // namespace flbanner
