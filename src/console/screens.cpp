/*
 * Lays out the fixed screens of a run as sequences of cursor moves, colour changes and text. Text
 * goes through the console's standard output channel and takes the colours set last, so the order
 * of calls decides how each line looks. The banner heads the review, progress and completion
 * screens, and the text after it relies on the colours and cursor position it leaves.
 */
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

// The rows are 41 characters wide, so from column 20 they end at column 60, which leaves 19
// columns free on the left and 20 on the right of an 80-column screen.
constexpr int kBannerColumn = 20;

void writeLine(Console& console, std::string_view text) {
  console.standardOutput().writeString(text);
  console.standardOutput().writeEol();
}

void writeValueLine(Console& console, std::string_view label, std::string_view value) {
  TextFile& output = console.standardOutput();
  output.writeString(label);
  output.writeString(value);
  output.writeEol();
}

void writeValueLine(Console& console, std::string_view label, std::int64_t value) {
  TextFile& output = console.standardOutput();
  output.writeString(label);
  output.writeInteger(value);
  output.writeEol();
}

}  // namespace

void drawBanner(Console& console) {
  for (int row = 1; row <= 8; ++row) {
    console.moveCursor(kBannerColumn, row);
    // Colours change only at rows 1 and 2; rows 3 to 8 keep the white on blue of row 2. The top
    // row is blue on black, so its lower half blocks look like the upper edge of the blue box.
    if (row == 1) {
      console.setForeground(colour::kBlue);
      console.setBackground(colour::kBlack);
    } else if (row == 2) {
      console.setForeground(colour::kWhite);
      console.setBackground(colour::kBlue);
    }
    console.standardOutput().writeString(kBannerRows[row - 1]);
  }
  // Only the background is reset: the foreground stays white, and callers that set no colour go on
  // in white on black.
  console.setBackground(colour::kBlack);
}

void showReviewHead(Console& console) {
  drawBanner(console);
  // The banner ends without a line end. The first one here leaves its last row, the second leaves
  // an empty row before the text.
  console.standardOutput().writeEol();
  console.standardOutput().writeEol();
}

void showReviewBody(Console& console, const ReviewValues& values) {
  console.setForeground(colour::kWhite);
  writeLine(console, "Data from FLBANNER.CFG is as follows");
  console.standardOutput().writeEol();
  console.setForeground(colour::kLightCyan);
  // The labels are padded with dots to one width, so that the values line up in a column. The
  // numbers are widened to the 64-bit overload, the texts take the other.
  writeValueLine(console, "  Starting File area Number.... : ", values.firstArea);
  writeValueLine(console, "  Ending File Area Number...... : ", values.lastArea);
  writeValueLine(console, "  Number of Header Lines....... : ", values.headerLines);
  writeValueLine(console, "  BBS Name..................... : ", values.bbsName);
  writeValueLine(console, "  Remove backup files.......... : ", values.removeBackups);
  console.standardOutput().writeEol();
}

void showContinuePrompt(Console& console) {
  console.setForeground(colour::kYellow);
  // No line end follows, so the cursor waits right behind the prompt.
  console.standardOutput().writeString("          Continue .....<Y>/<N> ");
}

void showMissingAreaFile(Console& console) {
  console.setForeground(colour::kWhite);
  console.setBackground(colour::kBlack);
  writeLine(console, "SFFAREA.DAT not found!");
  // The \a is the BEL byte, which sounds and draws no glyph. The pause comes after both lines, to
  // leave them time to be read.
  writeLine(console, "Halting!!!\a");
  console.pause(5000);
}

void showProgress(Console& console, std::string_view sectionName, std::uint8_t cdRom,
                  std::int32_t counter, std::int32_t total) {
  console.setForeground(colour::kWhite);
  console.setBackground(colour::kBlack);
  // The screen is not cleared first: each call draws over the rows of the one before.
  showReviewHead(console);
  writeLine(console, "Processing : ");
  console.standardOutput().writeEol();
  console.standardOutput().writeEol();
  console.standardOutput().writeString("File Area No. ");
  console.standardOutput().writeInteger(counter);
  console.standardOutput().writeString(" of ");
  console.standardOutput().writeInteger(total);
  console.standardOutput().writeEol();
  // The line end has already moved the cursor down, so this blanks the row about to be written.
  // Without it, a short section name drawn over a longer one would keep the old name's tail. The
  // two clears below do the same for the rows after it.
  console.clearToEndOfLine();
  writeValueLine(console, "File Section.... : ", sectionName);
  console.clearToEndOfLine();
  console.standardOutput().writeString("CDRom........... : ");
  console.standardOutput().writeBool(cdRom);
  console.standardOutput().writeEol();
  console.clearToEndOfLine();
  // The area's list is rewritten next, with nothing drawn until it is done.
  console.flush();
}

void showProblem(Console& console) {
  // The clear comes before the colour change, so the blanks take the attribute in force at the
  // call and only the text is light magenta.
  console.clearScreen();
  console.setForeground(colour::kLightMagenta);
  writeLine(console, "There seems to be a problem with either the SFFAREA.DAT file or");
  writeLine(console, "your File Area setup within SpitFire. Please verify and");
  writeLine(console, "correct. Then try program again.");
}

void showCompletion(Console& console, bool waitForKey) {
  console.clearScreen();
  drawBanner(console);
  console.setWindow(1, 1, 80, 25);
  // Setting a window sends the cursor to its first cell, so this move has to come after it.
  console.moveCursor(2, 20);
  console.setForeground(colour::kWhite);
  console.setBackground(colour::kBlack);
  if (waitForKey) {
    writeLine(console, "Process Complete ..... Press any key ");
    console.getKey();
  } else {
    writeLine(console, "Process complete.....");
  }
}

}  // namespace flbanner
