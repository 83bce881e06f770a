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

#include "areas/sector_print.h"

namespace flbanner {

class RunFile;

// A list whose new text is at most this long is journalled: the record holds the whole text.
inline constexpr std::size_t kJournalledTextLimit = 64 * 1024;

struct CopyBackRecord {
  std::string listName;  // the DOS names, as the run built them
  std::string workName;
  std::uint64_t listInode = 0;  // the list as it was read
  std::string head;             // the new text's start: its header box, or all of it
  std::uint64_t tailSize = 0;   // the rest of the new text, which only the work file holds
  std::uint64_t tailHash = 0;   // ContentHash of the rest
  bool removeWork = false;
  // Set when the rest of the new text is the list's own, as it stands from the end of `head`
  // on (a nightly rerun over a list that had an upload: only its count changed): only the head
  // is written over, and the list keeps this size.
  std::optional<std::uint64_t> sizeKept;
  // What the list held before it was written over, to tell the list as a cut-off copy back
  // leaves it from one another program wrote since (records of 1.0.0 have none of it). A whole
  // copy: the old text's print, split at the new text's size.
  std::optional<SectorPrint> oldText;
  // Written over in its header alone: the list's first head.size() bytes as they were, and the
  // ContentHash of the rest of it, which the copy back leaves as it is.
  std::optional<std::string> oldHead;
  std::uint64_t restHash = 0;

  // The record holds the whole new text.
  bool journalled() const { return tailSize == 0 && !sizeKept; }
  // The work file holds the whole new text, and nothing else does.
  bool needsWorkFile() const { return tailSize != 0; }
  std::uint64_t textSize() const { return sizeKept ? *sizeKept : head.size() + tailSize; }
  // The record tells what the list held before.
  bool knowsOldText() const { return sizeKept ? oldHead.has_value() : oldText.has_value(); }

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
