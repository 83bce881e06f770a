#include "areas/sector_print.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace flbanner {
namespace {

std::string textOf(std::size_t size, char seed) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) text += static_cast<char>(seed + i * 7 % 53);
  return text;
}

// The list's state as the recovery sees it, the whole list a state a copy back leaves: a start
// that leaves bytes after it is no such state.
ListState stateOf(const std::string& list, const std::string& oldText, const std::string& newText) {
  FoundPrinter printer(newText.size(), oldText.size());
  printer.add(list);
  const ListStart start =
      recogniseListStart(printer.prints(), SectorPrint::of(oldText, newText.size()),
                         SectorPrint::of(newText, newText.size()));
  return start.size == list.size() ? start.state : ListState::changedSince;
}

// The copy back cut off after `written` bytes (a kill stops a write at a page), before the cut.
std::string cutOffAt(const std::string& oldText, const std::string& newText, std::size_t written) {
  std::string list = oldText;
  if (list.size() < written) list.resize(written);
  list.replace(0, written, newText, 0, written);
  return list;
}

struct Sizes {
  std::size_t oldSize, newSize;
};

class SectorPrintTest : public testing::TestWithParam<Sizes> {
 protected:
  std::string oldText = textOf(GetParam().oldSize, 'a');
  // The new text starts with another header, then the old text's lines from a shifted place.
  std::string newText = textOf(GetParam().newSize, 'A');
};

TEST_P(SectorPrintTest, WhatACopyBackLeavesIsKnown) {
  EXPECT_EQ(stateOf(oldText, oldText, newText), ListState::untouched);
  EXPECT_EQ(stateOf(newText, oldText, newText), ListState::finished);
  for (std::size_t written = 4096; written < newText.size(); written += 4096) {
    EXPECT_EQ(stateOf(cutOffAt(oldText, newText, written), oldText, newText), ListState::cutOff)
        << written;
  }
  // Every byte written, the list not cut to size yet.
  if (oldText.size() > newText.size()) {
    EXPECT_EQ(stateOf(cutOffAt(oldText, newText, newText.size()), oldText, newText),
              ListState::cutOff);
  }
  // After a power cut, any sectors of what was written may have reached the disk.
  std::mt19937 random(7);
  for (int trial = 0; trial < 20; ++trial) {
    std::string list = oldText;
    for (std::size_t at = 0; at + kSectorSize <= std::min(oldText.size(), newText.size());
         at += kSectorSize) {
      if (random() % 2 == 0) list.replace(at, kSectorSize, newText, at, kSectorSize);
    }
    EXPECT_NE(stateOf(list, oldText, newText), ListState::changedSince) << trial;
  }
}

TEST_P(SectorPrintTest, AnotherProgramsWriteIsSeen) {
  const std::string upload = "NEWFILE.ZIP  12345 12-24-26  An upload\r\n";
  // Where a kill stops the copy back: a page in, or at a sector where the text is shorter.
  const std::size_t cut = std::min<std::size_t>(4096, newText.size() / kSectorSize * kSectorSize);
  const struct {
    const char* what;
    std::string list;
  } cases[] = {
      {"an upload after the old text", oldText + upload},
      {"an upload after the new text", newText + upload},
      {"an upload after a cut-off copy", cutOffAt(oldText, newText, cut) + upload},
      {"a byte of the old text changed", std::string(oldText).replace(oldText.size() / 2, 1, "#")},
      {"a byte of the old rest changed after the cut",
       std::string(cutOffAt(oldText, newText, cut)).replace(cut + 10, 1, "#")},
      {"rewritten whole", textOf(oldText.size(), '0')},
      {"emptied", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stateOf(c.list, oldText, newText), ListState::changedSince) << c.what;
  }
}

ListStart startOf(const std::string& list, const std::string& oldText, const std::string& newText) {
  FoundPrinter printer(newText.size(), oldText.size());
  printer.add(list);
  return recogniseListStart(printer.prints(), SectorPrint::of(oldText, newText.size()),
                            SectorPrint::of(newText, newText.size()));
}

TEST_P(SectorPrintTest, AnUploadAfterWhatACopyBackLeavesIsToldFromItsStart) {
  struct State {
    std::string what;
    std::string list;
    ListState state;
  };
  std::vector<State> states{{"untouched", oldText, ListState::untouched},
                            {"finished", newText, ListState::finished}};
  // Cut off at every sector (a power cut keeps what reached the disk; a kill stops at a page).
  for (std::size_t written = kSectorSize; written < newText.size(); written += kSectorSize) {
    states.push_back({"cut off at " + std::to_string(written), cutOffAt(oldText, newText, written),
                      ListState::cutOff});
  }
  if (oldText.size() > newText.size()) {
    states.push_back({"written, not cut to size", cutOffAt(oldText, newText, newText.size()),
                      ListState::cutOff});
  }
  const std::string uploads[] = {"Z", "NEWFILE.ZIP  12345 12-24-26  An upload\r\n",
                                 textOf(700, '0')};
  for (const State& s : states) {
    const ListStart alone = startOf(s.list, oldText, newText);
    EXPECT_EQ(alone.state, s.state) << s.what;
    EXPECT_EQ(alone.size, s.list.size()) << s.what;
    for (const std::string& upload : uploads) {
      const ListStart start = startOf(s.list + upload, oldText, newText);
      EXPECT_EQ(start.state, s.state) << s.what << " + " << upload.size();
      EXPECT_EQ(start.size, s.list.size()) << s.what << " + " << upload.size();
    }
  }
}

