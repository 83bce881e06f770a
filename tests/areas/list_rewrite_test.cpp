// The main job through the real binary, run unattended with no terminal, in temporary BBS
// folders; every list compared byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/bbs_folder.h"
#include "support/runtime_error_report.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::headerBytes;
using testing::ordinaryArea;

// Both ends are included, so numberedLines(1, 10) less three header lines is numberedLines(4, 10).
// Each line carries its own number, so one lost, doubled or moved shows up in a byte comparison.
std::string numberedLines(int first, int last) {
  std::string bytes;
  for (int i = first; i <= last; ++i) bytes += "FILE" + std::to_string(i) + ".ZIP  a file\r\n";
  return bytes;
}

// The folder c plays drive C:, so this is the file that the program's messages call
// C:\FILES\sffiles.bbs. The work file lies beside it, with a B put before the name.
const char* const kList = "c/FILES/SFFILES.BBS";
const char* const kWork = "c/FILES/BSFFILES.BBS";

TEST(ListRewrite, TenLinesWithThreeHeaderLinesByteForByte) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "3", .bbsName = "Test BBS", .removeBackups = "N"});
  bbs.areas({ordinaryArea("Utilities", "FILES")});
  bbs.write(kList, numberedLines(1, 10));
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardOutput, "");
  const std::string bar(11, '\xCD');
  // The box is spelled out here instead of taken from headerBytes, so this test does not lean on
  // the helper that the later ones compare with. Ten lines less the three replaced leave a count
  // of 7, and the file lines start again at number 4.
  const std::string expected =
      "\r\n\r\n"
      "\xC9" +
      bar + "[ Test BBS ]" + std::string(54, '\xCD') +
      "\xBB\r\n"
      "\xBA      Utilities" +
      std::string(62, ' ') +
      "\xBA\r\n"
      "\xBA      File Area # 1                    Number of Files : 7" +
      std::string(19, ' ') +
      "\xBA\r\n"
      "\xC8" +
      std::string(77, '\xCD') + "\xBC\r\n" + numberedLines(4, 10);
  EXPECT_EQ(bbs.read(kList), expected);
  EXPECT_EQ(bbs.read(kWork), expected);  // "N": the work file stays, holding the same text
}

TEST(ListRewrite, EachListShapeGetsTheHeaderAndKeepsItsOtherLinesWithCrLf) {
  // The count is the list's lines less the header lines and is not held at zero: two lines with
  // five header lines give -3, an empty list with four gives -4.
  struct Case {
    const char* what;
    std::string headerLines;
    std::string list;
    std::string expected;  // after the header box
    long long count;
  };
  // A line ends at a CR, and an LF right after it belongs to that line end. An LF without a CR
  // before it is ordinary text, so "a\nb\nc\n" is a single line, which the one header line uses
  // up. Ctrl-Z ends the list and is no line itself: "old", "x", Ctrl-Z counts 2 - 1 = 1. A last
  // line without its line end still counts and is given CR LF.
  const Case cases[] = {
      {"fewer lines than header lines", "5", "a\r\nb\r\n", "", -3},
      {"empty list", "4", "", "", -4},
      {"last line without CR LF", "1", "old\r\nx\r\ny", "x\r\ny\r\n", 2},
      {"Ctrl-Z at the end", "1", "old\r\nx\r\n\x1A", "x\r\n", 1},
      {"Ctrl-Z inside ends the list", "1", "old\r\nx\r\n\x1Ay\r\n", "x\r\n", 1},
      {"LF alone is one line", "1", "a\nb\nc\n", "", 0},
      {"CR alone becomes CR LF", "1", "old\rx\ry", "x\r\ny\r\n", 2},
      {"header lines 0 counts as 1", "0", "old\r\nx\r\n", "x\r\n", 1},
      {"negative header lines counts as 1", "-2", "old\r\nx\r\n", "x\r\n", 1},
      {"bytes pass through", "1", "h\r\n\x01\xFF\x1B[2J\n\r\n", "\x01\xFF\x1B[2J\n\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    bbs.settings({.headerLines = c.headerLines, .removeBackups = "Y"});
    bbs.areas({ordinaryArea("Sec", "FILES")});
    bbs.write(kList, c.list);
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(bbs.read(kList), headerBytes("BBS", "Sec", 1, c.count) + c.expected);
    EXPECT_FALSE(bbs.exists(kWork));
  }
}

// The first run leaves six box lines and seven file lines. With six header lines the second run
// takes off exactly that box and counts 13 - 6 = 7 again, so the bytes come out the same. With the
// setting still at 3 it would leave half the old box among the files.
TEST(ListRewrite, ASecondRunWithSixHeaderLinesReplacesTheFirstHeaderExactly) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "3"});
  bbs.areas({ordinaryArea("Sec", "FILES")});
  bbs.write(kList, numberedLines(1, 10));
  ASSERT_EQ(bbs.run().status, 0);
  const std::string afterFirst = bbs.read(kList);
  bbs.settings({.headerLines = "6"});
  ASSERT_EQ(bbs.run().status, 0);
  EXPECT_EQ(bbs.read(kList), afterFirst);
}

