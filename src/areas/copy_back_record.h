// The record of a copy back in progress: its kinds, and their bytes in the run file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "areas/sector_print.h"

namespace flbanner {

class RunFile;

// A list whose new text is at most this long is journalled: the record holds the whole text.
inline constexpr std::size_t kJournalledTextLimit = 64 * 1024;

// What each kind holds besides the names and the head. 1.0.0 wrote the first two; this
// version writes the next two, the same with what the list held before, and the recovery the
// last, for a cut-off copy back whose list another program appended to since.

// "copy back 2": a whole new text, `head` and then the rest that only the work file holds.
struct WholeText {
  std::uint64_t tailSize = 0;  // the rest of the new text, after `head`; 0: a journal
  std::uint64_t tailHash = 0;  // ContentHash of the rest
  bool operator==(const WholeText&) const = default;
};

// "copy back 3": `head` over the list's header, the rest of the list kept as it stands.
struct HeaderInPlace {
  std::uint64_t listSize = 0;  // the size the list keeps
  bool operator==(const HeaderInPlace&) const = default;
};

// "copy back 4": a whole new text, and the old text's print split at the new text's end.
struct WholeTextAndOldPrint : WholeText {
  SectorPrint oldText;
  bool operator==(const WholeTextAndOldPrint&) const = default;
};

// "copy back 5": a header in place, and the old header with the hash of the rest.
struct HeaderInPlaceAndOldHeader : HeaderInPlace {
  std::string oldHead;         // the list's first head.size() bytes as they were
  std::uint64_t restHash = 0;  // ContentHash of the list's bytes after them
  bool operator==(const HeaderInPlaceAndOldHeader&) const = default;
};

// "copy back 6": a whole new text followed by `appended`, the bytes another program added to
// the list after its copy back was cut off. `oldText` is the print of the list as the recovery
// found it, split at the end of the whole text; that list is itself a cut-off copy back, so
// finding it untouched settles nothing: it is finished too.
struct WholeTextAndUpload : WholeTextAndOldPrint {
  std::string appended;
  bool operator==(const WholeTextAndUpload&) const = default;
};

using CopyBackKind = std::variant<WholeText, HeaderInPlace, WholeTextAndOldPrint,
                                  HeaderInPlaceAndOldHeader, WholeTextAndUpload>;

struct CopyBackRecord {
  std::string listName;  // the DOS names, as the run built them
  std::string workName;
  std::uint64_t listInode = 0;  // the list as it was read; read back for 1.0.0's kinds alone
  std::string head;             // the new text's start: its header box, or all of it
  bool removeWork = false;
  CopyBackKind kind;

  // The tail of a whole new text (kinds 2, 4 and 6), else nothing.
  const WholeText* wholeText() const;
  // The old text's print of a whole new text (kinds 4 and 6), else nothing.
  const WholeTextAndOldPrint* oldPrint() const;
  // What follows the head and the tail in the new text (kind 6), else nothing.
  std::string_view appended() const;
  // The size a list written over in its header keeps (kinds 3 and 5), else nothing.
  const HeaderInPlace* headerInPlace() const;
  // The record holds the whole new text.
  bool journalled() const {
    const WholeText* whole = wholeText();
    return whole != nullptr && whole->tailSize == 0;
  }
  // The work file holds the whole new text, and nothing else does.
  bool needsWorkFile() const {
    const WholeText* whole = wholeText();
    return whole != nullptr && whole->tailSize != 0;
  }
  std::uint64_t textSize() const {
    const WholeText* whole = wholeText();
    return whole != nullptr ? workTextSize() + appended().size() : headerInPlace()->listSize;
  }
  // The size of the new text as the work file holds it: the head and the tail.
  std::uint64_t workTextSize() const { return head.size() + wholeText()->tailSize; }
  // The record tells what the list held before.
  bool knowsOldText() const {
    return oldPrint() != nullptr || std::holds_alternative<HeaderInPlaceAndOldHeader>(kind);
  }

  bool operator==(const CopyBackRecord&) const = default;
};

std::string encodeCopyBackRecord(const CopyBackRecord& record);
std::optional<CopyBackRecord> decodeCopyBackRecord(std::string_view bytes);

// The record of a batch, "copy backs 1": the records of its lists, in order, each a kind that
// tells what its list held before. One record is written as itself.
std::string encodeCopyBackRecords(const std::vector<const CopyBackRecord*>& records);
// A batch's records, or one record's alone; nothing for bytes this version cannot read.
std::optional<std::vector<CopyBackRecord>> decodeCopyBackRecords(std::string_view bytes);

// Before the list is written over: the record is in the run file, on the disk (a failure is
// recorded).
void noteCopyBack(RunFile& runFile, const CopyBackRecord& record);
// The same for the lists of a batch, before any of them is written over.
void noteCopyBacks(RunFile& runFile, const std::vector<const CopyBackRecord*>& records);
// Once the list holds its whole text and is on the disk.
void clearCopyBack(RunFile& runFile);

}  // namespace flbanner
