// The hash that names a text by its bytes: XXH64, 64 bits, fed in pieces. With the size beside
// it, two different texts pass for one by accident about once in 2^64; it is fast enough to
// run over every byte of a list as the list is written (several GB a second). It is no proof
// against a text made to match: what may write the run file is checked apart (run_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace flbanner {

class ContentHash {
 public:
  void add(const std::uint8_t* bytes, std::size_t count);
  void add(std::string_view bytes) {
    add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  // The hash of every byte added so far; more may be added after.
  std::uint64_t value() const;
  std::uint64_t size() const { return total_; }

  static std::uint64_t of(std::string_view bytes) {
    ContentHash hash;
    hash.add(bytes);
    return hash.value();
  }

 private:
  static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;

  std::uint64_t lanes_[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
  std::uint8_t pending_[32] = {};
  std::size_t pendingSize_ = 0;
  std::uint64_t total_ = 0;
};

}  // namespace flbanner
