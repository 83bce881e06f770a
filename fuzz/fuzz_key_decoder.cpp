// Terminal bytes to keys: the keys do not depend on how the bytes were split into reads.
#include <cstdlib>
#include <vector>

#include "console/key_decoder.h"

using namespace flbanner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<KeyPress> whole, split;

  KeyDecoder once;
  once.feed(bytes);
  while (auto key = once.next()) whole.push_back(*key);
  while (auto key = once.next(true)) whole.push_back(*key);

  KeyDecoder byByte;
  for (char c : bytes) {
    byByte.feed(std::string_view(&c, 1));
    while (auto key = byByte.next()) split.push_back(*key);
  }
  while (auto key = byByte.next(true)) split.push_back(*key);

  if (whole != split || once.holdsPartial() || byByte.holdsPartial()) std::abort();
  for (const KeyPress& key : whole) {
    if (key.character == 0 && key.scanCode == 0) std::abort();
  }
  return 0;
}
