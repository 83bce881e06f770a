// The emulator's aliases, as DOSBox 0.74 showed them for one folder read in this host order.
#include "dos/short_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace flbanner::dos {
namespace {

TEST(EmulatorShortNames, AsDosBoxShowsThemInTheHostsOrder) {
  const std::vector<std::pair<std::string, std::string>> folder = {
      {"LongFileName9", "LONGFI~1"},
      {"LongFileName6", "LONGFI~2"},
      {"LongFileName5", "LONGFI~3"},
      {".bashrc", "BASHRC~1"},
      {"Mixed.Txt", "MIXED.TXT"},
      {"LongFileName1", "LONGFI~4"},
      {"LongFileName4", "LONGFI~5"},
      {"ab+cd.txt", "AB+CD.TXT"},
      {"Filearchive.zip", "FILEAR~1.ZIP"},
      {"readme.markdown", "README~1.MAR"},
      {"a b.c", "AB~1.C"},
      {"LongFileName3", "LONGFI~6"},
      {"abcdefgh.ijkl", "ABCDEF~1.IJK"},
      {"twelvechars.tx", "TWELVE~1.TX"},
      {"verylongname.text", "VERYLO~1.TEX"},
      {"LongFileName7", "LONGFI~7"},
      {"LongFileName10", "LONGFI~8"},
      {"File Areas Long", "FILEAR~2"},
      {"LongFileName8", "LONGFI~9"},
      {"LongFileName2", "LONGF~10"},
      {"x.y.z", "X.Y.Z"},
      {"File Areas Longer", "FILEAR~3"},
      {"LongFileName11", "LONGF~11"},
      {"123456789", "123456~1"},
      {"ALLCAPS.TXT", "ALLCAPS.TXT"},
      {"mixed.txt", "MIXED~1.TXT"},  // MIXED.TXT is taken
  };
  std::vector<std::string> names;
  for (const auto& [name, alias] : folder) names.push_back(name);
  const std::vector<std::string> shown = emulatorShortNames(names);
  ASSERT_EQ(shown.size(), folder.size());
  for (std::size_t i = 0; i < folder.size(); ++i) {
    EXPECT_EQ(shown[i], folder[i].second) << folder[i].first;
  }
}

TEST(EmulatorShortNames, AliasForm) {
  EXPECT_TRUE(looksLikeAlias("FILEAR~1"));
  EXPECT_TRUE(looksLikeAlias("longf~10.txt"));
  EXPECT_FALSE(looksLikeAlias("FILEAR~"));
  EXPECT_FALSE(looksLikeAlias("A~B"));
  EXPECT_FALSE(looksLikeAlias("SFFILES.B~1"));  // the "~" must be in the first part
  EXPECT_FALSE(looksLikeAlias("SFFILES.BBS"));
}

}  // namespace
}  // namespace flbanner::dos