// Two areas of one list (by one name or by another that leads to the same file): the second
// reads the list the first one wrote, as the DOS program read it, though the first one's text
// waits to be written with others; three areas of one list, the third reads the second's.
TEST(ListRewrite, AnAreaOfAListAnEarlierAreaWroteReadsWhatThatAreaWrote) {
  for (const char* settingsRemove : {"y", "N"}) {
    SCOPED_TRACE(settingsRemove);
    BbsFolder bbs;
    bbs.settings({.headerLines = "1", .lastArea = "3", .removeBackups = settingsRemove});
    bbs.areas({ordinaryArea("One", "A"), ordinaryArea("Two", "a"), ordinaryArea("Three", "A")});
    bbs.write("c/A/SFFILES.BBS", "old\r\nfile\r\n");
    ASSERT_EQ(bbs.run().status, 0);
    const std::string first = headerBytes("BBS", "One", 1, 1) + "file\r\n";
    // Each box's first line is an empty one: the next area's one header line.
    const std::string second = headerBytes("BBS", "Two", 2, 6) + first.substr(2);
    const std::string third = headerBytes("BBS", "Three", 3, 11) + second.substr(2);
    EXPECT_EQ(bbs.read("c/A/SFFILES.BBS"), third);
  }
}

// Areas of one folder whose names meet across areas: C:\X\b's list is C:\X\'s work file (DOS
// cuts "bbsffiles" to 8 characters for that area's own work file). In DOS's order each area's
// list is written before the next area's work file is made: the later area reads what the
// earlier wrote at its work file's name, and the later area's work file empties the earlier
// area's list only once that list is written (and erases it where the settings remove work
// files), though the earlier area's text waits to be written with others'.
TEST(ListRewrite, AreasWhoseListAndWorkFileMeetAreDoneInTheirOrder) {
  const std::string oneOfX = headerBytes("BBS", "One", 1, 1) + "file\r\n";
  struct Case {
    const char* what;
    const char* firstPath;
    const char* secondPath;
    const char* removeBackups;
    int status;
    std::string list;                      // c/X/SFFILES.BBS after the run
    std::optional<std::string> workOfX;    // c/X/BSFFILES.BBS, nothing where it is gone
    bool workStoodBefore = false;          // a stale BSFFILES.BBS of the program's own
  };
  const Case cases[] = {
      {"the second's list is the first's kept work file", "C:\\X\\", "C:\\X\\b", "N", 0,
       oneOfX, headerBytes("BBS", "Two", 2, 6) + oneOfX.substr(2)},
      {"the second's list is the first's removed work file", "C:\\X\\", "C:\\X\\b", "y", 1,
       oneOfX, std::nullopt},
      {"the second's list is the first's removed work file, made over a stale one", "C:\\X\\",
       "C:\\X\\b", "y", 1, oneOfX, std::nullopt, true},
      {"the second's work file is the first's list, kept", "C:\\X\\b", "C:\\X\\", "N", 0,
       headerBytes("BBS", "Two", 2, 1) + "g\r\n", headerBytes("BBS", "Two", 2, 1) + "g\r\n"},
      {"the second's work file is the first's list, removed", "C:\\X\\b", "C:\\X\\", "y", 0,
       headerBytes("BBS", "Two", 2, 1) + "g\r\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    bbs.settings({.headerLines = "1", .lastArea = "2", .removeBackups = c.removeBackups});
    AreaRecord first = ordinaryArea("One", "X");
    first.areaPath = c.firstPath;
    AreaRecord second = ordinaryArea("Two", "X");
    second.areaPath = c.secondPath;
    bbs.areas({first, second});
    const bool firstIsX = std::string(c.firstPath) == "C:\\X\\";
    bbs.write(firstIsX ? "c/X/SFFILES.BBS" : "c/X/BSFFILES.BBS", "old\r\nfile\r\n");
    if (!firstIsX) bbs.write("c/X/SFFILES.BBS", "old\r\ng\r\n");
    if (c.workStoodBefore) bbs.write("c/X/BSFFILES.BBS", "stale\r\n");
    const auto run = bbs.run();
    EXPECT_EQ(run.status, c.status) << run.standardError;
    EXPECT_EQ(bbs.read("c/X/SFFILES.BBS"), c.list);
    ASSERT_EQ(bbs.exists("c/X/BSFFILES.BBS"), c.workOfX.has_value());
    if (c.workOfX) {
      EXPECT_EQ(bbs.read("c/X/BSFFILES.BBS"), *c.workOfX);
    }
  }
}

// The answer is compared whole, not by its first letter: "yes" keeps the work file. A kept work
// file must hold the same bytes as the finished list.
TEST(ListRewrite, OnlyExactlyYOrLowerYRemovesTheWorkFile) {
  for (const auto& [answer, removed] : std::vector<std::pair<std::string, bool>>{
           {"y", true}, {"Y", true}, {"N", false}, {"yes", false}}) {
    BbsFolder bbs;
    bbs.settings({.removeBackups = answer});
    bbs.areas({ordinaryArea("Sec", "FILES")});
    bbs.write(kList, "old\r\nx\r\n");
    EXPECT_EQ(bbs.run().status, 0);
    EXPECT_EQ(bbs.exists(kWork), !removed) << answer;
    if (!removed) {
      EXPECT_EQ(bbs.read(kWork), bbs.read(kList));
    }
  }
}

// Four ways to reach a list: an empty path means the folder the program runs in, cdRom 1 sets the
// record's path aside and takes a display file whose extension is the area number, and the other
// two follow their paths whatever the case of the names on the host.
TEST(ListRewrite, WhereTheListsAre) {
  BbsFolder bbs;
  bbs.settings({.lastArea = "4", .removeBackups = "N"});
  AreaRecord here;  // empty path: the current folder
  here.sectionName = "Here";
  AreaRecord cdRom;
  cdRom.sectionName = "Disc";
  cdRom.areaPath = "C:\\IGNORED\\";
  cdRom.cdRom = 1;
  AreaRecord two = ordinaryArea("Two", "files\\two");
  two.cdRom = 2;  // shown as TRUE, treated as ordinary
  bbs.areas({here, cdRom, two, ordinaryArea("Mixed", "Files\\Mixed")});
  bbs.write("sffiles.bbs", "old\r\nhere\r\n");
  bbs.write("c/SF/DISPLAY/SFFILES.2", "old\r\ndisc\r\n");
  bbs.write("c/FILES/TWO/SFFILES.BBS", "old\r\ntwo\r\n");
  bbs.write("c/FILES/mixed/sffiles.bbs", "old\r\nmixed\r\n");
  const auto run = bbs.run();
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(bbs.read("sffiles.bbs"), headerBytes("BBS", "Here", 1, 1) + "here\r\n");
  EXPECT_TRUE(bbs.exists("BSFFILES.BBS"));
  EXPECT_EQ(bbs.read("c/SF/DISPLAY/SFFILES.2"), headerBytes("BBS", "Disc", 2, 1) + "disc\r\n");
  EXPECT_TRUE(bbs.exists("c/SF/DISPLAY/BSFFILES.2"));
  EXPECT_EQ(bbs.read("c/FILES/TWO/SFFILES.BBS"), headerBytes("BBS", "Two", 3, 1) + "two\r\n");
  // The host's spelling is kept; no second file appears beside it.
  EXPECT_EQ(bbs.read("c/FILES/mixed/sffiles.bbs"), headerBytes("BBS", "Mixed", 4, 1) + "mixed\r\n");
  // An empty answer means that the folder has no entry spelled in capitals: the list was written
  // back into the existing lower-case file.
  EXPECT_EQ(bbs.firstListed("c/FILES/mixed", {"SFFILES.BBS"}), "");
}

TEST(ListRewrite, TheRangeIsOrderedAndStartsAtItsFirstRecord) {
  BbsFolder bbs;
  // The two settings are put in order before the run, so last 3 and first 5 cover areas 3, 4 and
  // 5. Records 1, 2 and 6 have lists as well, which lets the loop below catch a range that is one
  // too wide at either end.
  bbs.settings({.lastArea = "3", .firstArea = "5"});  // last 3, first 5: areas 3 to 5
  std::vector<AreaRecord> records;
  for (int i = 1; i <= 6; ++i) {
    records.push_back(ordinaryArea("Area" + std::to_string(i), "A" + std::to_string(i)));
    bbs.write("c/A" + std::to_string(i) + "/SFFILES.BBS", "old\r\n");
  }
  bbs.areas(records);
  ASSERT_EQ(bbs.run().status, 0);
  for (int i = 1; i <= 6; ++i) {
    const std::string list = bbs.read("c/A" + std::to_string(i) + "/SFFILES.BBS");
    if (i >= 3 && i <= 5) {
      // The single line "old" is used up as the header line, so each list in the range ends as a
      // bare box with a count of 0.
      EXPECT_EQ(list, headerBytes("BBS", "Area" + std::to_string(i), i, 0));
    } else {
      EXPECT_EQ(list, "old\r\n") << i;
    }
  }
}

// The area number shown and the record read part ways here: the number starts at 0 while reading
// starts at the first record, so each box shows one less than its record's position.
TEST(ListRewrite, AFirstAreaOfZeroStartsAtTheFirstRecord) {
  BbsFolder bbs;
  bbs.settings({.firstArea = "0"});
  bbs.areas({ordinaryArea("One", "A"), ordinaryArea("Two", "B")});
  bbs.write("c/A/SFFILES.BBS", "old\r\n");
  bbs.write("c/B/SFFILES.BBS", "old\r\n");
  ASSERT_EQ(bbs.run().status, 0);
  // Area numbers 0 and 1 run over records 1 and 2.
  EXPECT_EQ(bbs.read("c/A/SFFILES.BBS"), headerBytes("BBS", "One", 0, 0));
  EXPECT_EQ(bbs.read("c/B/SFFILES.BBS"), headerBytes("BBS", "Two", 1, 0));
}

// ---- where the DOS program would have lost or damaged a list ----

TEST(ListRewrite, AnAreaPathOf79CharactersIsRefusedAndItsListKept) {
  // The path has no backslash at its end, so the list name runs straight on from it and the file
  // lies in c itself. With 11 more characters the full name has 90. Cut to 79, the list and the
  // work file would both be the bare area path, one file read and written at once.
  BbsFolder bbs;
  bbs.settings({});
  AreaRecord record;
  record.sectionName = "Long";
  const std::string folder(76, 'L');
  record.areaPath = "C:\\" + folder;  // 79 characters: list and work names cut alike
  bbs.areas({record});
  bbs.write("c/" + folder + "sffiles.bbs", "keep\r\n");
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(bbs.read("c/" + folder + "sffiles.bbs"), "keep\r\n");
}

TEST(HostileAreaPaths, ANulByteInThePathRefusesTheAreaBeforeAnythingIsCreated) {
  for (const std::string& path : {std::string("C:\\A1\\SFFILES.BBS\0", 19),
                                  std::string("C:\\A1\\\0X\\", 9), std::string("\0", 1)}) {
    BbsFolder bbs;
    bbs.settings({});
    AreaRecord record = ordinaryArea("S", "A1");
    record.areaPath = Text(path);
    bbs.areas({record});
    bbs.write("c/A1/SFFILES.BBS", "old\r\nfile\r\n");
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.standardError, ::testing::HasSubstr("NUL byte"));
    EXPECT_EQ(bbs.read("c/A1/SFFILES.BBS"), "old\r\nfile\r\n");
    EXPECT_FALSE(bbs.exists("c/A1/BSFFILES.BBS"));
  }
}

