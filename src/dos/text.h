// Texts as DOS programs know them: byte strings in code page 437 of at most 255 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace flbanner {

// A byte string of at most 255 bytes. Building or joining a longer one keeps its first 255 bytes.
// Texts compare equal only when their lengths and every byte agree (case matters).
class Text {
 public:
  static constexpr std::size_t kMaxLength = 255;

  Text() = default;
  Text(std::string_view bytes)
      : bytes_(bytes.substr(0, kMaxLength)) {}                       // NOLINT: implicit by design
  Text(const char* bytes) : Text(std::string_view(bytes)) {}         // NOLINT
  Text(const std::string& bytes) : Text(std::string_view(bytes)) {}  // NOLINT

  std::size_t length() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::string_view view() const { return bytes_; }
  const std::string& str() const { return bytes_; }
  std::uint8_t operator[](std::size_t i) const { return static_cast<std::uint8_t>(bytes_[i]); }

  Text& operator+=(std::string_view more);
  friend Text operator+(Text a, std::string_view b) { return a += b; }
  friend bool operator==(const Text& a, const Text& b) = default;

 private:
  std::string bytes_;
};

// "-" for a negative value, then the decimal digits without leading zeros ("0" for zero).
Text formatInteger(std::int64_t value);

// A number read into one of the program's 16-bit fields keeps only its low 16 bits, read as
// signed: 70000 becomes 4464 and $FFFF becomes -1, without a failure.
inline std::int16_t keepLow16Bits(std::int32_t value) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

// "a" to "z" become "A" to "Z"; every other byte is returned unchanged (DOS upper-cases names
// and keys in ASCII alone, whatever the code page).
// For a byte held in any integer type (char, std::uint8_t, a key code).
template <typename Byte>
constexpr Byte upperCase(Byte c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Byte>(c - 'a' + 'A') : c;
}
std::string upperCased(std::string_view bytes);

// The command tail as DOS hands it over: the arguments after the program name joined by single
// blanks. Words are the runs of bytes above 0x20; quotes mean nothing.
std::string commandTailFromArguments(int argc, const char* const* argv);
int commandWordCount(std::string_view tail);
// The n-th word counted from 1, or the empty text when there are fewer.
Text commandWord(std::string_view tail, int n);

}  // namespace flbanner
