// The typed-line editor with any keys: lines stay within 126 characters and the cursor on the
// screen.
#include <cstdlib>

#include "console/console.h"
#include "dos/program_end.h"
#include "memory_channel.h"

using namespace flbanner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool hooked = (setProgramEndHook(fuzzing::throwProgramEnded), true);
  (void)hooked;
  fuzzing::FuzzTerminal terminal(data, size);
  Console console(terminal);
  if (size > 0 && data[0] % 2) console.setWindow(1 + data[0] % 5, 3, 70, 12);
  try {
    for (;;) {
      const std::string line = console.readKeyboardLine();
      if (line.size() > Console::kMaxTypedLine + 2 || line.size() < 2 ||
          line.substr(line.size() - 2) != "\r\n") {
        std::abort();
      }
      const Screen& screen = console.screen();
      if (screen.cursorColumn() < screen.windowLeft() ||
          screen.cursorColumn() > screen.windowRight() || screen.cursorRow() < screen.windowTop() ||
          screen.cursorRow() > screen.windowBottom()) {
        std::abort();
      }
    }
  } catch (const fuzzing::ProgramEnded& ended) {
    if (ended.status != 1) std::abort();  // the keys ran out: no keyboard
  }
  return 0;
}
