#include "console/key_decoder.h"

#include <array>

#include "console/cp437.h"

namespace flbanner {
namespace {

struct Sequence {
  std::string_view bytes;
  std::uint8_t scanCode;
};

// Every escape sequence that stands for a key, from the terminals in common use.
constexpr std::array<Sequence, 42> kSequences = {{
    // xterm and most emulators, normal and application cursor mode
    {"\x1b[A", scan::kUp},
    {"\x1b[B", scan::kDown},
    {"\x1b[C", scan::kRight},
    {"\x1b[D", scan::kLeft},
    {"\x1b[H", scan::kHome},
    {"\x1b[F", scan::kEnd},
    {"\x1bOA", scan::kUp},
    {"\x1bOB", scan::kDown},
    {"\x1bOC", scan::kRight},
    {"\x1bOD", scan::kLeft},
    {"\x1bOH", scan::kHome},
    {"\x1bOF", scan::kEnd},
    {"\x1bOP", scan::kF1},
    {"\x1bOQ", scan::kF2},
    {"\x1bOR", scan::kF3},
    {"\x1bOS", scan::kF4},
    {"\x1b[15~", scan::kF5},
    {"\x1b[17~", scan::kF6},
    {"\x1b[18~", scan::kF7},
    {"\x1b[19~", scan::kF8},
    {"\x1b[20~", scan::kF9},
    {"\x1b[21~", scan::kF10},
    {"\x1b[23~", scan::kF11},
    {"\x1b[24~", scan::kF12},
    {"\x1b[2~", scan::kInsert},
    {"\x1b[3~", scan::kDelete},
    {"\x1b[5~", scan::kPageUp},
    {"\x1b[6~", scan::kPageDown},
    // VT220, rxvt, screen and tmux
    {"\x1b[1~", scan::kHome},
    {"\x1b[4~", scan::kEnd},
    {"\x1b[7~", scan::kHome},
    {"\x1b[8~", scan::kEnd},
    {"\x1b[11~", scan::kF1},
    {"\x1b[12~", scan::kF2},
    {"\x1b[13~", scan::kF3},
    {"\x1b[14~", scan::kF4},
    // the Linux console
    {"\x1b[[A", scan::kF1},
    {"\x1b[[B", scan::kF2},
    {"\x1b[[C", scan::kF3},
    {"\x1b[[D", scan::kF4},
    {"\x1b[[E", scan::kF5},
    // keypad Enter in application mode
    {"\x1bOM", 0},  // 0: Enter itself, which has a character code
}};

enum class Match { key, prefix, none };

Match matchSequence(std::string_view pending, Sequence& found) {
  bool prefix = false;
  for (const Sequence& s : kSequences) {
    if (pending.starts_with(s.bytes)) {
      found = s;
      return Match::key;
    }
    if (s.bytes.starts_with(pending)) prefix = true;
  }
  return prefix ? Match::prefix : Match::none;
}

// The length of a control sequence we have no key for (ESC [ or ESC O, parameters, a final
// byte), 0 when the bytes are not one, or npos while it may still be growing.
std::size_t unknownSequenceLength(std::string_view pending) {
  if (pending.size() < 2 || (pending[1] != '[' && pending[1] != 'O')) return 0;
  std::size_t i = 2;
  if (pending[1] == '[') {
    while (i < pending.size() && pending[i] >= 0x20 && pending[i] <= 0x3F) ++i;
  }
  if (i == pending.size()) return std::string_view::npos;
  const unsigned char final = static_cast<unsigned char>(pending[i]);
  return (final >= 0x40 && final <= 0x7E) ? i + 1 : 0;
}

// The PC's scan codes of the letter keys, A to Z: Alt with a letter gives 0 and this.
constexpr std::array<std::uint8_t, 26> kLetterScanCodes = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                           36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                           31, 20, 22, 47, 17, 45, 21, 44};

std::optional<std::uint8_t> altScanCode(char letter) {
  if (letter >= 'a' && letter <= 'z') return kLetterScanCodes[letter - 'a'];
  if (letter >= 'A' && letter <= 'Z') return kLetterScanCodes[letter - 'A'];
  return std::nullopt;
}

// OSC, DCS, SOS, PM and APC: strings a terminal sends (replies, reports) up to BEL or ST.
bool startsString(char second) {
  return second == ']' || second == 'P' || second == 'X' || second == '^' || second == '_';
}

// The length of the string through its terminator, or npos while it has none yet.
std::size_t stringLength(std::string_view pending) {
  for (std::size_t i = 2; i < pending.size(); ++i) {
    if (pending[i] == '\x07') return i + 1;
    if (pending[i] == '\x1b' && i + 1 < pending.size() && pending[i + 1] == '\\') return i + 2;
  }
  return std::string_view::npos;
}

constexpr std::string_view kMouseReport = "\x1b[M";  // and three bytes: button, column, row

std::size_t utf8Length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 0;
  if (lead >= 0xC2) return 2;
  return 0;
}

