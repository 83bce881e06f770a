// The program's terminal on Windows: the console, drawn cell by cell with WriteConsoleOutputW
// from the screen model (a PC attribute is a console attribute already) and read with
// ReadConsoleInputW, whose key events carry the PC scan codes. Escape sequences are never
// used: a console that does not interpret them would show them as text. With no console (Task
// Scheduler without a desktop, a service, wine without a terminal) the program runs headless.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "console/cp437.h"
#include "console/terminal.h"
#include "platform/breaks.h"

namespace flbanner {
namespace {

// Set by the break handler's thread to end a wait at once.
HANDLE gWakeEvent = nullptr;

void wake() {
  if (gWakeEvent != nullptr) ::SetEvent(gWakeEvent);
}

void watchBreaks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  gWakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  platform::watchBreakSignals(wake);
}

// Sleeps up to `milliseconds`, waking early on a break.
void sleepUnlessBroken(int milliseconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!platform::breakRequested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          until - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return;
    if (gWakeEvent != nullptr) {
      ::WaitForSingleObject(gWakeEvent, static_cast<DWORD>(left));
    } else {
      ::Sleep(static_cast<DWORD>(left));
    }
  }
}

class HeadlessTerminal final : public Terminal {
 public:
  HeadlessTerminal() { watchBreaks(); }
  bool hasKeyboard() const override { return false; }
  std::string whyNoKeyboard() const override { return "no console is attached"; }
  void present(Screen& screen) override { screen.markPresented(); }
  void beep() override {}
  KeyWait waitForKey(KeyPress&, KeyWaitFor) override { return KeyWait::noKeyboard; }
  void sleep(int milliseconds) override { sleepUnlessBroken(milliseconds); }
  bool breakRequested() override { return platform::breakRequested(); }
  void restore() override {}
};

// The BIOS codes of the keys whose console scan code differs from them.
std::uint8_t biosScanCode(WORD virtualKey, WORD scanCode) {
  if (virtualKey == VK_F11) return 0x85;
  if (virtualKey == VK_F12) return 0x86;
  return static_cast<std::uint8_t>(scanCode);
}

bool isModifierOnly(WORD virtualKey) {
  switch (virtualKey) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
      return true;
    default:
      return false;
  }
}

// The PC's key for one key press of the console, if it has one.
bool keyOf(const KEY_EVENT_RECORD& event, KeyPress& key) {
  if (isModifierOnly(event.wVirtualKeyCode)) return false;
  const DWORD state = event.dwControlKeyState;
  const bool alt = (state & (LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED)) != 0;
  const bool ctrl = (state & (LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED)) != 0;
  const wchar_t unit = event.uChar.UnicodeChar;
  // Alt with a key (not AltGr, which is Ctrl and Alt): 0 and the key's scan code.
  if (alt && !ctrl) {
    key = {0, biosScanCode(event.wVirtualKeyCode, event.wVirtualScanCode)};
    return key.scanCode != 0;
  }
  if (unit == 0) {
    // Ctrl-@ (Ctrl-2 on most layouts) is 0 then 3, as on the PC.
    if (ctrl && event.wVirtualKeyCode == '2') {
      key = {0, 3};
      return true;
    }
    key = {0, biosScanCode(event.wVirtualKeyCode, event.wVirtualScanCode)};
    return key.scanCode != 0;
  }
  if (unit < 0x20 || unit == 0x7F) {
    key = {static_cast<std::uint8_t>(unit), 0};
    return true;
  }
  const std::optional<std::uint8_t> byte = cp437::fromUnicode(static_cast<char32_t>(unit));
  if (!byte) return false;
  key = {*byte, 0};
  return true;
}

class ConsoleTerminal final : public Terminal {
 public:
  ConsoleTerminal(HANDLE input, HANDLE output, DWORD inputMode)
      : input_(input), output_(output), foundInputMode_(inputMode) {
    // Ctrl-C stays the break (processed input); keys one at a time, no echo; sizes reported.
    ::SetConsoleMode(input_, ENABLE_PROCESSED_INPUT | ENABLE_WINDOW_INPUT);
    CONSOLE_SCREEN_BUFFER_INFO about{};
    if (::GetConsoleScreenBufferInfo(output_, &about) != 0) {
      origin_ = {about.srWindow.Left, about.srWindow.Top};
      measure(about);
    }
    ::GetConsoleCursorInfo(output_, &foundCursor_);
  }

  ~ConsoleTerminal() override {
    restore();
    ::CloseHandle(input_);
    ::CloseHandle(output_);
  }

  bool hasKeyboard() const override { return true; }

  void present(Screen& screen) override {
    if (restored_) return;
    lastScreen_ = &screen;
    const std::uint32_t rows = drawnAll_ ? screen.changedRows() : (1u << Screen::kRows) - 1;
    drawnAll_ = true;
    for (int row = 1; row <= std::min<int>(Screen::kRows, visibleRows_); ++row) {
      if ((rows & (1u << (row - 1))) != 0) drawRow(screen, row);
    }
    screen.markPresented();
    placeCursor(screen.cursorColumn(), screen.cursorRow());
  }

  void beep() override {
    if (!restored_) ::MessageBeep(MB_OK);
  }