TEST(ListRewrite, LongSectionNamesStayInsideTheRecord) {
  BbsFolder bbs;
  bbs.settings({});
  // The record is built by hand because its length byte claims more than the record has. Name
  // bytes start at offset 3, so 256 - 3 = 253 of them exist, though the length says 255.
  std::array<std::uint8_t, 256> bytes{};
  bytes[2] = 255;  // a length byte past the end of the record
  for (std::size_t i = 3; i < 256; ++i) bytes[i] = 'x';
  bytes[43] = 0;  // no area path: the list is in the current folder
  bytes[167] = 0;
  bbs.rawAreaFile(std::string(bytes.begin(), bytes.end()));
  bbs.write("sffiles.bbs", "old\r\nfile\r\n");
  const auto run = bbs.run();
  ASSERT_EQ(run.status, 0) << run.standardError;
  // The name runs over the fields behind it, so their zero bytes appear in it, each at its record
  // offset less 3: 43 becomes 40 and 167 becomes 164. The box shows these NULs as they are.
  std::string section(253, 'x');
  section[40] = 0;   // the area path's length byte
  section[164] = 0;  // the cdRom byte
  EXPECT_EQ(bbs.read("sffiles.bbs"), headerBytes("BBS", section, 1, 1) + "file\r\n");
}

