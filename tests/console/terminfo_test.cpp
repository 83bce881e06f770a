// Compiled terminfo entries made here byte by byte, in both formats, and found where ncurses
// would look for them.
#include "console/terminfo.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace flbanner {
namespace {

// An entry named `names` with three booleans and these numbers (`colors` is the 14th), in
// the legacy format (16-bit numbers) or the extended one (32-bit).
std::string compiledEntry(const std::string& names, const std::vector<int>& numbers,
                          bool extended) {
  std::string bytes;
  const auto put = [&](std::int64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  put(extended ? 01036 : 0432, 2);
  put(static_cast<int>(names.size()) + 1, 2);
  put(3, 2);
  put(static_cast<int>(numbers.size()), 2);
  put(0, 2);  // strings
  put(0, 2);  // string table
  bytes += names;
  bytes.push_back('\0');
  bytes += std::string("\1\0\1", 3);
  if (bytes.size() % 2 != 0) bytes.push_back('\0');
  for (int number : numbers) put(number, extended ? 4 : 2);
  return bytes;
}

std::vector<int> numbersWithColours(int colours) {
  std::vector<int> numbers(15, -1);
  numbers[0] = 80;
  numbers[2] = 24;
  numbers[13] = colours;
  return numbers;
}

TEST(Terminfo, ColoursOfACompiledEntry) {
  for (const bool extended : {false, true}) {
    SCOPED_TRACE(extended ? "extended" : "legacy");
    // Names of both lengths, so that the numbers start after a padding byte or without one.
    for (const std::string names : {"mono|a terminal", "colour|terminal, too"}) {
      EXPECT_EQ(terminfo::coloursOfEntry(compiledEntry(names, numbersWithColours(8), extended)), 8);
      EXPECT_EQ(terminfo::coloursOfEntry(compiledEntry(names, numbersWithColours(256), extended)),
                256);
      EXPECT_EQ(terminfo::coloursOfEntry(compiledEntry(names, numbersWithColours(-1), extended)),
                -1);
      EXPECT_EQ(terminfo::coloursOfEntry(compiledEntry(names, numbersWithColours(-2), extended)),
                -1);
      EXPECT_EQ(terminfo::coloursOfEntry(compiledEntry(names, {80, -1, 24}, extended)), -1);
    }
  }
  const std::string whole = compiledEntry("vt|x", numbersWithColours(8), false);
  EXPECT_EQ(terminfo::coloursOfEntry(whole.substr(0, whole.size() - 4)), std::nullopt);
  EXPECT_EQ(terminfo::coloursOfEntry("not an entry at all"), std::nullopt);
  EXPECT_EQ(terminfo::coloursOfEntry(""), std::nullopt);
}

TEST(Terminfo, EntriesAreFoundWhereNcursesLooks) {
  testing::TempFolder folder;
  const std::string mono = compiledEntry("mono", numbersWithColours(-1), false);
  const std::string colour = compiledEntry("colour", numbersWithColours(8), true);
  folder.write("own/m/mono", mono);
  folder.write("listed/63/colour", colour);  // by the letter's code, as on a macOS disk
  ::setenv("TERMINFO", (folder.path() / "own").c_str(), 1);
  ::setenv("TERMINFO_DIRS", ("/nowhere::" + (folder.path() / "listed").string()).c_str(), 1);
  EXPECT_EQ(terminfo::findEntry("mono"), mono);
  EXPECT_EQ(terminfo::findEntry("colour"), colour);
  EXPECT_EQ(terminfo::findEntry("missing-terminal"), "");
  EXPECT_EQ(terminfo::findEntry("../m/mono"), "");
  EXPECT_EQ(terminfo::findEntry(""), "");
  ::unsetenv("TERMINFO");
  ::unsetenv("TERMINFO_DIRS");
}

}  // namespace
}  // namespace flbanner
