// The run sequence in-process, with scripted keys: each run ends the process, so it runs in a
// death-test child and its files are checked afterwards.
#include "driver/program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "dos/dos_files.h"
#include "dos/io_failure.h"
#include "dos/program_end.h"
#include "settings/settings_dialog.h"
#include "support/bbs_folder.h"
#include "support/no_pending_failure.h"
#include "support/screen_picture.h"
#include "support/scripted_terminal.h"

namespace flbanner {
namespace {

using testing::attributeRow;
using testing::headerBytes;
using testing::ordinaryArea;
using testing::rowText;

// Gives each test a BBS folder of its own, with drive C: mapped to its "c" subfolder, and a
// terminal whose keys are queued before the run. Runs happen in a death-test child, so only what
// reaches the disk comes back: lists and settings change for the parent too, while keys the child
// reads stay queued in the parent's terminal. A test that runs more than once must therefore
// restore the files and clear the keys between runs.
class ProgramTest : public testing::NoPendingFailure {
 protected:
  void SetUp() override {
    NoPendingFailure::SetUp();
    dos::DriveTable drives;
    // The table is indexed from drive A, so C: takes slot 2.
    drives.roots['C' - 'A'] = (bbs_.path() / "c").string();
    dos::useDriveTable(drives);
    bbs_.areas({ordinaryArea("One", "A"), ordinaryArea("Two", "B"), ordinaryArea("Three", "C")});
    resetLists();
  }
  void TearDown() override {
    dos::forgetDriveTable();
    NoPendingFailure::TearDown();
  }

  // Belongs inside EXPECT_EXIT alone: the run ends the process, and returning from a noreturn
  // function would be undefined behaviour.
  [[noreturn]] void run(const char* commandTail) {
    Console console(terminal_);
    console.bindStandardChannels();
    Program(commandTail, console).run();
  }

  // With one header line removed, "old" goes and "file" stays, so a rewritten list is told from an
  // untouched one by its first line.
  void resetLists() const {
    for (const char* folder : {"A", "B", "C"}) {
      bbs_.write(std::string("c/") + folder + "/SFFILES.BBS", "old\r\nfile\r\n");
    }
  }
  // The settings file under whichever spelling it has on the host.
  std::string settingsFile() const {
    // On a case-sensitive host the two spellings are different files; the lower-case one wins if
    // both exist.
    return bbs_.exists("flbanner.cfg") ? bbs_.read("flbanner.cfg") : bbs_.read("FLBANNER.CFG");
  }

  std::string list(const char* folder) const {
    return bbs_.read(std::string("c/") + folder + "/SFFILES.BBS");
  }

