#include "areas/sector_print.h"

#include <algorithm>
#include <functional>

namespace flbanner {
namespace {

// Keeps the low 32 bits, so a cell costs the record 4 bytes.
std::uint32_t cellHash(const ContentHash& cell) { return static_cast<std::uint32_t>(cell.value()); }

std::uint64_t nextCellEnd(std::uint64_t start, std::uint64_t split, std::uint64_t secondSplit = 0) {
  std::uint64_t end = (start / kSectorSize + 1) * kSectorSize;
  if (split > start && split < end) end = split;
  if (secondSplit > start && secondSplit < end) end = secondSplit;
  return end;
}

// The list's size is one a copy back leaves: the old text's, the new text's, or, while the
// copy back was making the list longer, one in between.
bool sizeACopyBackLeaves(std::uint64_t size, std::uint64_t oldSize, std::uint64_t newSize) {
  if (newSize >= oldSize) return size >= oldSize && size <= newSize;
  return size == oldSize || size == newSize;
}

// The ends must agree too: a text's last cell may be cut short, so one index can cover different
// bytes in two texts. Callers check first that each print has as many cells as ends.
bool cellMatches(const SectorPrint& found, const std::vector<std::uint64_t>& foundEnds,
                 std::size_t cell, const SectorPrint& text,
                 const std::vector<std::uint64_t>& textEnds) {
  return cell < text.cells.size() && textEnds[cell] == foundEnds[cell] &&
         text.cells[cell] == found.cells[cell];
}

}  // namespace

std::uint64_t SectorPrinter::cellEnd() const {
  return nextCellEnd(cellStart_, split_, secondSplit_);
}

// Chunks may start and stop anywhere: a cell's hash stays open in `cell_` between calls and moves
// to `done_` only when the cell is full.
void SectorPrinter::add(const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const std::uint64_t end = cellEnd();
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, end - position_));
    cell_.add(bytes, take);
    bytes += take;
    count -= take;
    position_ += take;
    if (position_ == end) {
      done_.push_back(cellHash(cell_));
      cell_ = {};
      cellStart_ = end;
    }
  }
}

// The unfinished last cell goes into the copy alone, so adding can go on afterwards. A text ending
// on a cell's end gets no empty cell.
std::vector<std::uint32_t> SectorPrinter::cells() const {
  std::vector<std::uint32_t> all = done_;
  if (position_ > cellStart_) all.push_back(cellHash(cell_));
  return all;
}

SectorPrint SectorPrint::of(std::string_view text, std::uint64_t split) {
  SectorPrinter printer(split);
  printer.add(text);
  return {printer.size(), printer.cells()};
}

// The hash needs the bytes in order, so a gap breaks the print for good, while bytes seen before
// are skipped: with 1000 printed, 300 bytes at 900 add only their last 200.
void PassPrinter::takenFromDisk(std::uint64_t position, const std::uint8_t* bytes,
                                std::size_t count) {
  if (broken_) return;
  if (position > sectors_.size()) {
    broken_ = true;
    return;
  }
  const std::uint64_t seen = sectors_.size() - position;
  if (seen < count) sectors_.add(bytes + seen, count - static_cast<std::size_t>(seen));
}

// An empty span means no sector needs cutting: the split is on a boundary, or at or past the end.
PassPrinter::Span PassPrinter::sectorSplitBy(std::uint64_t split) const {
  if (split % kSectorSize == 0 || split >= size()) return {};
  const std::uint64_t start = split / kSectorSize * kSectorSize;
  return {start, std::min(start + kSectorSize, size())};
}

