// Turns the bytes a terminal sends for keys into PC keys: UTF-8 characters into code page 437,
// the escape sequences of xterm, VT220, rxvt and the Linux console into scan codes, and ESC
// with a letter into Alt with the letter (0 and the letter's scan code, as on the PC). Every
// other complete sequence a terminal may send is dropped whole: CSI with any parameters, SS3,
// OSC, DCS, SOS, PM and APC strings up to BEL or ST, and X10 mouse reports (ESC [ M and three
// bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "console/terminal.h"

namespace flbanner {

namespace scan {
inline constexpr std::uint8_t kEscape = 1, kCtrlAt = 3, kBackspace = 14, kEnter = 28;
inline constexpr std::uint8_t kF1 = 59, kF2 = 60, kF3 = 61, kF4 = 62, kF5 = 63, kF6 = 64, kF7 = 65,
                              kF8 = 66, kF9 = 67, kF10 = 68, kF11 = 133, kF12 = 134;
inline constexpr std::uint8_t kHome = 71, kUp = 72, kPageUp = 73, kLeft = 75, kRight = 77,
                              kEnd = 79, kDown = 80, kPageDown = 81, kInsert = 82, kDelete = 83;
}  // namespace scan

class KeyDecoder {
 public:
  void feed(std::string_view bytes) { pending_ += bytes; }

  // The next whole key, if the bytes so far hold one. A sequence that may still be growing waits
  // for more bytes, unless `flushPartial` says none came in time: then its bytes stand for
  // themselves (a lone ESC is the Esc key). Bytes that form no key are dropped.
  std::optional<KeyPress> next(bool flushPartial = false);

  bool holdsPartial() const { return !pending_.empty(); }

 private:
  std::string pending_;
};

}  // namespace flbanner
