/*
 * Computes the 64-bit xxHash (XXH64) of a stream that arrives in pieces of any size. Whole 32-byte
 * blocks are mixed into four lanes as they come, and the remainder waits in `pending_` for the
 * next piece. The result depends on the bytes and not on how they were split. Reading the value
 * leaves the state alone, so more bytes can be added afterwards.
 */
#include "dos/content_hash.h"

#include <bit>
#include <cstring>

namespace flbanner {
namespace {

constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// `bits` must be 1 to 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotateLeft(std::uint64_t value, int bits) {
  return (value << bits) | (value >> (64 - bits));
}

// Little-endian, whatever the machine: one load where the machine is little-endian.
std::uint64_t read64(const std::uint8_t* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  return value;
}

std::uint32_t read32(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

// The sums and products wrap modulo 2^64, which the algorithm relies on.
constexpr std::uint64_t round(std::uint64_t lane, std::uint64_t input) {
  return rotateLeft(lane + input * kPrime2, 31) * kPrime1;
}

constexpr std::uint64_t mergeLane(std::uint64_t hash, std::uint64_t lane) {
  return (hash ^ round(0, lane)) * kPrime1 + kPrime4;
}

}  // namespace

void ContentHash::add(const std::uint8_t* bytes, std::size_t count) {
  total_ += count;
  // Strictly less: a block that becomes full is mixed at once and never left pending.
  if (pendingSize_ + count < sizeof pending_) {
    std::memcpy(pending_ + pendingSize_, bytes, count);
    pendingSize_ += count;
    return;
  }
  if (pendingSize_ > 0) {
    // With 20 bytes pending and 50 added, 12 complete the block, 32 go straight from the input,
    // and 6 are left pending.
    const std::size_t fill = sizeof pending_ - pendingSize_;
    std::memcpy(pending_ + pendingSize_, bytes, fill);
    for (int lane = 0; lane < 4; ++lane)
      lanes_[lane] = round(lanes_[lane], read64(pending_ + 8 * lane));
    bytes += fill;
    count -= fill;
    pendingSize_ = 0;
  }
  // The lanes in locals: stored through `bytes`, which may point anywhere, they would be
  // loaded and stored again at every step.
  std::uint64_t lane0 = lanes_[0], lane1 = lanes_[1], lane2 = lanes_[2], lane3 = lanes_[3];
  for (; count >= 32; bytes += 32, count -= 32) {
    lane0 = round(lane0, read64(bytes));
    lane1 = round(lane1, read64(bytes + 8));
    lane2 = round(lane2, read64(bytes + 16));
    lane3 = round(lane3, read64(bytes + 24));
  }
  lanes_[0] = lane0;
  lanes_[1] = lane1;
  lanes_[2] = lane2;
  lanes_[3] = lane3;
  std::memcpy(pending_, bytes, count);
  pendingSize_ = count;
}

std::uint64_t ContentHash::value() const {
  std::uint64_t hash;
  // The test is on the total, not on what is pending: after exactly 64 bytes nothing is pending,
  // yet the lanes hold the data. Below 32 bytes no lane has been mixed and the whole input is in
  // `pending_`.
  if (total_ >= 32) {
    hash = rotateLeft(lanes_[0], 1) + rotateLeft(lanes_[1], 7) + rotateLeft(lanes_[2], 12) +
           rotateLeft(lanes_[3], 18);
    // The order of the lanes matters, as each merge multiplies the hash so far.
    for (std::uint64_t lane : lanes_) hash = mergeLane(hash, lane);
  } else {
    hash = lanes_[2] + kPrime5;  // the seed, 0
  }
  hash += total_;
  const std::uint8_t* rest = pending_;
  std::size_t left = pendingSize_;
  // The remainder is taken in the largest steps first: 15 bytes go as one 8, one 4 and three
  // single bytes.
  for (; left >= 8; rest += 8, left -= 8) {
    hash = rotateLeft(hash ^ round(0, read64(rest)), 27) * kPrime1 + kPrime4;
  }
  if (left >= 4) {
    hash = rotateLeft(hash ^ (std::uint64_t{read32(rest)} * kPrime1), 23) * kPrime2 + kPrime3;
    rest += 4;
    left -= 4;
  }
  for (; left > 0; ++rest, --left) hash = rotateLeft(hash ^ (*rest * kPrime5), 11) * kPrime1;
  // The final shifts carry high bits down into the low ones, which multiplication alone cannot do.
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace flbanner
