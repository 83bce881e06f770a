// For the Windows platform files alone: the program's UTF-8 strings and host paths in the
// UTF-16 that the wide Windows API takes, and back.
#pragma once

#include <string>
#include <string_view>

namespace flbanner::platform {

std::wstring wideOf(std::string_view utf8);
std::string utf8Of(std::wstring_view wide);

// A host path for the API: backslashes between folders, a run of separators said once (the
// DOS layer joins "D:\DOSBox\c\" and "SF" with a '/'), a leading "\\" of a network path kept.
std::wstring widePath(std::string_view path);

// A path from the API with '/' between folders, as the DOS layer splits host paths.
std::string slashedPath(std::wstring_view path);

}  // namespace flbanner::platform
