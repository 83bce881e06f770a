// FNV-1a, 32 bits: a cheap hash that tells damaged bytes from whole ones, or names apart. It
// proves nothing against bytes made to match.
#pragma once

#include <cstdint>
#include <string_view>

namespace flbanner {

constexpr std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace flbanner
