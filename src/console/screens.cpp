#include "console/screens.h"

#include <array>

#include "dos/text_file.h"

namespace flbanner {
namespace {

// The banner rows in code page 437: 0xDC lower half block, 0xC9 0xCD 0xBB 0xBA 0xC8 0xBC the
// double-line frame.
const std::array<std::string_view, 8> kBannerRows = {
    "\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC"
    "\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC\xDC",
    " \xC9\xCD[ Quillmere Data Works ]\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB ",
    " \xBA                                     \xBA ",
    " \xBA           Brackwater Cove           \xBA ",
    " \xBA           (555) 010-4477            \xBA ",
    " \xBA   14400 bps         24 hours/day    \xBA ",
    " \xBA                                     \xBA ",
    " \xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD"
    "\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC ",
};

constexpr int kBannerColumn = 20;

void writeLine(std::string_view text) {
  standardOutput().writeString(text);
  standardOutput().writeEol();
}

void writeValueLine(std::string_view label, std::string_view value) {
  standardOutput().writeString(label);
  standardOutput().writeString(value);
  standardOutput().writeEol();
}

void writeValueLine(std::string_view label, std::int64_t value) {
  standardOutput().writeString(label);
  standardOutput().writeInteger(value);
  standardOutput().writeEol();
}

}  // namespace

void drawBanner(Console& console) {
  for (int row = 1; row <= 8; ++row) {
    console.moveCursor(kBannerColumn, row);
    if (row == 1) {
      console.setForeground(colour::kBlue);
      console.setBackground(colour::kBlack);
    } else if (row == 2) {
      console.setForeground(colour::kWhite);
      console.setBackground(colour::kBlue);
    }
    standardOutput().writeString(kBannerRows[row - 1]);
  }
  console.setBackground(colour::kBlack);
}

void showReviewHead(Console& console) {
  drawBanner(console);
  standardOutput().writeEol();
  standardOutput().writeEol();
}

void showReviewBody(Console& console, const ReviewValues& values) {
  console.setForeground(colour::kWhite);
  writeLine("Data from FLBANNER.CFG is as follows");
  standardOutput().writeEol();
  console.setForeground(colour::kLightCyan);
  writeValueLine("  Starting File area Number.... : ", values.firstArea);
  writeValueLine("  Ending File Area Number...... : ", values.lastArea);
  writeValueLine("  Number of Header Lines....... : ", values.headerLines);
  writeValueLine("  BBS Name..................... : ", values.bbsName);
  writeValueLine("  Remove backup files.......... : ", values.removeBackups);
  standardOutput().writeEol();
}

void showContinuePrompt(Console& console) {
  console.setForeground(colour::kYellow);
  standardOutput().writeString("          Continue .....<Y>/<N> ");
}

void showMissingAreaFile(Console& console) {
  console.setForeground(colour::kWhite);
  console.setBackground(colour::kBlack);
  writeLine("SFFAREA.DAT not found!");
  writeLine("Halting!!!\a");
  console.pause(5000);
}

void showProgress(Console& console, std::string_view sectionName, std::uint8_t cdRom,
                  std::int32_t counter, std::int32_t total) {
  console.setForeground(colour::kWhite);
  console.setBackground(colour::kBlack);
  showReviewHead(console);
  writeLine("Processing : ");
  standardOutput().writeEol();
  standardOutput().writeEol();
  standardOutput().writeString("File Area No. ");
  standardOutput().writeInteger(counter);
  standardOutput().writeString(" of ");
  standardOutput().writeInteger(total);
  standardOutput().writeEol();
  console.clearToEndOfLine();
  writeValueLine("File Section.... : ", sectionName);
  console.clearToEndOfLine();
  standardOutput().writeString("CDRom........... : ");
  standardOutput().writeBool(cdRom);
  standardOutput().writeEol();
  console.clearToEndOfLine();
  // The area's list is rewritten next, with nothing drawn until it is done.
  console.flush();
}

void showProblem(Console& console) {
  console.clearScreen();
  console.setForeground(colour::kLightMagenta);
  writeLine("There seems to be a problem with either the SFFAREA.DAT file or");
  writeLine("your File Area setup within SpitFire. Please verify and");
  writeLine("correct. Then try program again.");
}

void showCompletion(Console& console, bool waitForKey) {
  console.clearScreen();
  drawBanner(console);
  console.setWindow(1, 1, 80, 25);
  console.moveCursor(2, 20);
  console.setForeground(colour::kWhite);
  console.setBackground(colour::kBlack);
  if (waitForKey) {
    writeLine("Process Complete ..... Press any key ");
    console.getKey();
  } else {
    writeLine("Process complete.....");
  }
}

}  // namespace flbanner