// The count 40000 - 3 = 39997 is past 32767, the top of a signed 16-bit number, where it would
// wrap to -25539.
TEST(ListRewrite, LongListsCountWithoutWrapping) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "3"});
  bbs.areas({ordinaryArea("Big", "FILES")});
  std::string list;
  for (int i = 0; i < 40000; ++i) list += "f\r\n";
  bbs.write(kList, list);
  ASSERT_EQ(bbs.run().status, 0);
  const std::string result = bbs.read(kList);
  // The blank after the number makes the search fail if more digits follow.
  EXPECT_NE(result.find("Number of Files : 39997 "), std::string::npos);
  EXPECT_EQ(result.size(), headerBytes("BBS", "Big", 1, 39997).size() + 39997 * 3);
}

TEST(ListRewrite, LongNamesAreWrittenWhole) {
  BbsFolder bbs;
  const std::string name(200, 'N');
  bbs.settings({.bbsName = name});
  bbs.areas({ordinaryArea("Sec", "FILES")});
  bbs.write(kList, "old\r\nx\r\n");
  ASSERT_EQ(bbs.run().status, 0);
  const std::string list = bbs.read(kList);
  EXPECT_EQ(list, headerBytes(name, "Sec", 1, 1) + "x\r\n");
  // The search starts at 4 to pass the two empty lines. The border is then 14 bytes up to the name
  // (corner, 11 bars, bracket, blank), 200 of name, 2 to close the bracket and 1 corner, so its
  // line end stands at 221.
  EXPECT_EQ(list.find("\r\n", 4), 4 + 14 + 200 + 2 + 1u);  // the top border, 217 wide
}

