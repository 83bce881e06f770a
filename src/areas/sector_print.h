// What a copy back's record keeps of a list's old text, so that the run that finds the record
// can tell a list as the interrupted copy back could have left it from one that another program
// has written since.
//
// A disk writes whole sectors, a kill stops a write at a page, and a copy back writes the new
// text in order from the start, then cuts the list to its size. So every sector of a list
// that a copy back was cut off in holds there what the old text held, or what the new text
// holds; only the sector where the new text ends may hold both (the new text's end, then the
// old text's bytes after it, until the list is cut). A print is the hash of each cell of a
// text: the sectors, with the new text's end as one more boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "dos/content_hash.h"
#include "dos/text_file.h"

namespace flbanner {

inline constexpr std::uint64_t kSectorSize = 512;

// The cells of a text fed in order from its start: each ends at the next multiple of
// kSectorSize or at a split, whichever comes first, and the last where the text ends. A split
// of 0 cuts no sector.
class SectorPrinter {
 public:
  explicit SectorPrinter(std::uint64_t split, std::uint64_t secondSplit = 0)
      : split_(split), secondSplit_(secondSplit) {}
  void add(const std::uint8_t* bytes, std::size_t count);
  void add(std::string_view bytes) {
    add(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::uint64_t size() const { return position_; }
  // The hash of every cell so far, the last one ending where the text does.
  std::vector<std::uint32_t> cells() const;

 private:
  std::uint64_t cellEnd() const;

  std::uint64_t split_;
  std::uint64_t secondSplit_;
  std::uint64_t position_ = 0;
  std::uint64_t cellStart_ = 0;
  ContentHash cell_;
  std::vector<std::uint32_t> done_;
};

// A text's size and the hashes of its cells, split at the other text's end.
struct SectorPrint {
  std::uint64_t size = 0;
  std::vector<std::uint32_t> cells;
  friend bool operator==(const SectorPrint&, const SectorPrint&) = default;

  static SectorPrint of(std::string_view text, std::uint64_t split);
};

// A list's old text's print made by the one pass that reads the list, as its blocks come from
// the disk, before the split (the new text's end) is known: the whole sectors are hashed as
// they come, and once the split is known, the one sector it falls inside is hashed again in
// two, from its bytes (printSplitAt). A block may overlap bytes already seen: they are passed
// over. A block that starts after the bytes seen (the pass took some before the tap was set)
// leaves a gap: the print is then broken, and is made apart.
class PassPrinter final : public ReadTap {
 public:
  void takenFromDisk(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) override;
  void takenFromDisk(std::uint64_t position, std::string_view bytes) {
    takenFromDisk(position, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  bool broken() const { return broken_; }
  // The bytes seen, from the text's start.
  std::uint64_t size() const { return sectors_.size(); }

  // The bytes printSplitAt needs: the sector that `split` falls inside, from `start` up to
  // `end`; an empty span where it falls inside none (at a sector's edge or at or past the end).
  struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
  };
  Span sectorSplitBy(std::uint64_t split) const;
  // The print of the bytes seen, split at `split`, given that sector's bytes; nothing when they
  // are not the bytes that were seen there.
  std::optional<SectorPrint> printSplitAt(std::uint64_t split, std::string_view sector) const;

 private:
  SectorPrinter sectors_{0};
  bool broken_ = false;
};

// The ends of the cells of a text of `size` bytes split at `split` (and `secondSplit`), in order.
std::vector<std::uint64_t> cellEnds(std::uint64_t size, std::uint64_t split,
                                    std::uint64_t secondSplit = 0);
// How many there are, counted without listing them.
std::uint64_t cellCount(std::uint64_t size, std::uint64_t split);

// What a list that a copy back may have been cut off in holds, and so what is done with it.
// The recognisers below tell the first four; only the recovery, judging a list without its
// work file, tells the last two.
enum class ListState : std::uint8_t {
  untouched,     // it holds the old text: the copy back never reached it
  finished,      // it holds the new text
  cutOff,        // the new text's start over the old text's rest, as a copy back leaves it
  changedSince,  // none of these: another program has written it
  cutToSize,     // the whole new text, then old text that the copy back's cut did not reach
  checkByHand,   // neither the work file nor the list itself can tell
};

// For a list whose new text is known only by its size: whether the list, of `found.size`
// bytes, holds the old text's rest after the new text's end, cell for cell, and its size is one
// a copy back that wrote the whole new text leaves (the new text's, up to the old text's). The
// caller checks the bytes up to the new text's end itself.
bool holdsOldTextAfter(const SectorPrint& found, const SectorPrint& oldText, std::uint64_t newSize);

// For a list whose header alone was being written over in place: what its first bytes `found`
// hold, given the old header and the new one (of one length), cell by cell. The caller checks
// that the rest of the list is as it was.
ListState recogniseHead(std::string_view found, std::string_view oldHead, std::string_view newHead);

// A list printed by the recovery, in one pass: split at the new text's end, as the record's
// prints are, and split at the old text's end as well, so that the old text's last cell can be
// told from bytes appended after it.
struct FoundPrints {
  SectorPrint atNewEnd;
  SectorPrint atBothEnds;
};

class FoundPrinter {
 public:
  FoundPrinter(std::uint64_t newSize, std::uint64_t oldSize)
      : atNewEnd_(newSize), atBothEnds_(newSize, oldSize) {}
  void add(std::string_view bytes) {
    atNewEnd_.add(bytes);
    atBothEnds_.add(bytes);
  }
  FoundPrints prints() const {
    return {{atNewEnd_.size(), atNewEnd_.cells()}, {atBothEnds_.size(), atBothEnds_.cells()}};
  }

 private:
  SectorPrinter atNewEnd_;
  SectorPrinter atBothEnds_;
};

// A list's start explained as a state a copy back leaves: the state, and the size of that
// start; the list's bytes after it were appended since (a BBS adds an upload at the end it
// finds). The longest such start wins; changedSince when none explains it.
struct ListStart {
  ListState state = ListState::changedSince;
  std::uint64_t size = 0;
};
ListStart recogniseListStart(const FoundPrints& found, const SectorPrint& oldText,
                             const SectorPrint& newText);

}  // namespace flbanner
