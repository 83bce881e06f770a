#include "dos/short_names.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "dos/text.h"

namespace flbanner::dos {
namespace {

// Compares at most `count` characters as C strings do: the end of a string is a NUL, which ends
// the comparison.
int compareStart(std::string_view a, std::string_view b, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : '\0');
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : '\0');
    if (x != y) return x < y ? -1 : 1;
    if (x == '\0') return 0;
  }
  return 0;
}

// How `name` (upper-cased, without blanks, not yet cut) stands to an alias when numbers are
// chosen: 0 when it shares the alias's start.
int compareWithAlias(std::string_view name, std::string_view alias) {
  const std::size_t tilde = alias.find('~');
  const std::size_t numberSize = std::min(alias.find('.', tilde), alias.size()) - tilde;
  const std::size_t nameBase = std::min<std::size_t>(std::min(name.find('.'), name.size()), 8);
  const std::size_t count = nameBase > tilde + numberSize ? nameBase - numberSize : tilde;
  return compareStart(name, alias, count);
}

// A trailing dot is no part of a name when names are compared, unless the name is "." or "..".
std::string_view withoutTrailingDot(std::string_view name) {
  if (name.size() < 2 || name.back() != '.' || name == "..") return name;
  return name.substr(0, name.size() - 1);
}

// Orders indexes into a list of short names by the names.
struct ByShortName {
  const std::vector<std::string>& names;
  bool operator()(std::size_t a, std::string_view b) const { return names[a] < b; }
  bool operator()(std::string_view a, std::size_t b) const { return a < names[b]; }
  bool operator()(std::size_t a, std::size_t b) const { return names[a] < names[b]; }
};

struct Alias {
  std::string name;
  int number;
};

class AliasList {
 public:
  int nextNumber(std::string_view name) const {
    std::size_t low = 0;
    std::size_t high = sorted_.size();  // one past the last place still in the search
    while (low < high) {
      const std::size_t mid = (low + high - 1) / 2;
      const int order = compareWithAlias(name, sorted_[mid].name);
      if (order > 0) {
        low = mid + 1;
      } else if (order < 0) {
        high = mid;
      } else {
        return lastOfTheRun(name, mid) + 1;
      }
    }
    return 1;
  }

  // Placed by `sortKey` (the alias as made, a trailing dot included), kept as it is shown.
  void add(const std::string& sortKey, std::string shown, int number) {
    const auto place =
        std::upper_bound(sorted_.begin(), sorted_.end(), sortKey,
                         [](const std::string& key, const Alias& alias) { return key < alias.name; });
    const std::size_t tilde = shown.find('~');
    const std::size_t digits = std::min(shown.find('.', tilde), shown.size()) - tilde - 1;
    const auto [block, made] = fewestDigits_.try_emplace(shown.substr(0, tilde + 1), digits);
    if (!made) block->second = std::min(block->second, digits);
    sorted_.insert(place, Alias{std::move(shown), number});
  }

 private:
  // The number of the last alias met by a step forward from `at` over the aliases that share the
  // name's start. The aliases with one start up to their "~" stand together, and share the
  // name's start all alike where none has a number so short that it compares more than its
  // start: such a block is crossed in one binary search.
  int lastOfTheRun(std::string_view name, std::size_t at) const {
    const std::size_t nameBase = std::min<std::size_t>(std::min(name.find('.'), name.size()), 8);
    const bool tildeInName = name.substr(0, nameBase).find('~') != std::string_view::npos;
    std::size_t end = at;  // one past the last alias met
    while (end < sorted_.size() && compareWithAlias(name, sorted_[end].name) == 0) {
      const std::string& alias = sorted_[end].name;
      const std::size_t tilde = alias.find('~');
      const std::string_view start(alias.data(), tilde + 1);
      if (tildeInName || tilde + 1 + fewestDigits_.find(std::string(start))->second < nameBase) {
        ++end;
        continue;
      }
      end = static_cast<std::size_t>(
          std::partition_point(sorted_.begin() + static_cast<std::ptrdiff_t>(end), sorted_.end(),
                               [start](const Alias& a) { return a.name.starts_with(start); }) -
          sorted_.begin());
    }
    return sorted_[end - 1].number;
  }

  std::vector<Alias> sorted_;
  // The fewest digits of a number given after each start (up to its "~").
  std::unordered_map<std::string, std::size_t> fewestDigits_;
};

// A byte of a name as the rule sees it: a signed char (bytes above 0x7F are negative) where it
// is compared, and as glibc's tolower hands a signed char back in the C locale, where it is
// hashed: ASCII letters lower-cased, a negative char as its unsigned value, but byte FF, which
// is -1 and so EOF, as -1 itself.
int signedByte(char c) { return static_cast<signed char>(c); }
int lowerCased(char c) {
  if (signedByte(c) == -1) return -1;
  return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c);
}

// A character of the name as Wine's short form keeps it.
char wineCharacter(char c) {
  static constexpr std::string_view kReplaced = "*?<>|\"+=,;[] ~.";
  if (signedByte(c) < 0 || kReplaced.find(c) != std::string_view::npos) return '_';
  return upperCase(c);
}