std::optional<SectorPrint> PassPrinter::printSplitAt(std::uint64_t split,
                                                     std::string_view sector) const {
  SectorPrint print{size(), sectors_.cells()};
  const Span span = sectorSplitBy(split);
  if (span.end == span.start) return print;
  // The sector is one cell of the whole-sector print; split, it is two.
  const auto cell = static_cast<std::size_t>(span.start / kSectorSize);
  // The bytes given must be those the pass printed, or the halves would belong to another text.
  // The size is compared first, so the sector has a cell to look at.
  if (sector.size() != span.end - span.start ||
      SectorPrint::of(sector, 0).cells[0] != print.cells[cell]) {
    return std::nullopt;
  }
  // The split lies strictly inside the span, so there are exactly two halves.
  const SectorPrint halves = SectorPrint::of(sector, split - span.start);
  print.cells[cell] = halves.cells[0];
  print.cells.insert(print.cells.begin() + static_cast<std::ptrdiff_t>(cell) + 1, halves.cells[1]);
  return print;
}

std::vector<std::uint64_t> cellEnds(std::uint64_t size, std::uint64_t split,
                                    std::uint64_t secondSplit) {
  std::vector<std::uint64_t> ends;
  for (std::uint64_t start = 0; start < size;) {
    start = std::min(nextCellEnd(start, split, secondSplit), size);
    ends.push_back(start);
  }
  return ends;
}

// Equals the size of cellEnds without building it: 2S + 1 bytes split at S + 5 make 3 + 1 cells.
std::uint64_t cellCount(std::uint64_t size, std::uint64_t split) {
  const std::uint64_t sectors = size / kSectorSize + (size % kSectorSize != 0 ? 1 : 0);
  return sectors + (split % kSectorSize != 0 && split < size ? 1 : 0);
}

bool holdsOldTextAfter(const SectorPrint& found, const SectorPrint& oldText,
                       std::uint64_t newSize) {
  if (found.size != newSize && !(found.size == oldText.size && oldText.size > newSize)) {
    return false;
  }
  const auto foundEnds = cellEnds(found.size, newSize);
  const auto oldEnds = cellEnds(oldText.size, newSize);
  if (foundEnds.size() != found.cells.size() || oldEnds.size() != oldText.cells.size()) {
    return false;
  }
  // Only cells from `newSize` on are compared, and one starts exactly there as it is the split. A
  // list already cut to `newSize` has none and passes.
  for (std::size_t cell = 0; cell < found.cells.size(); ++cell) {
    const std::uint64_t start = cell == 0 ? 0 : foundEnds[cell - 1];
    if (start >= newSize && !cellMatches(found, foundEnds, cell, oldText, oldEnds)) return false;
  }
  return true;
}

ListState recogniseHead(std::string_view found, std::string_view oldHead,
                        std::string_view newHead) {
  if (found.size() != oldHead.size() || found.size() != newHead.size()) {
    return ListState::changedSince;
  }
  bool allOld = true;
  bool allNew = true;
  // Compares the bytes themselves, a sector at a time; the last piece may be shorter.
  for (std::size_t at = 0; at < found.size(); at += kSectorSize) {
    const std::string_view cell = found.substr(at, kSectorSize);
    const bool isOld = cell == oldHead.substr(at, kSectorSize);
    const bool isNew = cell == newHead.substr(at, kSectorSize);
    if (!isOld && !isNew) return ListState::changedSince;
    allOld = allOld && isOld;
    allNew = allNew && isNew;
  }
  if (allOld) return ListState::untouched;
  return allNew ? ListState::finished : ListState::cutOff;
}

namespace {

// A print's cells found by the bytes they cover.
class CellsByRange {
 public:
  CellsByRange(const SectorPrint& print, std::uint64_t split, std::uint64_t secondSplit = 0)
      : print_(print), ends_(cellEnds(print.size, split, secondSplit)) {}
  bool fits() const { return ends_.size() == print_.cells.size(); }
  // The hash of the cell that covers exactly [start, end), if there is one.
  std::optional<std::uint32_t> cell(std::uint64_t start, std::uint64_t end) const {
    const auto at = std::lower_bound(ends_.begin(), ends_.end(), end);
    if (at == ends_.end() || *at != end) return std::nullopt;
    const auto index = static_cast<std::size_t>(at - ends_.begin());
    if ((index == 0 ? 0 : ends_[index - 1]) != start) return std::nullopt;
    return print_.cells[index];
  }

