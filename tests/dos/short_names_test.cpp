// The emulator's short names and opens, as DOSBox 0.74 showed and opened them for folders read
// in these host orders (the probe of tests/emulator listed each folder and opened every name).
#include "dos/short_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dos/dos_name_form.h"

namespace flbanner::dos {
namespace {

struct Shown {
  const char* hostName;
  const char* shortName;
  const char* opened;  // the host name that opening the short name reached
};

void expectAsDosBox(const std::vector<Shown>& folder) {
  std::vector<std::string> names;
  for (const Shown& entry : folder) names.push_back(entry.hostName);
  const EmulatorFolder view(names);
  for (std::size_t i = 0; i < folder.size(); ++i) {
    SCOPED_TRACE(folder[i].hostName);
    EXPECT_EQ(view.shortName(i), folder[i].shortName);
    const std::optional<std::size_t> opened = view.opens(folder[i].shortName);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(names[*opened], folder[i].opened);
  }
}

TEST(EmulatorFolder, NumbersByBinarySearchOverItsSortedAliases) {
  // The number search lands on FILESB~1's neighbours and misses FILESA~9: FILES~10 twice.
  expectAsDosBox({
      {"Files Area 01", "FILESA~1", "Files Area 01"},
      {"Files Area 02", "FILESA~2", "Files Area 02"},
      {"Files Area 03", "FILESA~3", "Files Area 03"},
      {"Files Area 04", "FILESA~4", "Files Area 04"},
      {"Files Area 05", "FILESA~5", "Files Area 05"},
      {"Files Area 06", "FILESA~6", "Files Area 06"},
      {"Files Area 07", "FILESA~7", "Files Area 07"},
      {"Files Area 08", "FILESA~8", "Files Area 08"},
      {"Files Area 09", "FILESA~9", "Files Area 09"},
      {"Files Backup", "FILESB~1", "Files Backup"},
      {"Files Area 10", "FILES~10", "Files Area 11"},
      {"Files Area 11", "FILES~10", "Files Area 11"},
      {"Files Backup 2", "FILES~11", "Files Backup 2"},
  });
  expectAsDosBox({
      {"Games.collection", "GAMES~1.COL", "Games.collection"},
      {"Games Retro Area", "GAMESR~1", "Games Retro Area"},
      {"Games 01", "GAMES0~1", "Games 01"},
  });
}

// The short names the emulator shows for a folder read in this order.
void expectShortNames(const std::vector<std::string>& names,
                      const std::vector<std::string>& expected) {
  const EmulatorFolder view(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(view.shortName(i), expected[i]) << names[i];
  }
}

std::string areaName(int area) {
  char name[16];
  std::snprintf(name, sizeof name, "Files Area %03d", area);
  return name;
}

TEST(EmulatorFolder, NumbersManyAliasesOfOneStartAsItsStepForwardOverThemDoes) {
  // Aliases of one start stand in blocks by their start up to the "~" (FILESA~, FILES~,
  // FILE~): the step forward crosses them all to the last number given, but stops at an alias
  // whose number is too short to share the name's start (FILE~1.LON); the search lands before
  // it from then on: FILE~100 again and again.
  std::vector<std::string> names, expected;
  int number = 0;
  for (int area = 1; area <= 120; ++area) {
    names.push_back(areaName(area));
    const std::string digits = std::to_string(++number);
    expected.push_back(area > 105     ? "FILE~100"
                       : number < 10  ? "FILESA~" + digits
                       : number < 100 ? "FILES~" + digits
                                      : "FILE~" + digits);
    if (area == 50) {
      names.emplace_back("FILE S");
      expected.push_back("FILES~" + std::to_string(++number));
    }
    if (area == 105) {
      names.emplace_back("FIL E.longext");
      expected.emplace_back("FILE~1.LON");
    }
  }
  expectShortNames(names, expected);

  // A short number inside a block (FILES~2.X stands between FILES~19 and FILES~20) stops the
  // step there too: FILES~20 again and again.
  names = {"FI LE", "FILE S.x"};
  expected = {"FILE~1", "FILES~2.X"};
  for (int area = 1; area <= 25; ++area) {
    names.push_back(areaName(area));
    const std::string digits = std::to_string(std::min(area, 20));
    expected.push_back(area < 10 ? "FILESA~" + digits : "FILES~" + digits);
  }
  expectShortNames(names, expected);
}

TEST(EmulatorFolder, ARealNameSpeltLikeAnAlias) {
  // Read after the alias, it is renamed; read before, the alias is given a second time.
  expectAsDosBox({
      {"File Areas Long", "FILEAR~1", "File Areas Long"},
      {"FILEAR~1", "FILEAR~2", "FILEAR~1"},
  });
  expectAsDosBox({
      {"FILEAR~1", "FILEAR~1", "FILEAR~1"},
      {"File Areas Long", "FILEAR~1", "FILEAR~1"},
  });
}

TEST(EmulatorFolder, ShortNamesOfAllKinds) {
  expectAsDosBox({
      {"LongFileName9", "LONGFI~1", "LongFileName9"},
      {".bashrc", "BASHRC~1", ".bashrc"},
      {"Mixed.Txt", "MIXED.TXT", "Mixed.Txt"},
      {"ab+cd.txt", "AB+CD.TXT", "ab+cd.txt"},
      {"Filearchive.zip", "FILEAR~1.ZIP", "Filearchive.zip"},
      {"readme.markdown", "README~1.MAR", "readme.markdown"},
      {"a b.c", "AB~1.C", "a b.c"},
      {"abcdefgh.ijkl", "ABCDEF~1.IJK", "abcdefgh.ijkl"},
      {"twelvechars.tx", "TWELVE~1.TX", "twelvechars.tx"},
      {"x.y.z", "X.Y.Z", "x.y.z"},
      {"123456789", "123456~1", "123456789"},
      {"mixed.txt", "MIXED~1.TXT", "mixed.txt"},  // MIXED.TXT is taken
      {"Files.", "FILES", "Files."},
      {"files", "FILES~1", "files"},  // as FILES. is FILES
      {"AB CD.", "ABCD~1", "AB CD."},
  });
}

TEST(EmulatorFolder, OnlyTheNamesItShowsOpen) {
  const EmulatorFolder view({"File Areas Long", "Files.", "SFFILES.BBS"});
  EXPECT_FALSE(view.opens("FILEAREA").has_value());
  EXPECT_FALSE(view.opens("File Areas Long").has_value());
  EXPECT_FALSE(view.opens("..").has_value());
  EXPECT_EQ(view.opens("FILES."), 1u);  // the drive drops a trailing dot too
  EXPECT_EQ(view.opens("SFFILES.BBS"), 2u);
  EXPECT_EQ(view.showing("FILEAR~1"), std::vector<std::size_t>{0});
}

// The names as DOSBox's DOS opened them: TYPE C:\N01\DOWNLOADS\ID.TXT and so on.
TEST(DosForm, AsDosCutsAndCleansANameBeforeTheLookup) {
  const struct {
    const char* component;
    std::optional<std::string> form;
  } cases[] = {
      {"DOWNLOADS", "DOWNLOAD"},
      {"utils.dirx", "UTILS.DIR"},
      {"sffiles.1234", "SFFILES.123"},
      {"bsffiles.1234", "BSFFILES.123"},
      {"Longer Than Eight.Text", "LONGERTH.TEX"},
      {"A B", "AB"},
      {"Files.", "FILES"},
      {".AB", ".AB"},
      {"\xE5new.txt", "\xE5NEW.TXT"},  // the few bytes above 0x7F that DOS keeps
      {"\xF6\xFF\xA0\xBD", "\xF6\xFF\xA0\xBD"},
      {"FILEAR~1", "FILEAR~1"},
      {"a.b.c", std::nullopt},  // a second dot
      {"a=b", std::nullopt},
      {"a[b]", std::nullopt},
      {"caf\xc3\xa9", std::nullopt},
      {"...", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dosForm(c.component), c.form) << c.component;
  EXPECT_EQ(levelsUp("."), 0);
  EXPECT_EQ(levelsUp(".."), 1);
  EXPECT_EQ(levelsUp("..."), 2);
  EXPECT_EQ(levelsUp(". ."), 1);
  EXPECT_EQ(levelsUp(".A"), std::nullopt);
}

// Wine's short forms as DOSBox opened them (tests/emulator): extensions, dots, blanks,
// characters DOS cannot hold, bytes above 0x7F and FF, short names, a leading and a trailing dot. A
// leading dot never starts the extension (.bashrc has none), and a "~" of the name, before the
// extension or in it, becomes "_".
TEST(EmulatorFolder, OpensWineShortFormsOfItsHostNames) {
  const struct {
    const char* hostName;
    const char* wineName;
  } cases[] = {
      {"File Areas Long", "FILE~NLM"},     {"readme.markdown", "READ~MQI.MAR"},
      {"a.b.c.txt", "A_B_~BDV.TXT"},       {"Ab", "AB~~~A2V"},
      {"x y.long", "X_Y~~330.LON"},        {"\xE9t\xE9 d\xE9j\xE0.txt", "_T__~LYQ.TXT"},
      {"[x]+y=z.dat", "_X__~TFL.DAT"},     {"tilde~name", "TILD~X1U"},
      {".hidden.config", "_HID~MKM.CON"},  {"trailing.", "TRAI~22I"},
      {".bashrc", "_BAS~0WR"},             {"a~b", "A_B~~CZB"},
      {"ab~cd.e~f", "AB_C~FBZ.E_F"},       {"~x~.txt", "_X_~~LOC.TXT"},
      // Byte FF, EOF to glibc's tolower, is hashed as -1.
      {"Y\xFF long name", "Y__L~HII"},     {"\xFF", "_~~~~DLQ"},
      {"abc\xFF.txt", "ABC_~KTH.TXT"},     {"\xFF\xFF", "__~~~05M"},
  };
  std::vector<std::string> names = {"SFFILES.BBS"};
  for (const auto& c : cases) names.push_back(c.hostName);
  const EmulatorFolder view(names);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].hostName);
    EXPECT_EQ(wineShortName(cases[i].hostName), cases[i].wineName);
    EXPECT_EQ(view.opens(cases[i].wineName), i + 1);
  }
  // Only a name of Wine's shape is looked for so; a real short name is found first.
  EXPECT_EQ(view.opens("FILE~NL"), std::nullopt);
  EXPECT_EQ(view.opens("FILE~NLN"), std::nullopt);
  EXPECT_EQ(view.opens("SFFILES.BBS"), 0u);
}

// The folder's own "." and ".." are in the search too: their Wine forms reach them, unless an
// entry of the folder shows that name itself.
TEST(EmulatorFolder, TheWineFormsOfTheDotEntriesReachTheFolderAndItsParent) {
  const EmulatorFolder view({"SFFILES.BBS", "SUB"});
  EXPECT_EQ(view.opensDots("_~~~~2VB"), 0);
  EXPECT_EQ(view.opensDots("__~~~Y4D"), 1);
  EXPECT_EQ(view.opens("_~~~~2VB"), std::nullopt);
  EXPECT_EQ(view.opensDots("SUB"), std::nullopt);
  const EmulatorFolder shadowed({"_~~~~2VB"});
  EXPECT_EQ(shadowed.opens("_~~~~2VB"), 0u);
  EXPECT_EQ(shadowed.opensDots("_~~~~2VB"), std::nullopt);
  EXPECT_EQ(shadowed.opensDots("__~~~Y4D"), 1);
}

}  // namespace
}  // namespace flbanner::dos