// Whether a DOS name has the shape of Wine's short form (ABCD~XYZ, ABC~~XYZ.EXT), the only
// names the emulator looks up that way.
bool wineShaped(std::string_view name) {
  return name.size() >= 8 && name[4] == '~' && name[5] != '.' && name[6] != '.' && name[7] != '.';
}

}  // namespace

std::string wineShortName(std::string_view name) {
  static constexpr std::string_view kHashDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  if (name.empty()) return {};
  std::uint16_t hash = 0xBEEF;
  const auto mix = [&hash](int value) {
    hash = static_cast<std::uint16_t>((hash << 3) ^ (hash >> 5) ^ value);
  };
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    mix(lowerCased(name[i]) ^ (lowerCased(name[i + 1]) * 256));
  }
  mix(lowerCased(name.back()));
  // The extension starts at the last dot that is neither the first nor the last character.
  std::size_t extension = std::string_view::npos;
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] == '.') extension = i;
  }
  std::string out;
  for (std::size_t i = 0; i < 4 && i < name.size() && i != extension; ++i) {
    out.push_back(wineCharacter(name[i]));
  }
  out.append(5 - out.size(), '~');
  for (const int shift : {10, 5, 0}) out.push_back(kHashDigits[(hash >> shift) & 0x1F]);
  if (extension != std::string_view::npos) {
    out.push_back('.');
    for (char c : name.substr(extension + 1, 3)) out.push_back(wineCharacter(c));
  }
  return out;
}

EmulatorFolder::EmulatorFolder(const std::vector<std::string>& namesInDirectoryOrder) {
  shortNames_ = {".", ".."};
  shortNames_.reserve(namesInDirectoryOrder.size() + kDots);
  hostNames_ = {".", ".."};
  hostNames_.insert(hostNames_.end(), namesInDirectoryOrder.begin(), namesInDirectoryOrder.end());
  std::unordered_set<std::string> shown = {".", ".."};
  AliasList aliases;
  for (const std::string& original : namesInDirectoryOrder) {
    std::string name;
    bool needsAlias = false;
    for (char c : original) {
      if (c == ' ') {
        needsAlias = true;
      } else {
        name.push_back(upperCase(c));
      }
    }
    std::size_t dot = name.find('.');
    if (dot != std::string::npos && name.size() - dot > 4) {
      name.erase(0, std::min(name.find_first_not_of('.'), name.size()));
      needsAlias = true;
      dot = name.find('.');
    }
    const std::size_t baseLength = std::min(dot, name.size());
    needsAlias = needsAlias || baseLength > 8 ||
                 shown.count(std::string(withoutTrailingDot(name))) > 0;
    if (needsAlias) {
      const int number = aliases.nextNumber(name);
      const std::string digits = std::to_string(number);
      const std::size_t kept =
          baseLength + digits.size() + 1 > 8 ? 8 - digits.size() - 1 : baseLength;
      std::string alias = name.substr(0, kept) + "~" + digits;
      if (dot != std::string::npos) alias += name.substr(name.rfind('.'), 4);
      alias.resize(std::min<std::size_t>(alias.size(), 12));
      name = std::string(withoutTrailingDot(alias));
      aliases.add(alias, name, number);
    } else {
      name = std::string(withoutTrailingDot(name));
    }
    shown.insert(name);
    shortNames_.push_back(std::move(name));
  }
  byName_.resize(shortNames_.size());
  for (std::size_t i = 0; i < byName_.size(); ++i) byName_[i] = i;
  std::stable_sort(byName_.begin(), byName_.end(), ByShortName{shortNames_});
}

std::optional<std::size_t> EmulatorFolder::reached(std::string_view dosName) const {
  const std::string_view name = withoutTrailingDot(dosName);
  std::size_t low = 0;
  std::size_t high = byName_.size();
  while (low < high) {
    const std::size_t mid = (low + high - 1) / 2;
    const std::size_t entry = byName_[mid];
    const int order = name.compare(shortNames_[entry]);
    if (order > 0) {
      low = mid + 1;
    } else if (order < 0) {
      high = mid;
    } else {
      return entry;
    }
  }
  if (!wineShaped(name)) return std::nullopt;
  // Every entry in name order, "." and ".." among them, the first whose Wine form is the name.
  for (const std::size_t entry : byName_) {
    if (wineShortName(hostNames_[entry]) == name) return entry;
  }
  return std::nullopt;
}

std::optional<std::size_t> EmulatorFolder::opens(std::string_view dosName) const {
  const std::optional<std::size_t> entry = reached(dosName);
  if (!entry || *entry < kDots) return std::nullopt;
  return *entry - kDots;
}

std::optional<int> EmulatorFolder::opensDots(std::string_view dosName) const {
  const std::optional<std::size_t> entry = reached(dosName);
  if (!entry || *entry >= kDots) return std::nullopt;
  return static_cast<int>(*entry);
}

std::vector<std::size_t> EmulatorFolder::showing(std::string_view dosName) const {
  const auto [first, last] =
      std::equal_range(byName_.begin(), byName_.end(), dosName, ByShortName{shortNames_});
  std::vector<std::size_t> entries;
  for (auto at = first; at != last; ++at) {
    if (*at >= kDots) entries.push_back(*at - kDots);
  }
  return entries;
}

}  // namespace flbanner::dos