  KeyWait waitForKey(KeyPress& key, KeyWaitFor) override {
    for (;;) {
      if (platform::breakRequested()) return KeyWait::interrupted;
      if (!pending_.empty()) {
        key = pending_.front();
        pending_.pop_front();
        return KeyWait::pressed;
      }
      const HANDLE sources[2] = {input_, gWakeEvent};
      const DWORD ready =
          ::WaitForMultipleObjects(gWakeEvent != nullptr ? 2 : 1, sources, FALSE, INFINITE);
      if (ready == WAIT_OBJECT_0 + 1) continue;
      if (ready != WAIT_OBJECT_0 || !readEvents()) {
        // The console went away: a hang-up.
        platform::requestBreak();
        return KeyWait::interrupted;
      }
    }
  }

  void sleep(int milliseconds) override { sleepUnlessBroken(milliseconds); }

  bool breakRequested() override { return platform::breakRequested(); }

  // The console's input mode as found, and the cursor at column 1 of the row below the last
  // row the program drew on, so that the prompt goes on below the last screen.
  void restore() override {
    if (restored_) return;
    restored_ = true;
    ::SetConsoleMode(input_, foundInputMode_);
    ::SetConsoleCursorInfo(output_, &foundCursor_);
    if (lastScreen_ == nullptr) return;
    int lastDrawnRow = 0;
    for (int row = 1; row <= Screen::kRows; ++row) {
      for (int column = 1; column <= Screen::kColumns; ++column) {
        const std::uint8_t c = lastScreen_->cell(column, row).character;
        if (c != ' ' && c != 0 && c != 0xFF) lastDrawnRow = row;
      }
    }
    placeCursor(1, std::min(lastDrawnRow + 1, std::min<int>(Screen::kRows, visibleRows_)));
  }

 private:
  void measure(const CONSOLE_SCREEN_BUFFER_INFO& about) {
    visibleColumns_ = std::max(0, about.dwSize.X - origin_.X);
    visibleRows_ = std::max(0, about.dwSize.Y - origin_.Y);
  }

  void drawRow(const Screen& screen, int row) {
    const int columns = std::min<int>(Screen::kColumns, visibleColumns_);
    if (columns <= 0) return;
    std::vector<CHAR_INFO> cells(static_cast<std::size_t>(columns));
    for (int column = 1; column <= columns; ++column) {
      const Cell& cell = screen.cell(column, row);
      CHAR_INFO& out = cells[static_cast<std::size_t>(column - 1)];
      out.Char.UnicodeChar = static_cast<WCHAR>(cp437::toUnicode(cell.character));
      // The PC's attribute bits are the console's; blink has no counterpart and is dropped.
      out.Attributes = static_cast<WORD>(cell.attribute & 0x7F);
    }
    const SHORT y = static_cast<SHORT>(origin_.Y + row - 1);
    SMALL_RECT area{origin_.X, y, static_cast<SHORT>(origin_.X + columns - 1), y};
    ::WriteConsoleOutputW(output_, cells.data(), COORD{static_cast<SHORT>(columns), 1}, COORD{0, 0},
                          &area);
  }

  void placeCursor(int column, int row) {
    ::SetConsoleCursorPosition(output_, COORD{static_cast<SHORT>(origin_.X + column - 1),
                                              static_cast<SHORT>(origin_.Y + row - 1)});
  }

  // Takes what the console has waiting; false when it cannot be read.
  bool readEvents() {
    INPUT_RECORD events[32];
    DWORD got = 0;
    if (::ReadConsoleInputW(input_, events, 32, &got) == 0) return false;
    for (DWORD i = 0; i < got; ++i) {
      const INPUT_RECORD& event = events[i];
      if (event.EventType == WINDOW_BUFFER_SIZE_EVENT) {
        redrawAll();
      } else if (event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown) {
        KeyPress key;
        if (!keyOf(event.Event.KeyEvent, key)) continue;
        for (WORD n = 0; n < std::max<WORD>(1, event.Event.KeyEvent.wRepeatCount); ++n) {
          pending_.push_back(key);
        }
      }
    }
    return true;
  }

  void redrawAll() {
    CONSOLE_SCREEN_BUFFER_INFO about{};
    if (::GetConsoleScreenBufferInfo(output_, &about) != 0) measure(about);
    if (lastScreen_ == nullptr) return;
    drawnAll_ = false;
    present(*lastScreen_);
  }

  HANDLE input_;
  HANDLE output_;
  DWORD foundInputMode_;
  CONSOLE_CURSOR_INFO foundCursor_{};
  COORD origin_{0, 0};
  int visibleColumns_ = Screen::kColumns, visibleRows_ = Screen::kRows;
  std::deque<KeyPress> pending_;
  Screen* lastScreen_ = nullptr;
  bool drawnAll_ = false;
  bool restored_ = false;
};

HANDLE openConsole(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::unique_ptr<Terminal> openHeadlessTerminal() { return std::make_unique<HeadlessTerminal>(); }

// The console of the process, whatever standard input and output are redirected to; headless
// when there is none.
std::unique_ptr<Terminal> openProgramTerminal(TerminalUse) {
  watchBreaks();
  const HANDLE input = openConsole(L"CONIN$");
  const HANDLE output = openConsole(L"CONOUT$");
  DWORD inputMode = 0;
  CONSOLE_SCREEN_BUFFER_INFO about{};
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE ||
      ::GetConsoleMode(input, &inputMode) == 0 ||
      ::GetConsoleScreenBufferInfo(output, &about) == 0) {
    if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) ::CloseHandle(output);
    return openHeadlessTerminal();
  }
  return std::make_unique<ConsoleTerminal>(input, output, inputMode);
}

}  // namespace flbanner