  testing::BbsFolder bbs_;
  testing::ScriptedTerminal terminal_;
};

TEST(CommandLine, OnlyAnExactFirstXqjIsUnattended) {
  // Leading blanks are skipped and later words ignored, but the first word must match whole and in
  // capitals: "XQJX" and "xqj" both stay interactive.
  const std::pair<const char*, RunMode> cases[] = {
      {"XQJ", RunMode::unattended},        {"XQJ extra", RunMode::unattended},
      {" XQJ", RunMode::unattended},       {"xqj", RunMode::interactive},
      {"other XQJ", RunMode::interactive}, {"", RunMode::interactive},
      {"XQJX", RunMode::interactive},
  };
  for (const auto& [tail, mode] : cases) EXPECT_EQ(runModeFromCommandTail(tail), mode) << tail;
}

const char* const kAnswersTwoToThree = "2\r2\r3\rNew BBS\ry\r";

TEST_F(ProgramTest, YesRunsTheReviewedValues) {
  bbs_.settings({.bbsName = "Old BBS"});
  for (const char* yes : {"Y", "y"}) {
    resetLists();
    // The previous child read only its own copy of the queue, so its keys would otherwise be typed
    // again here.
    terminal_.clearKeys();
    terminal_.type(yes);
    terminal_.type(" ");  // the completion key
    EXPECT_EXIT(run(""), ::testing::ExitedWithCode(0), "") << yes;
    EXPECT_EQ(list("A"), headerBytes("Old BBS", "One", 1, 1) + "file\r\n");
    EXPECT_EQ(list("B"), "old\r\nfile\r\n");
  }
}

TEST_F(ProgramTest, NoAsksAgainAndReviewsTheNewValues) {
  for (const char* no : {"N", "n"}) {
    resetLists();
    // The previous pass saved "Third BBS" to the same folder, so the old settings are put back
    // first.
    bbs_.settings({.bbsName = "Old BBS"});
    terminal_.clearKeys();
    terminal_.type(no);
    terminal_.type(kAnswersTwoToThree);
    // Only a second review takes this "q" as its key, and asks once more.
    terminal_.type("q");
    terminal_.type("1\r1\r1\rThird BBS\ry\r");
    terminal_.type(" ");
    EXPECT_EXIT(run(""), ::testing::ExitedWithCode(0), "") << no;
    EXPECT_EQ(settingsFile(), "1\r\n1\r\n1\r\nThird BBS\r\ny\r\n");
    EXPECT_EQ(list("A"), headerBytes("Third BBS", "One", 1, 1) + "file\r\n");
    // The first round of answers chose areas 2 to 3; an untouched B shows that they were reviewed
    // but never run.
    EXPECT_EQ(list("B"), "old\r\nfile\r\n");
  }
}

TEST_F(ProgramTest, AnyOtherKeyAsksAgainAndRunsWithoutASecondReview) {
  bbs_.settings({.bbsName = "Old BBS"});
  terminal_.type("q");
  terminal_.type("1\r3\r2\rNew BBS\ry\r");  // first 3, last 2: the range is put in order
  // The only key left is for the completion. A second review would take this space as "any other
  // key" and ask again, with no answers queued.
  terminal_.type(" ");
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(list("A"), "old\r\nfile\r\n");
  EXPECT_EQ(list("B"), headerBytes("New BBS", "Two", 2, 1) + "file\r\n");
  EXPECT_EQ(list("C"), headerBytes("New BBS", "Three", 3, 1) + "file\r\n");
}

// F1 at the review runs the questionnaire; its scan code must not answer the completion's
// key wait, which then still waits (here: for a key that never comes).
TEST_F(ProgramTest, AFunctionKeyAtTheReviewLeavesTheCompletionWaiting) {
  bbs_.settings({});
  terminal_.pressExtended(0x3B);
  terminal_.type("1\r1\r1\rNew BBS\ry\r");
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(1), "no keyboard: the key wait");
  // The list is already written when the completion wait fails, so status 1 here does not mean
  // that nothing was done.
  EXPECT_EQ(list("A"), headerBytes("New BBS", "One", 1, 1) + "file\r\n");
}

TEST_F(ProgramTest, UnattendedNeedsNoKey) {
  bbs_.settings({.lastArea = "3"});
  // Any wait for a key would now end the run with status 1, so status 0 shows there was none.
  terminal_.setKeyboard(false);
  EXPECT_EXIT(run("XQJ"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(list("C"), headerBytes("BBS", "Three", 3, 1) + "file\r\n");
}

TEST_F(ProgramTest, AMissingSettingsFileStartsTheQuestionnaireEvenUnattended) {
  // No completion key is queued: even after the questionnaire, an unattended run ends without
  // waiting.
  terminal_.type(kAnswersTwoToThree);
  EXPECT_EXIT(run("XQJ"), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(settingsFile(), "2\r\n3\r\n2\r\nNew BBS\r\ny\r\n");
  // Two header lines removed from a two-line list leave no file line, hence the count of 0.
  EXPECT_EQ(list("B"), headerBytes("New BBS", "Two", 2, 0));
}

TEST_F(ProgramTest, WithoutAKeyboardNothingIsTouched) {
  terminal_.setKeyboard(false);
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(1), "no keyboard");
  EXPECT_FALSE(bbs_.exists("FLBANNER.CFG"));
  bbs_.settings({});
  const std::string settings = settingsFile();
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(1), "no keyboard");
  EXPECT_EQ(settingsFile(), settings);
  EXPECT_EQ(list("A"), "old\r\nfile\r\n");
}

TEST_F(ProgramTest, CtrlBreakAtThePromptEndsWith255) {
  bbs_.settings({});
  terminal_.breakWhenKeysRunOut();
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(list("A"), "old\r\nfile\r\n");
}

// The end hook is a lambda without captures, so it reaches the terminal through this pointer.
testing::ScriptedTerminal* gPausedTerminal = nullptr;

// The message stands for five seconds (asked of the terminal, not sat through), then status 1.
TEST_F(ProgramTest, AMissingAreaFileTouchesNoListAfterAFiveSecondPause) {
  bbs_.settings({});
  std::filesystem::remove(bbs_.path() / "SFFAREA.DAT");
  gPausedTerminal = &terminal_;
  EXPECT_EXIT(
      {
        setProgramEndHook([](int status) {
          // The slept time is known only in the child, so it is checked there and passed out as
          // the exit status: 77 merely differs from the expected 1.
          std::_Exit(gPausedTerminal->sleptMilliseconds == 5000 ? status : 77);
        });
        run("XQJ");
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(list("A"), "old\r\nfile\r\n");
}

TEST_F(ProgramTest, AMalformedSettingsFileIsReported) {
  bbs_.write("FLBANNER.CFG", "x1\r\n1\r\n1\r\nBBS\r\ny\r\n");
  EXPECT_EXIT(run("XQJ"), ::testing::ExitedWithCode(106), "malformed number in flbanner.cfg");
}

// Calls the dialog directly in the test process, where the keys really are used up, or goes
// through run() when the program is expected to end.
class SettingsDialogTest : public ProgramTest {
 protected:
  // Runs the dialog and checks the file it saved.
  void expectSaved(const std::string& answers, const std::string& file) {
    // Keys are not cleared between cases, so each dialog must read its answers to the last Enter
    // or the rest would spill into the next case.
    terminal_.type(answers);
    Console console(terminal_);
    console.bindStandardChannels();
    Settings settings;
    runSettingsDialog(console, settings);
    EXPECT_EQ(settingsFile(), file) << answers;
  }
};

TEST_F(SettingsDialogTest, AnswersAsTheQuestionsReadThem) {
  // Numbers are 16 bits wide and may be hexadecimal: 70000 - 65536 = 4464, and $10 is 16. Blank
  // lines are passed over for a number but accepted as a name. Two backspaces turn "Brack" into
  // "Bra", giving "Brawater", and Escape leaves no character behind.
  const std::pair<std::string, std::string> cases[] = {
      {"5\r1\r20\rBrackwater\ry\r", "5\r\n20\r\n1\r\nBrackwater\r\ny\r\n"},
      {" 7\r1\r2\rB\rN\r", "7\r\n2\r\n1\r\nB\r\nN\r\n"},
      {"7 8\r1\r2\rB\rN\r", "7\r\n2\r\n1\r\nB\r\nN\r\n"},      // the rest is discarded
      {"\r  \r7\r1\r2\rB\rN\r", "7\r\n2\r\n1\r\nB\r\nN\r\n"},  // blank lines wait
      {"-3\r$10\r70000\r\ryes\r", "-3\r\n4464\r\n16\r\n\r\nyes\r\n"},
      {"1\r2\r3\r  Name  \r y\r", "1\r\n3\r\n2\r\n  Name  \r\n y\r\n"},
      {"1\r2\r3\rBrack\b\bwater\r\x1bY\r", "1\r\n3\r\n2\r\nBrawater\r\nY\r\n"},
  };
  for (const auto& [answers, file] : cases) expectSaved(answers, file);
}

TEST_F(SettingsDialogTest, TitleAndQuestionsStandWhereTheyShould) {
  terminal_.type("5\r1\r20\rBrackwater Cove\ry");
  terminal_.type("\r");
  Console console(terminal_);
  console.bindStandardChannels();
  Settings settings;
  runSettingsDialog(console, settings);
  // The last wait is for the closing Enter, so this picture holds all five answers before the
  // dialog clears them.
  const Screen& asked = terminal_.screenAtLastKeyWait;
  // The 22-character title is centred on 80 columns: (80 - 22) / 2 = 29 blanks, so it starts in
  // column 30.
  EXPECT_EQ(rowText(asked, 15), std::string(29, ' ') + "FLBANNER Configuration");
  EXPECT_EQ(attributeRow(asked, 15, 30, 30), "1F");
  // Questions are right-aligned to 42 columns and followed by " : ", so every answer starts in
  // column 46.
  EXPECT_EQ(rowText(asked, 17), " How many header lines do you want removed : 5");
  EXPECT_EQ(rowText(asked, 18), "       What is the First File Area (Start) : 1");
  EXPECT_EQ(rowText(asked, 19), "          What is the Last File Area (End) : 20");
  EXPECT_EQ(rowText(asked, 20), "              What is the Name of your BBS : Brackwater Cove");
  EXPECT_EQ(rowText(asked, 21), "    Do you want backup files removed <Y/N> : y");
  EXPECT_EQ(attributeRow(asked, 21, 1, 1), "1E");
  EXPECT_EQ(attributeRow(asked, 21, 46, 46), "1E");  // the typed answer echoes in yellow on blue
  EXPECT_EQ(rowText(asked, 2).substr(20, 4), "\xC9\xCD[ ");  // the banner above
  // Cleared on return, on black.
  EXPECT_EQ(rowText(console.screen(), 15), "");
  // Bits 4 to 6 of a text attribute hold the background colour; 0 is black.
  EXPECT_EQ(console.screen().attribute() & 0x70, 0);
  EXPECT_EQ(settings.lastArea, 20);
  EXPECT_EQ(settings.bbsName, Text("Brackwater Cove"));
}

// The old settings stay, byte for byte, until all five answers are in; where there was no
// file, none is left.
TEST_F(SettingsDialogTest, AMalformedAnswerKeepsTheOldSettingsFile) {
  // Each with the question its malformed answer was given to, as the line names it.
  const std::pair<const char*, const char*> cases[] = {
      {"five\r", "How many header lines do you want removed"},
      {"5\r1x\r", "What is the First File Area \\(Start\\)"},
      {"5\r1\r$\r", "What is the Last File Area \\(End\\)"},
      {"n4\r", "How many header lines do you want removed"},
  };
  for (const auto& [answers, question] : cases) {
    bbs_.settings({.bbsName = "Good BBS"});
    const std::string old = settingsFile();
    terminal_.clearKeys();
    terminal_.type("N");  // at the review: ask again
    terminal_.type(answers);
    // The expected message is a regular expression, which is why the questions above escape their
    // parentheses.
    EXPECT_EXIT(run(""), ::testing::ExitedWithCode(106),
                std::string("flbanner: the answer to \"") + question +
                    "\" is not a number: invalid numeric format")
        << answers;
    EXPECT_EQ(settingsFile(), old) << answers;
  }
  std::filesystem::remove(bbs_.path() / "flbanner.cfg");
  terminal_.clearKeys();
  // Without a settings file there is no review, so no "N" comes before the answers.
  terminal_.type("5\r1x\r");
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(106), "is not a number");
  EXPECT_FALSE(bbs_.exists("FLBANNER.CFG"));
  EXPECT_FALSE(bbs_.exists("flbanner.cfg"));
}

TEST_F(SettingsDialogTest, ABreakInTheQuestionnaireKeepsTheOldSettingsFile) {
  bbs_.settings({.bbsName = "Good BBS"});
  const std::string old = settingsFile();
  // "n" answers the review, then two of the five answers go in before the break.
  terminal_.type("n5\r1\r");
  terminal_.breakWhenKeysRunOut();
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(255), "");
  EXPECT_EQ(settingsFile(), old);
  EXPECT_EQ(list("A"), "old\r\nfile\r\n");
}

TEST_F(SettingsDialogTest, NewAnswersReplaceALongerFileWhole) {
  bbs_.settings({.bbsName = std::string(200, 'L')});
  // In order: N at the review, five answers, Y at the second review, and a space for the
  // completion.
  terminal_.type("N1\r1\r1\rB\ry\rY ");
  EXPECT_EXIT(run(""), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(settingsFile(), "1\r\n1\r\n1\r\nB\r\ny\r\n");
}

}  // namespace
}  // namespace flbanner