TEST_P(SectorPrintTest, AListNoStateExplainsIsAnotherProgramsText) {
  const std::string upload = "NEWFILE.ZIP  12345 12-24-26  An upload\r\n";
  const std::size_t cut = std::min<std::size_t>(4096, newText.size() / kSectorSize * kSectorSize);
  const struct {
    const char* what;
    std::string list;
  } cases[] = {
      {"a byte of the old text changed", std::string(oldText).replace(oldText.size() / 2, 1, "#")},
      {"a byte of the old rest changed after the cut",
       std::string(cutOffAt(oldText, newText, cut)).replace(cut + 10, 1, "#") + upload},
      {"the old text's last line taken off", oldText.substr(0, oldText.size() - 40)},
      {"the old text's last line taken off and an upload added",
       oldText.substr(0, oldText.size() - 40) + upload},
      {"a line taken out of the new text",
       std::string(newText).erase(std::min(oldText.size(), newText.size()) / 2, 40)},
      {"rewritten whole", textOf(oldText.size(), '0')},
      {"rewritten whole, longer", textOf(oldText.size() + newText.size(), '0')},
      {"emptied", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startOf(c.list, oldText, newText).state, ListState::changedSince) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SectorPrintTest,
                         testing::Values(Sizes{10000, 14321}, Sizes{14321, 10000},
                                         Sizes{9000, 9001}, Sizes{20480, 20000}, Sizes{700, 330}));

TEST(SectorPrint, TheWholeNewTextOverTheOldRestIsToldWithoutTheNewText) {
  const std::string oldText = textOf(12000, 'a');
  const std::string newText = textOf(9100, 'A');
  const SectorPrint oldPrint = SectorPrint::of(oldText, newText.size());
  const auto holds = [&](const std::string& list) {
    return holdsOldTextAfter(SectorPrint::of(list, newText.size()), oldPrint, newText.size());
  };
  EXPECT_TRUE(holds(cutOffAt(oldText, newText, newText.size())));
  EXPECT_TRUE(holds(newText));
  EXPECT_FALSE(holds(cutOffAt(oldText, newText, newText.size()) + "upload\r\n"));
  EXPECT_FALSE(holds(
      std::string(cutOffAt(oldText, newText, newText.size())).replace(newText.size() + 3, 1, "#")));
  EXPECT_FALSE(holds(oldText.substr(0, 10000)));
}

TEST(SectorPrint, AHeaderWrittenInPlaceIsOldNewOrCellByCell) {
  const std::string oldHead = textOf(700, 'a');
  const std::string newHead = textOf(700, 'A');
  const std::string mixed = newHead.substr(0, kSectorSize) + oldHead.substr(kSectorSize);
  const struct {
    std::string found;
    ListState state;
  } cases[] = {
      {oldHead, ListState::untouched},
      {newHead, ListState::finished},
      {mixed, ListState::cutOff},
      {std::string(mixed).replace(3, 1, "#"), ListState::changedSince},
      {newHead.substr(0, 699), ListState::changedSince},
  };
  for (const auto& c : cases) EXPECT_EQ(recogniseHead(c.found, oldHead, newHead), c.state);
}

// The pass's print, fed as a pass reads (blocks, the one at hand seen again as the tap is set),
// split once the split is known, is the print of the text split there.
TEST(PassPrinter, ThePrintOfThePassIsThePrintOfTheText) {
  const std::string text = textOf(3 * 4096 + 100, 'a');
  const std::size_t splits[] = {
      0, 1, 511, 512, 513, 4096 + 300, text.size() - 1, text.size(), text.size() + 700};
  const std::size_t blockSizes[] = {1, 100, 512, 4096, text.size()};
  for (const std::size_t block : blockSizes) {
    for (const std::size_t split : splits) {
      PassPrinter printer;
      for (std::size_t at = 0; at < text.size(); at += block) {
        const std::string_view bytes = std::string_view(text).substr(at, block);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        printer.takenFromDisk(at, data, bytes.size());
        printer.takenFromDisk(at, data, bytes.size());  // seen again: passed over
      }
      ASSERT_FALSE(printer.broken());
      const PassPrinter::Span span = printer.sectorSplitBy(split);
      const std::string sector = text.substr(span.start, span.end - span.start);
      EXPECT_EQ(printer.printSplitAt(split, sector), SectorPrint::of(text, split))
          << "blocks of " << block << ", split at " << split;
      if (!sector.empty()) {
        // The sector's bytes read again are not those seen: the list changed in between.
        EXPECT_EQ(printer.printSplitAt(split, std::string(sector).replace(0, 1, "#")), std::nullopt)
            << "blocks of " << block << ", split at " << split;
      }
    }
  }
}

TEST(PassPrinter, BytesTakenBeforeTheTapLeaveThePrintBroken) {
  const std::string text = textOf(2000, 'a');
  PassPrinter printer;
  printer.takenFromDisk(1000, reinterpret_cast<const std::uint8_t*>(text.data()) + 1000, 1000);
  EXPECT_TRUE(printer.broken());
}

}  // namespace
}  // namespace flbanner
