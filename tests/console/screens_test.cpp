// Every screen as a picture in the screen model: its rows of text, then its colours.
#include "console/screens.h"

#include <gtest/gtest.h>

#include "support/console_fixture.h"
#include "support/screen_picture.h"

namespace flbanner {
namespace {

using testing::attributeRow;
using testing::rowText;
using testing::screenText;

// Row 1 spans columns 20 to 60, but the box below it spans 21 to 59. The coloured blanks in
// columns 20 and 60 of rows 2 to 8 don't show in the text, so the banner test checks them by
// attribute.
const std::string kBanner = "                   " + std::string(41, '\xDC') +
                            "\n"
                            "                    \xC9\xCD[ Quillmere Data Works ]" +
                            std::string(12, '\xCD') +
                            "\xBB\n"
                            "                    \xBA                                     \xBA\n"
                            "                    \xBA           Brackwater Cove           \xBA\n"
                            "                    \xBA           (555) 010-4477            \xBA\n"
                            "                    \xBA   14400 bps         24 hours/day    \xBA\n"
                            "                    \xBA                                     \xBA\n"
                            "                    \xC8" +
                            std::string(37, '\xCD') + "\xBC\n";

// These values appear in the same order in kReviewBody; change the two together.
const ReviewValues kValues{1, 20, 5, "Brackwater Cove BBS", "y"};

// Nine rows: the heading, a blank, five values, a blank and the prompt. The last row comes from
// showContinuePrompt and the others from showReviewBody, so a test needs both calls, in that
// order, before comparing with it.
const std::string kReviewBody =
    "Data from FLBANNER.CFG is as follows\n"
    "\n"
    "  Starting File area Number.... : 1\n"
    "  Ending File Area Number...... : 20\n"
    "  Number of Header Lines....... : 5\n"
    "  BBS Name..................... : Brackwater Cove BBS\n"
    "  Remove backup files.......... : y\n"
    "\n"
    "          Continue .....<Y>/<N>\n";

class ScreensTest : public testing::ConsoleFixture {
 protected:
  // The review body is written from wherever the cursor stands. Clearing after the base setup
  // brings the cursor to row 1, which the test without a banner relies on.
  void SetUp() override {
    ConsoleFixture::SetUp();
    console_.clearScreen();
  }
};

// Row 1 is drawn in 01 and rows 2 to 8 in 1F. Columns 19 and 61 are checked too, since a colour
// spilling past either edge would not show in the text.
TEST_F(ScreensTest, BannerFillsColumns20To60OfRows1To8InItsColours) {
  drawBanner(console_);
  EXPECT_EQ(screenText(screen(), 1, 8), kBanner);
  EXPECT_EQ(attributeRow(screen(), 1, 19, 21), "070101");
  EXPECT_EQ(attributeRow(screen(), 1, 60, 61), "0107");
  for (int row = 2; row <= 8; ++row) EXPECT_EQ(attributeRow(screen(), row, 19, 21), "071F1F");
  EXPECT_EQ(attributeRow(screen(), 8, 60, 61), "1F07");
  EXPECT_EQ(screen().cursorColumn(), 61);
  EXPECT_EQ(screen().cursorRow(), 8);
  EXPECT_EQ(screen().attribute(), 0x0F);  // white stays, the background is black again
}

// The banner takes 8 rows and a blank one follows, so the nine rows of the body run from 10 to 18
// and its values stand on rows 12 to 16.
TEST_F(ScreensTest, ReviewBelowTheBannerEndsAtThePromptOnRow18) {
  showReviewHead(console_);
  EXPECT_EQ(screen().cursorRow(), 10);
  EXPECT_EQ(screen().cursorColumn(), 1);
  showReviewBody(console_, kValues);
  showContinuePrompt(console_);
  EXPECT_EQ(screenText(screen(), 1, 18), kBanner + "\n" + kReviewBody);
  EXPECT_EQ(attributeRow(screen(), 10, 1, 2), "0F0F");
  for (int row = 12; row <= 16; ++row) EXPECT_EQ(attributeRow(screen(), row, 1, 1), "0B");
  EXPECT_EQ(attributeRow(screen(), 18, 11, 11), "0E");
  // The prompt's text ends in column 31; a blank in column 32 separates it from whatever is
  // written next.
  EXPECT_EQ(screen().cursorColumn(), 33);
  EXPECT_EQ(screen().cursorRow(), 18);
}

TEST_F(ScreensTest, ReviewAfterTheDialogStartsOnRow1) {
  showReviewBody(console_, kValues);
  showContinuePrompt(console_);
  EXPECT_EQ(screenText(screen(), 1, 9), kReviewBody);
  EXPECT_EQ(screen().cursorRow(), 9);
  EXPECT_EQ(screen().cursorColumn(), 33);
}

// The message carries on from the prompt's cursor at column 33, in 0F instead of the prompt's 0E.
// The beep and the wait are read from what terminal_ recorded, and the cursor ends on the row
// after the last message.
TEST_F(ScreensTest, MissingAreaFileAfterThePromptBeepsAndWaits) {
  showReviewHead(console_);
  showReviewBody(console_, kValues);
  showContinuePrompt(console_);
  showMissingAreaFile(console_);
  EXPECT_EQ(rowText(screen(), 18), "          Continue .....<Y>/<N> SFFAREA.DAT not found!");
  EXPECT_EQ(rowText(screen(), 19), "Halting!!!");
  EXPECT_EQ(attributeRow(screen(), 18, 33, 33), "0F");
  EXPECT_EQ(terminal_.beeps, 1);
  EXPECT_EQ(terminal_.sleptMilliseconds, 5000);
  EXPECT_EQ(screen().cursorRow(), 20);
}

// Both calls draw on the same rows. The 60 letters of the first name reach far past "Short" on row
// 14, so the comparison fails if the second call leaves the rest of that row standing. The numbers
// passed are the CD-ROM byte, the area and the last area: 2, 3 and 12 give TRUE and "3 of 12".
TEST_F(ScreensTest, ProgressLeavesNothingOfALongerSectionName) {
  showProgress(console_, std::string(60, 'L'), 0, 1, 12);
  showProgress(console_, "Short", 2, 3, 12);
  EXPECT_EQ(screenText(screen(), 1, 16), kBanner +
                                             "\n"
                                             "Processing :\n"
                                             "\n"
                                             "\n"
                                             "File Area No. 3 of 12\n"
                                             "File Section.... : Short\n"
                                             "CDRom........... : TRUE\n"
                                             "\n");
  EXPECT_EQ(attributeRow(screen(), 14, 1, 1), "0F");
}

// Together with the 2 used in the test above, the 1 here shows that TRUE does not depend on one
// particular value.
TEST_F(ScreensTest, ProgressSaysFalseOnlyForCdRomByteZero) {
  showProgress(console_, "S", 0, 1, 1);
  EXPECT_EQ(rowText(screen(), 15), "CDRom........... : FALSE");
  showProgress(console_, "S", 1, 1, 1);
  EXPECT_EQ(rowText(screen(), 15), "CDRom........... : TRUE");
}

TEST_F(ScreensTest, ProblemClearsTheScreenAndShowsItsTextInLightMagenta) {
  // The banner is there to be wiped: its box has text on row 4, which must be blank after the
  // message.
  drawBanner(console_);
  showProblem(console_);
  EXPECT_EQ(screenText(screen(), 1, 4),
            "There seems to be a problem with either the SFFAREA.DAT file or\n"
            "your File Area setup within SpitFire. Please verify and\n"
            "correct. Then try program again.\n"
            "\n");
  EXPECT_EQ(attributeRow(screen(), 1, 1, 1), "0D");
}

TEST_F(ScreensTest, CompletionWaitsForAKeyOnlyInteractively) {
  terminal_.type("x");
  showCompletion(console_, true);
  EXPECT_EQ(screenText(screen(), 1, 8), kBanner);
  EXPECT_EQ(rowText(screen(), 20), " Process Complete ..... Press any key");
  EXPECT_EQ(attributeRow(screen(), 20, 2, 2), "0F");
  EXPECT_EQ(terminal_.keysRead, 1);

  // keysRead counts across both calls, so staying at 1 means the second call read no key. Its text
  // is also shorter than the first, so row 20 must hold no remains of "Press any key".
  showCompletion(console_, false);
  EXPECT_EQ(rowText(screen(), 20), " Process complete.....");
  EXPECT_EQ(terminal_.keysRead, 1);
}

}  // namespace
}  // namespace flbanner
