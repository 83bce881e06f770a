// The record of a copy back in progress: its kinds and their bytes in the run file, written
// before a list is written over and cleared once the list holds its whole new text.
//
// The record names the list and the work file by their DOS names, found again through the
// drive table of the run that reads it (so a drive named another way, a moved tree or a disk
// mounted from another device still finds them), and the new text by its head, its size and a
// hash of the rest. Every kind also holds the list's inode number as it was read; only a record
// of 1.0.0's kinds is finished by it (the list must still be that file), while a record that
// keeps what the list held before recognises the list by its bytes alone. A small list's record
// holds the whole new text, as a journal does, and needs no work file at all; so does a list
// whose text changes only in its header, whose record holds the new header and the list's
// size; a big list's work file must hold exactly the recorded text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "areas/sector_print.h"

namespace flbanner {

class RunFile;

// A list whose new text is at most this long is journalled: the record holds the whole text.
inline constexpr std::size_t kJournalledTextLimit = 64 * 1024;

// What each kind of record holds besides the names and the head, kind by kind. 1.0.0 wrote the
// first two, which keep nothing of the old text; this version writes the last two, the same
// with what the list held before, to tell the list as a cut-off copy back leaves it from one
// another program wrote since.

// "copy back 2": the list gets a whole new text: `head` alone (the record is a journal of it),
// or `head` and then the rest, which only the work file holds.
struct WholeText {
  std::uint64_t tailSize = 0;  // the rest of the new text, after `head`
  std::uint64_t tailHash = 0;  // ContentHash of the rest
  bool operator==(const WholeText&) const = default;
};

// "copy back 3": the list is written over in its header alone, `head`; the rest of the new
// text is the list's own as it stands (a nightly rerun over a list that had an upload: only
// its count changed).
struct HeaderInPlace {
  std::uint64_t listSize = 0;  // the size the list keeps
  bool operator==(const HeaderInPlace&) const = default;
};

// "copy back 4": a whole new text, and the old text's print split at the new text's end.
struct WholeTextAndOldPrint : WholeText {
  SectorPrint oldText;
  bool operator==(const WholeTextAndOldPrint&) const = default;
};

// "copy back 5": a header in place, and the list's first head.size() bytes as they were with
// the ContentHash of the rest of it, which the copy back leaves as it is.
struct HeaderInPlaceAndOldHeader : HeaderInPlace {
  std::string oldHead;
  std::uint64_t restHash = 0;
  bool operator==(const HeaderInPlaceAndOldHeader&) const = default;
};

using CopyBackKind =
    std::variant<WholeText, HeaderInPlace, WholeTextAndOldPrint, HeaderInPlaceAndOldHeader>;

struct CopyBackRecord {
  std::string listName;  // the DOS names, as the run built them
  std::string workName;
  std::uint64_t listInode = 0;  // the list as it was read; read back for 1.0.0's kinds alone
  std::string head;             // the new text's start: its header box, or all of it
  bool removeWork = false;
  CopyBackKind kind;

  // The whole new text's size, head and tail, and the tail's hash; nothing for a header in place.
  const WholeText* wholeText() const;
  // The header and the size the list keeps; nothing for a whole new text.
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
    return whole != nullptr ? head.size() + whole->tailSize : headerInPlace()->listSize;
  }
  // The record tells what the list held before.
  bool knowsOldText() const {
    return std::holds_alternative<WholeTextAndOldPrint>(kind) ||
           std::holds_alternative<HeaderInPlaceAndOldHeader>(kind);
  }

  bool operator==(const CopyBackRecord&) const = default;
};

std::string encodeCopyBackRecord(const CopyBackRecord& record);
std::optional<CopyBackRecord> decodeCopyBackRecord(std::string_view bytes);

// Before the list is written over: the record is in the run file and on the disk. A failure is
// recorded.
void noteCopyBack(RunFile& runFile, const CopyBackRecord& record);
// Once the list holds its whole text and is on the disk.
void clearCopyBack(RunFile& runFile);

}  // namespace flbanner
