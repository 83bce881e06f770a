#include "dos/short_names.h"

#include <algorithm>
#include <cstring>

#include "dos/text.h"

namespace flbanner::dos {
namespace {

std::string upperWithoutBlanks(std::string_view name, bool& hadBlanks) {
  std::string out;
  hadBlanks = false;
  for (char c : name) {
    if (c == ' ') {
      hadBlanks = true;
      continue;
    }
    out.push_back(static_cast<char>(upperCase(static_cast<std::uint8_t>(c))));
  }
  return out;
}

struct Alias {
  std::string shortName;
  int number;
};

// Whether `name` shares an alias's first characters: those before its "~", or as many as the
// name's first part (at most eight) leaves beside the alias's number.
bool sharesStart(const std::string& name, const std::string& alias) {
  const std::size_t tilde = alias.find('~');
  const std::size_t numberEnd = std::min(alias.find('.', tilde), alias.size());
  const std::size_t numberSize = numberEnd - tilde;
  const std::size_t nameBase = std::min<std::size_t>(std::min(name.find('.'), name.size()), 8);
  const std::size_t count =
      std::max(tilde, nameBase > numberSize ? nameBase - numberSize : std::size_t{0});
  return std::strncmp(name.c_str(), alias.c_str(), count) == 0;
}

int nextNumber(const std::string& name, const std::vector<Alias>& aliasesInOrder) {
  int last = 0;
  for (const Alias& alias : aliasesInOrder) {
    if (sharesStart(name, alias.shortName)) last = alias.number;
  }
  return last + 1;
}

}  // namespace

std::vector<std::string> emulatorShortNames(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  std::vector<Alias> aliases;  // kept in the order of their names
  for (const std::string& original : names) {
    bool needsAlias = false;
    std::string name = upperWithoutBlanks(original, needsAlias);
    std::size_t dot = name.find('.');
    if (dot != std::string::npos && name.size() - dot > 4) {
      // An extension longer than three: leading dots are dropped as well.
      name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size()
                                                                     : name.find_first_not_of('.'));
      needsAlias = true;
      dot = name.find('.');
    }
    const std::size_t baseLength = dot == std::string::npos ? name.size() : dot;
    needsAlias =
        needsAlias || baseLength > 8 || std::find(shown.begin(), shown.end(), name) != shown.end();
    if (!needsAlias) {
      shown.push_back(name);
      continue;
    }
    const int number = nextNumber(name, aliases);
    const std::string digits = std::to_string(number);
    const std::size_t kept =
        baseLength + digits.size() + 1 > 8 ? 8 - digits.size() - 1 : baseLength;
    std::string alias = name.substr(0, kept) + "~" + digits;
    if (dot != std::string::npos) alias += name.substr(name.rfind('.'), 4);
    alias = alias.substr(0, 12);
    aliases.insert(
        std::upper_bound(aliases.begin(), aliases.end(), alias,
                         [](const std::string& a, const Alias& b) { return a < b.shortName; }),
        Alias{alias, number});
    shown.push_back(alias);
  }
  return shown;
}

bool looksLikeAlias(std::string_view component) {
  const std::size_t base = std::min(component.find('.'), component.size());
  const std::size_t tilde = component.substr(0, base).find('~');
  if (tilde == std::string_view::npos || tilde + 1 >= base) return false;
  for (std::size_t i = tilde + 1; i < base; ++i) {
    if (component[i] < '0' || component[i] > '9') return false;
  }
  return true;
}

}  // namespace flbanner::dos
