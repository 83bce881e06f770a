/*
 * Turns one component of a name into its DOS spelling and answers questions about its length, its
 * characters and its dots. Each answer rests on cleaned, so blanks are gone and letters
 * upper-cased before dots are counted or parts cut. No state is kept between calls, and an empty
 * optional stands for a refusal.
 */
#include "dos/dos_name_form.h"

#include <algorithm>

#include "dos/text.h"

namespace flbanner::dos {
namespace {

// The punctuation and the few bytes above 0x7F that DOS keeps in a name.
bool keptByDos(unsigned char c) {
  static constexpr std::string_view kKept = "$#@()!%{}`~_-.*?&'+^";
  return kKept.find(static_cast<char>(c)) != std::string_view::npos || c == 0xF6 || c == 0xFF ||
         c == 0xA0 || c == 0xE5 || c == 0xBD;
}

// The component upper-cased and without blanks; none when it holds a character DOS rejects.
std::optional<std::string> cleaned(std::string_view component) {
  // Blanks alone give an empty string, not none, so callers must test for emptiness themselves.
  std::string out;
  for (const char byte : component) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == ' ') continue;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        keptByDos(c)) {
      out.push_back(upperCase(byte));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool onlyDots(std::string_view name) {
  return !name.empty() && name.find_first_not_of('.') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> dosForm(std::string_view component) {
  std::optional<std::string> name = cleaned(component);
  if (!name || name->empty() || onlyDots(*name)) return std::nullopt;
  const std::size_t dot = name->find('.');
  if (dot == std::string::npos) {
    name->resize(std::min<std::size_t>(name->size(), 8));
    return name;
  }
  if (name->find('.', dot + 1) != std::string::npos) return std::nullopt;
  // Takes the dot and at most three characters after it: A.1234 gives ".123".
  std::string extension = name->substr(dot, 4);
  if (extension == ".") extension.clear();
  return name->substr(0, std::min<std::size_t>(dot, 8)) + extension;
}

std::size_t dosFormLength(std::string_view component) {
  const std::optional<std::string> form = dosForm(component);
  if (!form) return component.size();
  const std::optional<std::string> name = cleaned(component);
  // A form exists, so the cleaned name is not empty and back() is defined. For "AB." the dot is at
  // 2 and 2 + 1 is the size, so the dropped dot is counted again.
  const bool trailingDot = name->back() == '.' && name->find('.') + 1 == name->size();
  return form->size() + (trailingDot ? 1 : 0);
}

bool holdsCharacterDosRejects(std::string_view component) { return !cleaned(component); }

std::optional<int> levelsUp(std::string_view component) {
  const std::optional<std::string> name = cleaned(component);
  if (!name || !onlyDots(*name)) return std::nullopt;
  // ". ." is cleaned to "..", hence 2 - 1 = 1 level.
  return static_cast<int>(name->size()) - 1;
}

}  // namespace flbanner::dos