 private:
  const SectorPrint& print_;
  std::vector<std::uint64_t> ends_;
};

// What the found list's first `size` bytes hold, cell by cell: the old text's or the new
// text's, as a copy back cut off anywhere (or not begun, or done) leaves them, or neither.
struct StartSeen {
  ListState state = ListState::changedSince;
  bool beginsNew = false;  // its first cell is the new text's: the copy back had begun
};

StartSeen stateOfStart(const CellsByRange& atNewEnd, const CellsByRange& atBothEnds,
                       const CellsByRange& oldText, std::uint64_t oldSize,
                       const CellsByRange& newText, std::uint64_t newSize, std::uint64_t size) {
  bool allOld = true;
  bool allNew = true;
  bool beginsNew = false;
  for (std::uint64_t start = 0; start < size;) {
    // Old and new cells cover the same bytes but in the sector where the old text ends and the
    // new one goes on: there the new cell runs past the old text's end.
    const std::uint64_t newEnd = std::min(nextCellEnd(start, newSize), newSize);
    const std::uint64_t oldEnd = std::min(nextCellEnd(start, newSize), oldSize);
    const bool isNew = start < newSize && newEnd <= size && atNewEnd.cell(start, newEnd) &&
                       atNewEnd.cell(start, newEnd) == newText.cell(start, newEnd);
    const bool isOld = start < oldSize && oldEnd <= size && atBothEnds.cell(start, oldEnd) &&
                       atBothEnds.cell(start, oldEnd) == oldText.cell(start, oldEnd);
    if (start == 0) beginsNew = isNew;
    if (isNew) {
      allOld = allOld && isOld && oldEnd == newEnd;
      start = newEnd;
    } else if (isOld) {
      allNew = false;
      start = oldEnd;
    } else {
      return {};
    }
  }
  if (allOld && size == oldSize) return {ListState::untouched, beginsNew};
  if (allNew && size == newSize) return {ListState::finished, beginsNew};
  return {ListState::cutOff, beginsNew};
}

}  // namespace

ListStart recogniseListStart(const FoundPrints& found, const SectorPrint& oldText,
                             const SectorPrint& newText) {
  const std::uint64_t size = found.atNewEnd.size;
  const std::uint64_t oldSize = oldText.size;
  const std::uint64_t newSize = newText.size;
  const CellsByRange atNewEnd(found.atNewEnd, newSize);
  const CellsByRange atBothEnds(found.atBothEnds, newSize, oldSize);
  const CellsByRange oldCells(oldText, newSize);
  const CellsByRange newCells(newText, newSize);
  if (found.atBothEnds.size != size || !atNewEnd.fits() || !atBothEnds.fits() || !oldCells.fits() ||
      !newCells.fits()) {
    return {};  // a print that does not fit its size
  }
  // The sizes a copy back leaves, longest first: the list's own, the new text's, the sector
  // ends a copy back making the list longer passes, and the old text's.
  std::vector<std::uint64_t> starts{size, newSize};
  for (std::uint64_t end = newSize / kSectorSize * kSectorSize; end > oldSize; end -= kSectorSize) {
    starts.push_back(end);
  }
  starts.push_back(oldSize);
  std::sort(starts.begin(), starts.end(), std::greater<>());
  for (const std::uint64_t start : starts) {
    if (start > size || (start == size && !sizeACopyBackLeaves(size, oldSize, newSize))) continue;
    const StartSeen seen =
        stateOfStart(atNewEnd, atBothEnds, oldCells, oldSize, newCells, newSize, start);
    // With bytes after it, a start cut off counts only where the copy back had begun: the old
    // text's first bytes at any other size are a list shortened, or rebuilt, by hand.
    if (seen.state == ListState::changedSince ||
        (start < size && seen.state == ListState::cutOff && !seen.beginsNew)) {
      continue;
    }
    return {seen.state, start};
  }
  return {};
}

}  // namespace flbanner