// A CR would split a box line and a Ctrl-Z end the list for every DOS reader, this program's
// next run included: both stand as blanks in the box, so a rerun with six header lines keeps
// every file line.
TEST(ListRewrite, CrAndCtrlZInTheNamesAreBlanksAndARerunKeepsEveryLine) {
  BbsFolder bbs;
  bbs.settings({});
  bbs.areas({ordinaryArea("Bad\032Name\rHere", "FILES")});
  bbs.write(kList, "old\r\nx\r\ny\r\n");
  ASSERT_EQ(bbs.run().status, 0);
  const std::string first = bbs.read(kList);
  EXPECT_EQ(first, headerBytes("BBS", "Bad Name Here", 1, 2) + "x\r\ny\r\n");
  // Six header lines match the box only if the names added no line to it. A CR left in the section
  // name would make seven lines, and this run would then count 9 - 6 = 3 and keep the bottom
  // border as a file.
  bbs.settings({.headerLines = "6"});
  ASSERT_EQ(bbs.run().status, 0);
  EXPECT_EQ(bbs.read(kList), first);
}

// Several spellings of one name: flbanner takes the one DOSBox opens, the first it reads, and
// the sysop hears of it once a run, with every spelling and the one taken.
TEST(ListRewrite, SeveralSpellingsOfAListAreSaidOnce) {
  BbsFolder bbs;
  if (!bbs.hostIsCaseSensitive()) GTEST_SKIP() << "one spelling per name on this host";
  bbs.settings({.lastArea = "2", .removeBackups = "N"});
  // Both areas share one folder, so the same clash is met twice in a run and a notice given per
  // area would show up as a second line.
  bbs.areas({ordinaryArea("One", "FILES"), ordinaryArea("Two", "FILES")});
  bbs.write("c/FILES/SFFILES.BBS", "old\r\nfirst\r\n");
  bbs.write("c/FILES/sffiles.bbs", "old\r\nsecond\r\n");
  // Which spelling comes first depends on the order in which the host lists the folder, so the
  // test asks for it and builds the expected notice from the answer.
  const std::string taken = bbs.firstListed("c/FILES", {"SFFILES.BBS", "sffiles.bbs"});
  const std::string other = taken == "SFFILES.BBS" ? "sffiles.bbs" : "SFFILES.BBS";
  const std::string takenBytes = bbs.read("c/FILES/" + taken);
  const std::string otherBytes = bbs.read("c/FILES/" + other);
  const auto run = bbs.run();
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "flbanner: " + (bbs.path() / "c/FILES").string() +
                                   " holds SFFILES.BBS, sffiles.bbs, one name to DOS; flbanner "
                                   "takes " +
                                   taken + ", the one DOSBox opens: remove the stray copy\n");
  EXPECT_NE(bbs.read("c/FILES/" + taken), takenBytes);
  // Only the end is compared, because area 2 rewrites the list that area 1 has just finished and
  // puts a second box above what is left of the first. The 5 skips "old\r\n", the line that area 1
  // replaced.
  EXPECT_THAT(bbs.read("c/FILES/" + taken), ::testing::EndsWith(takenBytes.substr(5)));
  EXPECT_EQ(bbs.read("c/FILES/" + other), otherBytes);
}