// What one step found at the front of the pending bytes: a key, a sequence that may still be
// growing, or bytes taken away with no key, after which the next step looks at what follows.
struct Step {
  enum class Kind { key, waitForMore, dropped };
  Kind kind;
  KeyPress key{};
};

constexpr Step kWaitForMore{Step::Kind::waitForMore};
constexpr Step kDropped{Step::Kind::dropped};

Step keyStep(KeyPress key) { return {Step::Kind::key, key}; }

Step plainByte(std::string& pending, unsigned char lead) {
  pending.erase(0, 1);
  if (lead == 0x7F) return keyStep({0x08, scan::kBackspace});
  // Ctrl-@ is a key without a character code on the PC: 0, then scan code 3.
  if (lead == 0x00) return keyStep({0, scan::kCtrlAt});
  return keyStep({lead, 0});
}

Step stringSequence(std::string& pending, bool flushPartial) {
  const std::size_t length = stringLength(pending);
  if (length != std::string_view::npos) {
    pending.erase(0, length);  // a terminal's string has no key meaning
    return kDropped;
  }
  if (!flushPartial) return kWaitForMore;
  // No terminator came in time: the ESC and its letter were Alt with the letter.
  const char second = pending[1];
  pending.erase(0, 2);
  if (const auto alt = altScanCode(second)) return keyStep({0, *alt});
  return kDropped;
}

Step mouseReport(std::string& pending, bool flushPartial) {
  if (pending.size() < kMouseReport.size() + 3) {
    if (!flushPartial) return kWaitForMore;
    pending.clear();
    return kDropped;
  }
  pending.erase(0, kMouseReport.size() + 3);
  return kDropped;
}

// CSI and SS3: a key of the table, a sequence with no key (dropped whole), or, once no more
// bytes came, ESC and what follows it on their own.
Step controlSequence(std::string& pending, bool flushPartial) {
  Sequence found{};
  const Match match = matchSequence(pending, found);
  if (match == Match::key) {
    pending.erase(0, found.bytes.size());
    if (found.scanCode == 0) return keyStep({0x0D, scan::kEnter});
    return keyStep({0, found.scanCode});
  }
  const std::size_t unknown = unknownSequenceLength(pending);
  if ((match == Match::prefix || unknown == std::string_view::npos) && !flushPartial) {
    return kWaitForMore;
  }
  if (unknown != 0 && unknown != std::string_view::npos) {
    pending.erase(0, unknown);
    return kDropped;
  }
  // ESC and a letter (also ESC O alone, once no more came): Alt with the letter.
  if (const auto alt = altScanCode(pending[1])) {
    pending.erase(0, 2);
    return keyStep({0, *alt});
  }
  pending.erase(0, 1);
  return keyStep({0x1B, scan::kEscape});
}

Step escapeIntroducer(std::string& pending, bool flushPartial) {
  if (pending.size() == 1) {
    if (!flushPartial) return kWaitForMore;  // the rest of a sequence may be on its way
    pending.erase(0, 1);
    return keyStep({0x1B, scan::kEscape});
  }
  if (startsString(pending[1])) return stringSequence(pending, flushPartial);
  if (pending.starts_with(kMouseReport)) return mouseReport(pending, flushPartial);
  return controlSequence(pending, flushPartial);
}

Step utf8Sequence(std::string& pending, unsigned char lead, bool flushPartial) {
  const std::size_t length = utf8Length(lead);
  if (length == 0) {
    pending.erase(0, 1);
    return kDropped;
  }
  if (pending.size() < length) {
    if (!flushPartial) return kWaitForMore;
    pending.erase(0, 1);
    return kDropped;
  }
  char32_t codePoint = lead & (0x7F >> length);
  bool valid = true;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(pending[i]);
    if ((next & 0xC0) != 0x80) valid = false;
    codePoint = (codePoint << 6) | (next & 0x3F);
  }
  pending.erase(0, valid ? length : 1);
  if (!valid) return kDropped;
  if (const auto byte = cp437::fromUnicode(codePoint); byte && *byte >= 0x20) {
    return keyStep({*byte, 0});
  }
  // A character with no code page 437 form is ignored, like a key without a character code.
  return kDropped;
}

Step decodeFront(std::string& pending, bool flushPartial) {
  const auto lead = static_cast<unsigned char>(pending[0]);
  if (lead == 0x1B) return escapeIntroducer(pending, flushPartial);
  if (lead < 0x80) return plainByte(pending, lead);
  return utf8Sequence(pending, lead, flushPartial);
}

}  // namespace

std::optional<KeyPress> KeyDecoder::next(bool flushPartial) {
  while (!pending_.empty()) {
    const Step step = decodeFront(pending_, flushPartial);
    if (step.kind == Step::Kind::waitForMore) return std::nullopt;
    if (step.kind == Step::Kind::key) return step.key;
  }
  return std::nullopt;
}

}  // namespace flbanner
