/*
 * Caps texts at their length limit, formats integers, and joins program arguments into one command
 * tail, which each word lookup scans again from its start.
 */
#include "dos/text.h"

namespace flbanner {

Text& Text::operator+=(std::string_view more) {
  // Cannot wrap below zero, as the constructors cut to kMaxLength too: 250 bytes held leave room
  // for 5.
  const std::size_t room = kMaxLength - bytes_.size();
  bytes_.append(more.substr(0, room));
  return *this;
}

Text formatInteger(std::int64_t value) {
  char digits[24];
  std::size_t n = 0;
  // Work on the negative side so that the smallest value needs no special case.
  std::int64_t rest = value < 0 ? value : -value;
  do {
    // The remainder is zero or negative, so 42 gives '0' - (-2) = '2' first; the digits are stored
    // last to first.
    digits[n++] = static_cast<char>('0' - rest % 10);
    rest /= 10;
  } while (rest != 0);
  std::string out;
  if (value < 0) out.push_back('-');
  while (n > 0) out.push_back(digits[--n]);
  return Text(out);
}

std::string upperCased(std::string_view bytes) {
  std::string out(bytes);
  for (char& c : out) c = upperCase(c);
  return out;
}

std::string commandTailFromArguments(int argc, const char* const* argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail.push_back(' ');
    tail += argv[i];
  }
  return tail;
}

namespace {

// Without the cast, bytes above 0x7F would split words where char is signed.
bool separatesWords(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Calls visit(word) for each word in order until it returns false.
template <typename Visit>
void forEachWord(std::string_view tail, Visit visit) {
  std::size_t i = 0;
  while (i < tail.size()) {
    while (i < tail.size() && separatesWords(tail[i])) ++i;
    const std::size_t start = i;
    while (i < tail.size() && !separatesWords(tail[i])) ++i;
    // Trailing separators leave an empty run, which is no word.
    if (i > start && !visit(tail.substr(start, i - start))) return;
  }
}

}  // namespace

int commandWordCount(std::string_view tail) {
  int count = 0;
  forEachWord(tail, [&](std::string_view) { return ++count, true; });
  return count;
}

Text commandWord(std::string_view tail, int n) {
  Text found;
  int index = 0;
  forEachWord(tail, [&](std::string_view word) {
    // An n below 1 matches no word, so the result stays empty.
    if (++index == n) {
      found = Text(word);
      return false;
    }
    return true;
  });
  return found;
}

}  // namespace flbanner