TEST(ListRewrite, SeveralSpellingsOfAFolderOnTheWayAreSaidOnce) {
  BbsFolder bbs;
  if (!bbs.hostIsCaseSensitive()) GTEST_SKIP() << "one spelling per name on this host";
  bbs.settings({.lastArea = "2"});
  // The doubled name is a folder on the way to both lists, not the lists' own folder. The areas
  // lie in different subfolders, so the notice has to be remembered for the folder that holds the
  // two spellings.
  bbs.areas({ordinaryArea("One", "DUP\\A"), ordinaryArea("Two", "DUP\\B")});
  bbs.write("c/DUP/A/SFFILES.BBS", "old\r\nfile\r\n");
  bbs.write("c/DUP/B/SFFILES.BBS", "old\r\nfile\r\n");
  bbs.write("c/Dup/A/SFFILES.BBS", "old\r\nfile\r\n");
  bbs.write("c/Dup/B/SFFILES.BBS", "old\r\nfile\r\n");
  const std::string taken = bbs.firstListed("c", {"DUP", "Dup"});
  const std::string other = taken == "DUP" ? "Dup" : "DUP";
  const auto run = bbs.run();
  ASSERT_EQ(run.status, 0) << run.standardError;
  EXPECT_EQ(run.standardError, "flbanner: " + (bbs.path() / "c").string() +
                                   " holds DUP, Dup, one name to DOS; flbanner takes " + taken +
                                   ", the one DOSBox opens: remove the stray copy\n");
  EXPECT_EQ(bbs.read("c/" + other + "/A/SFFILES.BBS"), "old\r\nfile\r\n");
  EXPECT_EQ(bbs.read("c/" + other + "/B/SFFILES.BBS"), "old\r\nfile\r\n");
}

