// What the program shows: the banner and the screens of a run. Each draws through the console
// and the standard output channel, at the places and in the colours the DOS program used.
#pragma once

#include <cstdint>
#include <string_view>

#include "console/console.h"

namespace flbanner {

// The colours of the PC's text palette that the screens use.
namespace colour {
inline constexpr std::uint8_t kBlack = 0, kBlue = 1, kLightCyan = 11, kLightMagenta = 13,
                              kYellow = 14, kWhite = 15;
}

// Values the review shows, so that the console layer needs no settings type.
struct ReviewValues {
  std::int16_t firstArea;
  std::int16_t lastArea;
  std::int16_t headerLines;
  std::string_view bbsName;
  std::string_view removeBackups;
};

void drawBanner(Console& console);
void showReviewHead(Console& console);
void showReviewBody(Console& console, const ReviewValues& values);
void showContinuePrompt(Console& console);
void showMissingAreaFile(Console& console);
void showProgress(Console& console, std::string_view sectionName, std::uint8_t cdRom,
                  std::int32_t counter, std::int32_t total);
void showProblem(Console& console);
// With `waitForKey`, "Press any key" and the key; else the unattended line alone.
void showCompletion(Console& console, bool waitForKey);

}  // namespace flbanner
