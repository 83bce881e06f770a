#include "dos/content_hash.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace flbanner {
namespace {

// Records written by earlier versions name texts by these values, so the function may never
// change: XXH64 with seed 0 as published. The expected values were made apart from this code,
// by xxh64sum (xxHash 0.8.1), over the same bytes.

// The bytes hashed: byte i is 37 i + 11 (mod 256), so that no lane sees a run of equal bytes.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  return bytes;
}

// Each length from 0 to 64 passes through every path of the tail (the 8-, 4- and 1-byte steps
// in every mix) with and without whole 32-byte stripes.
constexpr std::array<std::uint64_t, 65> kXxh64OfPatterned = {
    0xef46db3751d8e999ull, 0xf592c0c7639c4cb6ull, 0x78f1ae91e3b05e99ull, 0x22c08528601d4f27ull,
    0xfb1e5cf2f1ae4d95ull, 0x9d213eca1f68f273ull, 0x0f28996d1449561eull, 0x5613ac510496c04eull,
    0x57cb2b7521f3e21aull, 0xc3f1d09775257b66ull, 0x920f407f474903ffull, 0x1bef4539443a2d5aull,
    0x2f53b00266039e64ull, 0xaed0293a7bb13c7aull, 0x393648aa0a97d46full, 0x90a9714eb00e8d29ull,
    0xc6843cef99721174ull, 0xf72e5e622b272ad6ull, 0xade42c5775a43c96ull, 0xc3bdab4626258ceaull,
    0xa62c18328d2d838dull, 0x2f04ff79d78f8827ull, 0x1e5b0540defc3911ull, 0x5e6a1fe05d7c06f8ull,
    0xfa2d58b357e1565eull, 0x8adefb8c854b47a5ull, 0x2b085f5f9da33210ull, 0x87b80516e95cbbbcull,
    0xff5c77ef1446f7e5ull, 0x8b15b1001a84dbdbull, 0x6077f1ac1f080751ull, 0xe4a0e629e519a4aeull,
    0xcc6b8aaada790b2dull, 0x35ec49850475a832ull, 0xf56a57787fd5fe4eull, 0x59de01e65b64555bull,
    0xbebb6d8c24fb3cfaull, 0x5f313a6790502101ull, 0x9ffd421ba9cd1babull, 0x22984e41b53c1210ull,
    0x3b21ed23eea85c2dull, 0x25c2b9e2f81a6a9dull, 0x126f6f74a01c7118ull, 0x03c47edf3964bb63ull,
    0xa9a8f93ce6f588d3ull, 0xfc003d355fa58a61ull, 0x2af21f2c679a3b30ull, 0x16fdd9ca22942ddaull,
    0xf6c2a2407a06c116ull, 0x1951edf80e0e88a1ull, 0x8966cf42dc674cb9ull, 0xca011706caf89aa3ull,
    0xc97263946e120e53ull, 0xf540a55131f40746ull, 0xab9a21d36f37bce2ull, 0x66a3eed6214e51ffull,
    0xd44977c91550cf3bull, 0x52f38f5975796217ull, 0x9996904218108a75ull, 0xd8213a1477e2e240ull,
    0x2bafa54dfa33d5a4ull, 0xcdc4536663934e01ull, 0x57b94e18c6b9173full, 0xbf9f0ba3cf95b28aull,
    0x155ccce4bf32befcull,
};

// Fed whole and in pieces that cut the 32-byte stripes at every kind of place.
void expectXxh64(const std::string& text, std::uint64_t xxh64) {
  EXPECT_EQ(ContentHash::of(text), xxh64) << text.size() << " bytes";
  for (const std::size_t piece : {1u, 7u, 31u, 33u}) {
    ContentHash fed;
    for (std::size_t at = 0; at < text.size(); at += piece) {
      fed.add(std::string_view(text).substr(at, piece));
    }
    EXPECT_EQ(fed.value(), xxh64) << text.size() << " bytes in pieces of " << piece;
    EXPECT_EQ(fed.size(), text.size());
  }
}

TEST(ContentHash, IsXxh64ForEveryLengthUpTo64) {
  for (std::size_t size = 0; size < kXxh64OfPatterned.size(); ++size) {
    expectXxh64(patterned(size), kXxh64OfPatterned[size]);
  }
}

TEST(ContentHash, IsXxh64ForLongTextsAndKnownStrings) {
  std::string everyByte;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  }
  const struct {
    std::string text;
    std::uint64_t xxh64;
  } cases[] = {{"a", 0xd24ec4f1a98c6e5bull},
               {"abc", 0x44bc2cf5ad770999ull},
               {everyByte, 0x8e03c838c596036full},
               {patterned(10007), 0x4d0e9754d439a02eull},
               {patterned(100000), 0xb7ec7cb6872241a6ull}};
  for (const auto& c : cases) expectXxh64(c.text, c.xxh64);
}

}  // namespace
}  // namespace flbanner
