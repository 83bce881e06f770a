/*
 * Checks opening, reading and writing of the settings file, with a fixture that puts given bytes
 * into FLBANNER.CFG and loads them into Settings. Reading takes the header count once, then passes
 * of four values, each pass replacing what the one before it set. A malformed number ends the
 * process, so those cases run as death tests.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>

#include "dos/io_failure.h"
#include "support/no_pending_failure.h"
#include "support/temp_folder.h"

namespace flbanner {
namespace {

class SettingsFileTest : public testing::NoPendingFailure {
 protected:
  // `settings` is what is held before the read; fields the file does not reach keep it, so "9"
  // alone changes only headerLines.
  Settings load(const std::string& bytes, Settings settings = {}) {
    folder_.write("FLBANNER.CFG", bytes);
    TextFile file;
    EXPECT_EQ(openSettings(file), 0);
    readSettings(file, settings);
    file.close();
    return settings;
  }

  testing::TempFolder folder_;
};

TEST_F(SettingsFileTest, ReadsTheFiveValuesAndTheRepeatingPasses) {
  struct Case {
    const char* what;
    std::string bytes;
    std::int16_t headerLines, lastArea, firstArea;
    std::string bbsName, removeBackups;
  };
  // 70000 wraps to 16 bits as 70000 - 65536 = 4464, and $FFFF is hexadecimal, giving -1. After "5
  // " the next line's 20 ends up in headerLines, and the later values move up one line with it.
  const Case cases[] = {
      {"five lines", "5\r\n20\r\n1\r\nMy BBS\r\ny\r\n", 5, 20, 1, "My BBS", "y"},
      {"no line end after the fifth", "5\r\n20\r\n1\r\nMy BBS\r\ny", 5, 20, 1, "My BBS", "y"},
      {"trailing blank shifts the fields", "5 \r\n20\r\n1\r\n7\r\nName\r\ny\r\n", 20, 1, 7, "Name",
       "y"},
      {"line of blanks shifts too", "   \r\n20\r\n1\r\n7\r\nName\r\ny\r\n", 20, 1, 7, "Name", "y"},
      {"sixth line is the next lastArea", "5\r\n20\r\n1\r\nB\r\ny\r\n12\r\n", 5, 12, 1, "B", "y"},
      {"a second pass of four", "5\r\n20\r\n1\r\nB\r\ny\r\n12\r\n3\r\nC\r\nN\r\n", 5, 12, 3, "C",
       "N"},
      {"negative and wrapping numbers", "-3\r\n70000\r\n$FFFF\r\nB\r\nyes\r\n", -3, 4464, -1, "B",
       "yes"},
      {"fewer lines keep what was held", "9\r\n", 9, 0, 0, "", ""},
      {"empty file", "", 0, 0, 0, "", ""},
      {"long name keeps its last piece",
       "1\r\n2\r\n3\r\n" + std::string(255, 'a') + std::string(45, 'b') + "\r\nY\r\n", 1, 2, 3,
       std::string(45, 'b'), "Y"},
      {"the file ends at Ctrl-Z", "5\r\n20\r\n1\r\nB\r\ny\r\n\03212\r\n", 5, 20, 1, "B", "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Settings s = load(c.bytes);
    EXPECT_EQ(s.headerLines, c.headerLines);
    EXPECT_EQ(s.lastArea, c.lastArea);
    EXPECT_EQ(s.firstArea, c.firstArea);
    EXPECT_EQ(s.bbsName, Text(c.bbsName));
    EXPECT_EQ(s.removeBackups, Text(c.removeBackups));
  }
}

TEST_F(SettingsFileTest, AMalformedNumberEndsWithTheReport) {
  // The third file fails through that shift: 20 and 1 become headerLines and lastArea, so "My BBS"
  // is read as firstArea.
  for (const char* bytes : {"abc\r\n1\r\n2\r\nB\r\ny\r\n", "5\r\n20\r\n1x\r\nB\r\ny\r\n",
                            "5 \r\n20\r\n1\r\nMy BBS\r\ny\r\n"}) {
    folder_.write("FLBANNER.CFG", bytes);
    EXPECT_EXIT(
        {
          TextFile file;
          openSettings(file);
          Settings s;
          readSettings(file, s);
        },
        ::testing::ExitedWithCode(106), "malformed number in flbanner.cfg")
        << bytes;
  }
}

// No file has been written, so the open gives 2, file not found, and must leave no failure
// pending.
TEST_F(SettingsFileTest, OpenGivesBackTheFailureCode) {
  TextFile file;
  EXPECT_EQ(openSettings(file), 2);
  EXPECT_EQ(pendingFailure(), 0);
}

TEST_F(SettingsFileTest, WritesFiveLinesLastAreaBeforeFirst) {
  TextFile file;
  file.assign(kSettingsFileName);
  file.openWrite();
  Settings s;
  s.headerLines = 5;
  s.firstArea = 1;
  s.lastArea = 20;
  s.bbsName = "Brackwater Cove";
  s.removeBackups = "y";
  writeSettings(file, s);
  // The file is read back with no close here, so writeSettings must itself have put the bytes on
  // disk.
  EXPECT_EQ(folder_.read("FLBANNER.CFG"), "5\r\n20\r\n1\r\nBrackwater Cove\r\ny\r\n");
  EXPECT_EQ(load(folder_.read("FLBANNER.CFG")).bbsName, Text("Brackwater Cove"));
}

TEST(RemoveBackups, OnlyExactlyYOrLowerYMeansYes) {
  const std::pair<const char*, bool> cases[] = {{"Y", true},    {"y", true},   {"N", false},
                                                {"yes", false}, {" y", false}, {"", false}};
  for (const auto& [answer, yes] : cases) {
    Settings s;
    s.removeBackups = answer;
    EXPECT_EQ(wantsBackupsRemoved(s), yes) << answer;
  }
}

}  // namespace
}  // namespace flbanner
