/*
 * Finds a terminal's compiled terminfo entry on disk and takes its colour count from the bytes.
 * The search builds a list of folders in order of precedence and stops at the first one that
 * yields a non-empty file. Parsing works on bytes alone and opens no file, so a caller passes the
 * result of the search on to it.
 */
#include "console/terminfo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace flbanner::terminfo {
namespace {

constexpr int kLegacyMagic = 0432;     // numbers of 16 bits
constexpr int kExtendedMagic = 01036;  // numbers of 32 bits
constexpr std::size_t kHeaderSize = 12;
constexpr int kColoursIndex = 13;  // `colors` among the standard numbers

// The caller must make sure that `at + width` lies within `bytes`. The casts restore the sign: the
// two bytes FE FF give -2, not 65534.
int littleEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  }
  if (width == 2) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(value);
}

const char* const kSystemFolders[] = {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"};

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// An entry lies in a folder named by its first letter, or by that letter's code in hex
// (where file names ignore case).
std::string entryIn(const std::string& folder, std::string_view name) {
  // An empty folder, as from a variable set to nothing, would make the path start at the root.
  if (folder.empty()) return "";
  char hex[3];
  // 'x' gives "78". Without the unsigned cast a byte above 7F could be sign-extended and print as
  // eight digits, cut to "ff".
  std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
  for (const std::string& letter : {std::string(1, name[0]), std::string(hex)}) {
    std::string entry = readWhole(folder + "/" + letter + "/" + std::string(name));
    if (!entry.empty()) return entry;
  }
  return "";
}

}  // namespace

std::optional<int> coloursOfEntry(std::string_view compiled) {
  if (compiled.size() < kHeaderSize) return std::nullopt;
  const int magic = littleEndian(compiled, 0, 2);
  if (magic != kLegacyMagic && magic != kExtendedMagic) return std::nullopt;
  const std::size_t width = magic == kLegacyMagic ? 2 : 4;
  const int namesSize = littleEndian(compiled, 2, 2);
  const int booleans = littleEndian(compiled, 4, 2);
  const int numbers = littleEndian(compiled, 6, 2);
  if (namesSize < 0 || booleans < 0 || numbers < 0) return std::nullopt;
  // An entry may stop before its trailing absent numbers, so a short table is still a valid entry.
  if (numbers <= kColoursIndex) return -1;
  std::size_t at =
      kHeaderSize + static_cast<std::size_t>(namesSize) + static_cast<std::size_t>(booleans);
  // With 16 bytes of names and 3 booleans, 12 + 16 + 3 = 31 becomes 32; `colors` then lies at 32 +
  // 26 = 58, or at 32 + 52 = 84 with 32-bit numbers.
  at += at % 2;  // the numbers start on an even byte
  at += kColoursIndex * width;
  if (at + width > compiled.size()) return std::nullopt;
  const int colours = littleEndian(compiled, at, width);
  return colours < 0 ? -1 : colours;  // -1 absent, -2 cancelled
}

std::string findEntry(std::string_view name) {
  // The name becomes part of a path, so it must not lead out of the folder; `entryIn` also reads
  // its first character.
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
    return "";
  }
  std::vector<std::string> folders;
  if (const char* own = std::getenv("TERMINFO")) folders.emplace_back(own);
  if (const char* home = std::getenv("HOME")) folders.push_back(std::string(home) + "/.terminfo");
  if (const char* list = std::getenv("TERMINFO_DIRS")) {
    std::istringstream parts{std::string(list)};
    // "a::b" yields an empty part in the middle, but "a:" yields none at its end; the system
    // folders are appended below in either case.
    for (std::string part; std::getline(parts, part, ':');) {
      if (part.empty()) {
        folders.insert(folders.end(), std::begin(kSystemFolders), std::end(kSystemFolders));
      } else {
        folders.push_back(part);
      }
    }
  }
  folders.insert(folders.end(), std::begin(kSystemFolders), std::end(kSystemFolders));
  for (const std::string& folder : folders) {
    std::string entry = entryIn(folder, name);
    if (!entry.empty()) return entry;
  }
  return "";
}

}  // namespace flbanner::terminfo
