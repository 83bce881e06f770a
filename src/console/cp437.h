// Code page 437: the glyph of every byte, as Unicode and as a plain ASCII look-alike, and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace flbanner::cp437 {

// The Unicode code point shown for a byte; 0x00 shows as a blank, 0x01 to 0x1F and 0x7F as the
// PC's symbols (smiley, arrows, house and so on).
char32_t toUnicode(std::uint8_t byte);

// A printable ASCII character (0x20 to 0x7E) that looks like the glyph, for terminals that
// cannot show UTF-8.
char toAscii(std::uint8_t byte);

// The byte whose glyph is this code point, if there is one.
std::optional<std::uint8_t> fromUnicode(char32_t codePoint);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace flbanner::cp437