// ---- failures ----

TEST(ListRewriteFailures, AMissingListShowsTheProblemAndKeepsEarlierAreas) {
  BbsFolder bbs;
  bbs.settings({.lastArea = "3"});
  bbs.areas({ordinaryArea("One", "A"), ordinaryArea("Two", "B"), ordinaryArea("Three", "C")});
  bbs.write("c/A/SFFILES.BBS", "old\r\n");
  // This file is there to make the folder exist: area 2 then fails for its missing list, not for a
  // missing path.
  bbs.write("c/B/.keep", "");
  bbs.write("c/C/SFFILES.BBS", "old\r\n");
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standardOutput, "");
  EXPECT_EQ(bbs.read("c/A/SFFILES.BBS"), headerBytes("BBS", "One", 1, 0));
  EXPECT_EQ(bbs.read("c/B/BSFFILES.BBS"), "");  // the empty work file stays
  // The run stops at the area that fails, so area 3 keeps its old list although nothing is wrong
  // with it.
  EXPECT_EQ(bbs.read("c/C/SFFILES.BBS"), "old\r\n");
}

TEST(ListRewriteFailures, ARecordBeyondTheEndIsReported) {
  BbsFolder bbs;
  // The range asks for two records and the area file holds one. Area 1 is finished before the read
  // of record 2 fails, and the exit status equals the number in the runtime error report.
  bbs.settings({.lastArea = "2"});
  bbs.areas({ordinaryArea("One", "FILES")});
  bbs.write(kList, "old\r\n");
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 100);
  EXPECT_THAT(run.standardOutput, testing::IsRuntimeErrorReport(100));
  EXPECT_EQ(bbs.read(kList), headerBytes("BBS", "One", 1, 0));
}

TEST(ListRewriteFailures, AReadOnlyListIsReportedAndKept) {
  BbsFolder bbs;
  bbs.settings({});
  bbs.areas({ordinaryArea("One", "FILES")});
  const auto list = bbs.write(kList, "old\r\nx\r\n");
  std::filesystem::permissions(list, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 5);
  EXPECT_THAT(run.standardOutput, ::testing::StartsWith("Runtime error 005 at "));
  EXPECT_THAT(run.standardError,
              ::testing::HasSubstr("cannot write over read-only C:\\FILES\\sffiles.bbs"));
  EXPECT_EQ(bbs.read(kList), "old\r\nx\r\n");
  EXPECT_EQ(bbs.read(kWork), headerBytes("BBS", "One", 1, 1) + "x\r\n");
}

