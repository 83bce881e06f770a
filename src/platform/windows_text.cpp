/*
 * Converts between UTF-8 and UTF-16 with Windows' own conversion calls, and swaps separators on
 * top of that for host paths.
 */
#include "platform/windows_text.h"

#include <windows.h>

namespace flbanner::platform {

std::wstring wideOf(std::string_view utf8) {
  // The conversion call rejects a length of zero, so empty text returns before it.
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // With no output buffer the call only measures; the second call fills a string of that length.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, out.data(), length);
  return out;
}

std::string utf8Of(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), length, nullptr, nullptr);
  return out;
}

std::wstring widePath(std::string_view path) {
  const std::wstring wide = wideOf(path);
  std::wstring out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const bool separator = wide[i] == L'/' || wide[i] == L'\\';
    if (!separator) {
      // Index 1 is exempt so that a leading pair survives: "//srv//a" becomes "\\srv\a".
      out += wide[i];
    } else if (out.empty() || out.back() != L'\\' || i == 1) {
      out += L'\\';
    }
  }
  return out;
}

std::string slashedPath(std::wstring_view path) {
  std::string out = utf8Of(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace flbanner::platform
