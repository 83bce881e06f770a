/*
 * Pins down the byte-level behaviour of the text type and of the helpers that build, split and
 * convert it. The cases sit at the edges: the 255-byte cap, the ends of the a to z range, the
 * widest negative integer and words that are not there.
 */
#include "dos/text.h"

#include <gtest/gtest.h>

#include "driver/program.h"

namespace flbanner {
namespace {

TEST(Text, JoiningKeepsTheFirst255Bytes) {
  // The a's fill indexes 0 to 199, so only 55 of the 100 b's fit and index 254 is the last byte
  // kept.
  Text joined = Text(std::string(200, 'a')) + std::string(100, 'b');
  EXPECT_EQ(joined.length(), 255u);
  EXPECT_EQ(joined[199], 'a');
  EXPECT_EQ(joined[254], 'b');
  EXPECT_EQ(Text(std::string(300, 'x')).length(), 255u);
}

TEST(Text, EqualityIsByLengthAndBytes) {
  EXPECT_EQ(Text("Y"), Text("Y"));
  EXPECT_NE(Text("Y"), Text("y"));
  EXPECT_NE(Text("Y"), Text("Y "));
}

TEST(Text, FormatIntegerGivesASignAndDigitsWithoutLeadingZeros) {
  // INT64_MIN has no positive counterpart in 64 bits, so negating it before taking digits would
  // overflow.
  const std::pair<std::int64_t, const char*> cases[] = {{0, "0"},
                                                        {7, "7"},
                                                        {-1, "-1"},
                                                        {32767, "32767"},
                                                        {-32768, "-32768"},
                                                        {39997, "39997"},
                                                        {INT64_MIN, "-9223372036854775808"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(formatInteger(value), Text(text)) << value;
}

TEST(Text, UpperCaseChangesOnlyAToZ) {
  EXPECT_EQ(upperCase('a'), 'A');
  EXPECT_EQ(upperCase('z'), 'Z');
  EXPECT_EQ(upperCase('Y'), 'Y');
  // '{' is the byte right after 'z', so it catches a range check that runs one too far.
  EXPECT_EQ(upperCase('{'), '{');
  EXPECT_EQ(upperCase(0x82), 0x82);  // e acute stays as it is
}

TEST(CommandLine, WordsSplitAtBytesUpTo0x20) {
  struct Case {
    const char* tail;
    int count;
    const char* first;
    const char* second;
  };
  // Quotes do not group words; they stay in the word as ordinary bytes. The octal escape stops
  // after three digits, so the b stays a separate character.
  const Case cases[] = {
      {"", 0, "", ""},
      {"  XQJ\tmore", 2, "XQJ", "more"},
      {"\"XQJ\"", 1, "\"XQJ\"", ""},
      {"a\001b", 2, "a", "b"},
      {"XQJ", 1, "XQJ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    EXPECT_EQ(commandWordCount(c.tail), c.count);
    EXPECT_EQ(commandWord(c.tail, 1), Text(c.first));
    EXPECT_EQ(commandWord(c.tail, 2), Text(c.second));
    // No case has more than two words, so this asks past the end and must get empty text.
    EXPECT_EQ(commandWord(c.tail, 3), Text(""));
  }
}

TEST(CommandLine, ArgumentsJoinIntoTheTail) {
  const char* argv[] = {"flbanner", "XQJ", "two words"};
  // The program name is skipped, and the argument holding a space gets no quotes, so its boundary
  // is lost in the tail.
  EXPECT_EQ(commandTailFromArguments(3, argv), "XQJ two words");
  EXPECT_EQ(commandTailFromArguments(1, argv), "");
}

}  // namespace
}  // namespace flbanner