// A read-only list among lists written together stops the run there, as it stopped the DOS
// program: the areas before it are written, the areas after it are not reached, so neither
// their lists nor their work files are touched.
TEST(ListRewriteFailures, AReadOnlyListAmongOthersStopsTheRunAtItsArea) {
  for (const char* removeBackups : {"y", "N"}) {
    SCOPED_TRACE(removeBackups);
    BbsFolder bbs;
    bbs.settings({.lastArea = "3", .removeBackups = removeBackups});
    bbs.areas({ordinaryArea("One", "A"), ordinaryArea("Two", "B"), ordinaryArea("Three", "C")});
    bbs.write("c/A/SFFILES.BBS", "old\r\nx\r\n");
    const auto readOnly = bbs.write("c/B/SFFILES.BBS", "old\r\nx\r\n");
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read);
    bbs.write("c/C/SFFILES.BBS", "old\r\nx\r\n");
    const auto run = bbs.run();
    EXPECT_EQ(run.status, 5) << run.standardError;
    EXPECT_EQ(bbs.read("c/A/SFFILES.BBS"), headerBytes("BBS", "One", 1, 1) + "x\r\n");
    EXPECT_EQ(bbs.read("c/B/SFFILES.BBS"), "old\r\nx\r\n");
    EXPECT_EQ(bbs.read("c/B/BSFFILES.BBS"), headerBytes("BBS", "Two", 2, 1) + "x\r\n");
    EXPECT_EQ(bbs.read("c/C/SFFILES.BBS"), "old\r\nx\r\n");
    EXPECT_FALSE(bbs.exists("c/C/BSFFILES.BBS"));
  }
}

TEST(ListRewriteFailures, AMissingAreaFolderIsReported) {
  BbsFolder bbs;
  bbs.settings({});
  bbs.areas({ordinaryArea("One", "NOWHERE")});
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 3);
  EXPECT_THAT(run.standardOutput, ::testing::StartsWith("Runtime error 003 at "));
  EXPECT_THAT(run.standardError, ::testing::HasSubstr("path not found"));
}

}  // namespace
}  // namespace flbanner

namespace flbanner {
namespace {

// The text decides, byte for byte, not the look of the list: a Ctrl-Z with bytes after it, a
// last line without its line end, a count that no longer fits, another header of the same size
// are all changes.
TEST(UnchangedLists, OnlyTheSameBytesCountAsUnchanged) {
  // This is exactly what the run would write with six header lines: 9 lines less 6 give the 3 that
  // the box already shows. Each case below departs from it in one way and must be rewritten.
  const std::string text = headerBytes("BBS", "One", 1, 3) + numberedLines(1, 3);
  const std::pair<const char*, std::string> cases[] = {
      {"bytes after a Ctrl-Z", text + "\x1A" + "junk"},
      {"no line end at the end", text.substr(0, text.size() - 2)},
      {"a file line more than the count says", text + numberedLines(4, 4)},
      // Of the same size as the new text:
      {"a Ctrl-Z where the last line end should be",
       text.substr(0, text.size() - 2) + "\x1A" + "X"},
      {"the header of another BBS", headerBytes("XYZ", "One", 1, 3) + numberedLines(1, 3)},
  };
  for (const auto& [what, list] : cases) {
    SCOPED_TRACE(what);
    BbsFolder bbs;
    bbs.settings({.headerLines = "6"});
    bbs.areas({ordinaryArea("One", "FILES")});
    bbs.write(kList, list);
    ASSERT_EQ(bbs.run().status, 0);
    // The expected count hangs on the word "more" in the case's label, so rewording that label, or
    // using the word in another, changes what is expected. The case with the extra line has 10 - 6
    // = 4 files, the others 3.
    const int lines = std::string(what).find("more") != std::string::npos ? 4 : 3;
    EXPECT_EQ(bbs.read(kList), headerBytes("BBS", "One", 1, lines) + numberedLines(1, lines));
  }
}

// A read-only list fails as it always did, whether or not its text would change.
TEST(UnchangedLists, AReadOnlyListIsStillAccessDenied) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "6"});
  bbs.areas({ordinaryArea("One", "FILES")});
  // The list already equals what the run would write: 7 lines less 6 header lines give the 1 in
  // its box. Status 5 therefore shows that write access is needed even when no byte would change.
  const std::string unchanged = headerBytes("BBS", "One", 1, 1) + numberedLines(1, 1);
  const auto list = bbs.write(kList, unchanged);
  std::filesystem::permissions(list, std::filesystem::perms::owner_read);
  const auto run = bbs.run();
  EXPECT_EQ(run.status, 5);
  EXPECT_EQ(bbs.read(kList), unchanged);
}

}  // namespace
}  // namespace flbanner
