#include "dos/content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace flbanner {
namespace {

// Records written by earlier versions name texts by these values, so the function may never
// change: XXH64 with seed 0, as xxhsum -H1 gives it, however the bytes are fed.
TEST(ContentHash, IsXxh64WhateverThePieces) {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  }
  const struct {
    std::string text;
    std::uint64_t xxh64;
  } cases[] = {{"", 0xef46db3751d8e999ull},
               {"a", 0xd24ec4f1a98c6e5bull},
               {"abc", 0x44bc2cf5ad770999ull},
               {bytes, 0x8e03c838c596036full}};
  for (const auto& c : cases) {
    EXPECT_EQ(ContentHash::of(c.text), c.xxh64) << c.text.size() << " bytes";
    for (const std::size_t piece : {1u, 7u, 31u, 33u}) {
      ContentHash fed;
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        fed.add(std::string_view(c.text).substr(at, piece));
      }
      EXPECT_EQ(fed.value(), c.xxh64) << c.text.size() << " bytes in pieces of " << piece;
      EXPECT_EQ(fed.size(), c.text.size());
    }
  }
}

}  // namespace
}  // namespace flbanner
