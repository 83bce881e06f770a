/*
 * Raw terminal bytes are fed to a decoder and the PC key presses it yields are compared with a
 * table. Bytes go in with feed and keys come out of next, one at a time, until it has none to
 * give. Since a sequence may arrive in pieces, next holds back an unfinished one, and next(true)
 * says that no more is coming and settles it. The last test checks the code page 437 table that
 * turns characters into bytes and back.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/cp437.h"

namespace flbanner {
namespace {

// Takes the complete keys first, then asks again with the timeout passed to settle what is left.
// "\x1bO" gives nothing in the first loop, as an arrow or function key could still follow, and
// Alt-O in the second.
std::vector<KeyPress> decode(std::string_view bytes, bool timeout = true) {
  KeyDecoder decoder;
  decoder.feed(bytes);
  std::vector<KeyPress> keys;
  while (auto key = decoder.next()) keys.push_back(*key);
  if (timeout) {
    while (auto key = decoder.next(true)) keys.push_back(*key);
  }
  return keys;
}

// A character with no scan code; ext is the reverse, a scan code with character 0. Keys that carry
// both are written out in the table.
KeyPress ch(std::uint8_t c) { return {c, 0}; }
KeyPress ext(std::uint8_t s) { return {0, s}; }

TEST(KeyDecoder, BytesOfTheCommonTerminalsBecomePcKeysOrAreDropped) {
  struct Case {
    std::string bytes;
    std::vector<KeyPress> keys;
  };
  // A literal is split, as in "\x1b" "A", where the next character is a hex digit that the escape
  // would otherwise swallow. The zero byte is built with a count because a plain literal would end
  // at it. An empty key list means the whole sequence vanishes, with no tail left over as typed
  // characters.
  const Case cases[] = {
      {"a", {ch('a')}},
      {"\r", {ch('\r')}},
      {"\x7f", {{8, scan::kBackspace}}},
      {"\x08", {ch(8)}},
      {std::string(1, '\0'), {ext(3)}},  // Ctrl-@ has no character code
      {"\x1b", {{0x1b, scan::kEscape}}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {ext(72), ext(80), ext(77), ext(75)}},
      {"\x1bOA\x1bOH\x1bOF", {ext(72), ext(71), ext(79)}},
      {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
       {ext(71), ext(79), ext(71), ext(79), ext(71), ext(79)}},
      {"\x1bOP\x1bOQ\x1bOR\x1bOS", {ext(59), ext(60), ext(61), ext(62)}},
      {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~", {ext(59), ext(60), ext(61), ext(62), ext(63)}},
      {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {ext(64), ext(65), ext(66), ext(67), ext(68)}},
      {"\x1b[23~\x1b[24~", {ext(133), ext(134)}},
      {"\x1b[[A\x1b[[E", {ext(59), ext(63)}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {ext(82), ext(83), ext(73), ext(81)}},
      {"\x1b[1;5A", {}},  // a modified key we have no PC code for is dropped whole
      {"\x1b[200~x", {ch('x')}},
      {"\x1bx\x1b"
       "A\x1bz",
       {ext(45), ext(30), ext(44)}},  // Alt with a letter
      {"\x1b\x1b", {{0x1b, scan::kEscape}, {0x1b, scan::kEscape}}},
      {"\x1b"
       "1",
       {{0x1b, scan::kEscape}, ch('1')}},
      {"\x1bO", {ext(24)}},                 // ESC O alone, once nothing follows: Alt-O
      {"\x1bP", {ext(25)}},                 // ESC P alone: Alt-P, not a string
      {"a\x1b[M !!b", {ch('a'), ch('b')}},  // an X10 mouse report
      {"a\x1b]11;rgb:0000/0000/0000\x07"
       "b",
       {ch('a'), ch('b')}},                                        // an OSC reply, BEL
      {"a\x1b]11;rgb:ffff/ffff/ffff\x1b\\b", {ch('a'), ch('b')}},  // ... and ST
      {"a\x1bP"
       "1$r0m\x1b\\b",
       {ch('a'), ch('b')}},                         // a DCS reply
      {"\x1b[?1;2c\x1b[12;40R\x1b[>0;276;0c", {}},  // device attributes, cursor report
      {"\xC3\xA9", {ch(0x82)}},                     // é
      {"\xE2\x95\x94", {ch(0xC9)}},                 // ╔
      {"\342\202\254a", {ch('a')}},                 // € has no code page 437 form
      {"\377b", {ch('b')}},                         // not UTF-8
      {"\xE2\x98\xBA", {}},                         // ☺ is byte 1, a control key
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << "bytes " << c.bytes;
}

// The pieces add up to "\x1b[15~", which is F5, scan code 63. Neither "\x1b[" nor "\x1b[1" may
// come out early as Esc or Alt keys. The same holds for the two bytes of é.
TEST(KeyDecoder, ASplitSequenceWaitsForTheRest) {
  KeyDecoder decoder;
  decoder.feed("\x1b[");
  EXPECT_FALSE(decoder.next().has_value());
  decoder.feed("1");
  EXPECT_FALSE(decoder.next().has_value());
  decoder.feed("5~");
  EXPECT_EQ(decoder.next(), ext(63));
  decoder.feed("\xC3");
  EXPECT_FALSE(decoder.next().has_value());
  decoder.feed("\xA9");
  EXPECT_EQ(decoder.next(), ch(0x82));
  EXPECT_FALSE(decoder.holdsPartial());
}

TEST(KeyDecoder, ALoneEscIsEscOnceTheTimeoutPasses) {
  KeyDecoder decoder;
  decoder.feed("\x1b");
  // Esc may be the start of a longer sequence, so it stays held until the caller reports the
  // timeout.
  EXPECT_FALSE(decoder.next().has_value());
  EXPECT_TRUE(decoder.holdsPartial());
  EXPECT_EQ(decoder.next(true), (KeyPress{0x1b, scan::kEscape}));
}

TEST(Cp437, EveryByteRoundTripsThroughItsGlyph) {
  for (int b = 1; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    EXPECT_EQ(cp437::fromUnicode(cp437::toUnicode(byte)), byte) << b;
    // The ASCII forms cannot round trip, as 255 bytes share 95 printable characters; it is enough
    // that none is a control.
    const char plain = cp437::toAscii(byte);
    EXPECT_TRUE(plain >= 0x20 && plain < 0x7F) << b;
  }
  // Fixed points, because a table with two glyphs swapped would still round trip. Byte 0x1B has a
  // glyph of its own, a left arrow.
  EXPECT_EQ(cp437::toUnicode(0xDC), U'\u2584');
  EXPECT_EQ(cp437::toUnicode(0x1B), U'\u2190');
}

}  // namespace
}  // namespace flbanner
