#include "areas/copy_back.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "dos/content_hash.h"
#include "dos/io_failure.h"
#include "dos/notices.h"
#include "dos/program_end.h"
#include "dos/rewrite_file.h"
#include "dos/run_file.h"
#include "platform/breaks.h"

namespace flbanner {
namespace {

// Fields as "<length>:<bytes>;" so that any byte of a host path passes.
void putField(std::string& out, std::string_view field) {
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ';';
}

void putNumber(std::string& out, std::uint64_t value) { putField(out, std::to_string(value)); }

class FieldReader {
 public:
  explicit FieldReader(std::string_view bytes) : rest_(bytes) {}
  bool text(std::string& out) {
    const std::size_t colon = rest_.find(':');
    std::size_t length = 0;
    if (colon == std::string_view::npos) return false;
    const auto [end, error] = std::from_chars(rest_.data(), rest_.data() + colon, length);
    if (error != std::errc() || end != rest_.data() + colon) return false;
    if (rest_.size() < colon + 1 + length + 1 || rest_[colon + 1 + length] != ';') return false;
    out = std::string(rest_.substr(colon + 1, length));
    rest_.remove_prefix(colon + 1 + length + 1);
    return true;
  }
  bool number(std::uint64_t& out) {
    std::string digits;
    if (!text(digits)) return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return error == std::errc() && end == digits.data() + digits.size();
  }
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The second form of the record (the first named files by host paths and device numbers), and
// the third, which also tells the size of a list written over only in its header: both written
// by 1.0.0. The fourth and the fifth are the second and the third with what the list held
// before: the old text's print, or the old header and the hash of the rest.
constexpr std::string_view kRecordKind = "copy back 2";
constexpr std::string_view kInPlaceRecordKind = "copy back 3";
constexpr std::string_view kPrintedRecordKind = "copy back 4";
constexpr std::string_view kPrintedInPlaceRecordKind = "copy back 5";

std::string_view kindOf(const CopyBackRecord& record) {
  if (record.sizeKept) return record.oldHead ? kPrintedInPlaceRecordKind : kInPlaceRecordKind;
  return record.oldText ? kPrintedRecordKind : kRecordKind;
}

// The cells as one field, 4 bytes each, little-endian.
std::string cellsField(const std::vector<std::uint32_t>& cells) {
  std::string out;
  for (const std::uint32_t cell : cells) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((cell >> (8 * i)) & 0xFF));
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> cellsOf(std::string_view field) {
  if (field.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint32_t> cells;
  for (std::size_t at = 0; at < field.size(); at += 4) {
    std::uint32_t cell = 0;
    for (int i = 3; i >= 0; --i) cell = (cell << 8) | static_cast<unsigned char>(field[at + i]);
    cells.push_back(cell);
  }
  return cells;
}

}  // namespace

std::string encodeCopyBackRecord(const CopyBackRecord& record) {
  std::string out;
  putField(out, kindOf(record));
  putField(out, record.listName);
  putField(out, record.workName);
  putNumber(out, record.listInode);
  putField(out, record.head);
  putNumber(out, record.tailSize);
  putNumber(out, record.tailHash);
  putNumber(out, record.removeWork ? 1 : 0);
  if (record.sizeKept) putNumber(out, *record.sizeKept);
  if (record.sizeKept && record.oldHead) {
    putField(out, *record.oldHead);
    putNumber(out, record.restHash);
  } else if (!record.sizeKept && record.oldText) {
    putNumber(out, record.oldText->size);
    putField(out, cellsField(record.oldText->cells));
  }
  return out;
}

std::optional<CopyBackRecord> decodeCopyBackRecord(std::string_view bytes) {
  FieldReader in(bytes);
  CopyBackRecord record;
  std::string kind;
  std::uint64_t removeWork = 0;
  if (!in.text(kind) ||
      (kind != kRecordKind && kind != kInPlaceRecordKind && kind != kPrintedRecordKind &&
       kind != kPrintedInPlaceRecordKind) ||
      !in.text(record.listName) || !in.text(record.workName) || !in.number(record.listInode) ||
      !in.text(record.head) || !in.number(record.tailSize) || !in.number(record.tailHash) ||
      !in.number(removeWork) || removeWork > 1) {
    return std::nullopt;
  }
  record.removeWork = removeWork == 1;
  if (kind == kInPlaceRecordKind || kind == kPrintedInPlaceRecordKind) {
    std::uint64_t size = 0;
    if (!in.number(size) || record.tailSize != 0 || size < record.head.size()) return std::nullopt;
    record.sizeKept = size;
  }
  if (kind == kPrintedInPlaceRecordKind) {
    std::string oldHead;
    if (!in.text(oldHead) || oldHead.size() != record.head.size() || !in.number(record.restHash)) {
      return std::nullopt;
    }
    record.oldHead = std::move(oldHead);
  } else if (kind == kPrintedRecordKind) {
    SectorPrint oldText;
    std::string cells;
    if (!in.number(oldText.size) || !in.text(cells)) return std::nullopt;
    std::optional<std::vector<std::uint32_t>> decoded = cellsOf(cells);
    if (!decoded || decoded->size() != cellCount(oldText.size, record.textSize())) {
      return std::nullopt;
    }
    oldText.cells = std::move(*decoded);
    record.oldText = std::move(oldText);
  }
  if (!in.atEnd()) return std::nullopt;
  return record;
}

void noteCopyBack(RunFile& runFile, const CopyBackRecord& record) {
  runFile.write(encodeCopyBackRecord(record));
}

void clearCopyBack(RunFile& runFile) { runFile.clear(false); }

namespace {

std::string described(const CopyBackRecord& record) {
  return record.listName + " from its work file " + record.workName;
}

// The record stays, and so does every file: the run ends here, before any list is touched.
[[noreturn]] void stopKeeping(const CopyBackRecord* record, const std::string& why,
                              const std::string& remedy) {
  std::string line = "the interrupted copy back";
  if (record != nullptr) line += " of " + described(*record);
  line += " cannot be finished now: " + why + "; its record stays in " + kRunFileName +
          " and nothing was touched. " + remedy;
  writeNotice(line);
  // A pending failure is the report and its code; without one, the run ends as refused.
  checkIo();
  endProgram(1);
}

constexpr const char* kRunAgain = "Run flbanner again once that is mended.";

// Whether the work file holds exactly the recorded text. A definite no (the file is gone from
// its folder, or holds another text) gives false and the reason; an error ends the run.
bool workFileHoldsTheText(const CopyBackRecord& record, RewriteFile& work, std::string& reason,
                          SectorPrint* print = nullptr) {
  work.assign(record.workName);
  work.text().openRead();
  if (const int failure = pendingFailure(); failure == failure::kFileNotFound) {
    takeIoFailure();
    reason = "its work file is gone";
    return false;
  } else if (failure != 0) {
    stopKeeping(&record, "its work file cannot be opened (" + describeFailure(failure) + ")",
                kRunAgain);
  }
  const dos::FileIdentity now = work.identity();
  if (pendingFailure() != 0) stopKeeping(&record, "its work file cannot be examined", kRunAgain);
  if (now.size != record.textSize()) {
    reason = "its work file has changed since";
    return false;
  }
  // Its start must be the recorded head, and the rest must hash as recorded.
  std::string head;
  ContentHash rest;
  SectorPrinter printer(record.textSize());
  work.readWhole([&](std::string_view bytes) {
    printer.add(bytes);
    const std::size_t used = std::min(bytes.size(), record.head.size() - head.size());
    head.append(bytes.substr(0, used));
    rest.add(bytes.substr(used));
  });
  if (pendingFailure() != 0) stopKeeping(&record, "its work file cannot be read", kRunAgain);
  if (print != nullptr) *print = {printer.size(), printer.cells()};
  if (head != record.head || rest.size() != record.tailSize || rest.value() != record.tailHash) {
    reason = "its work file has changed since";
    return false;
  }
  return true;
}

// An open of the recorded list that failed ends the run, the record kept.
void checkListOpened(const CopyBackRecord& record, const RewriteFile& list) {
  if (const int failure = pendingFailure(); failure != 0) {
    const bool notTheList = list.refusal() != dos::Refusal::none ||
                            failure == failure::kFileNotFound || failure == failure::kPathNotFound;
    if (notTheList) {
      takeIoFailure();
      stopKeeping(&record, "the list is no longer the file that was being rewritten",
                  "Check the list by hand; then remove " + std::string(kRunFileName) +
                      " to give the copy back up, and run flbanner again.");
    }
    stopKeeping(&record, "the list cannot be opened (" + describeFailure(failure) + ")", kRunAgain);
  }
}

// Until the list is closed, whole: no one else writes in between, as far as the host can hold
// others off. Another program that keeps it open may write it at any moment, over the copy
// back's bytes or between them: the copy back waits for a run that finds it closed.
void holdOthersOffOrStop(const CopyBackRecord& record, RewriteFile& list) {
  if (list.holdOthersOff() == dos::Hold::othersHaveItOpen) {
    stopKeeping(&record, "another program keeps the list open",
                "Run flbanner again once it has closed the list.");
  }
}

void removeStaleWorkFile(const CopyBackRecord& record) {
  if (!record.removeWork) return;
  RewriteFile stale;
  stale.assign(record.workName);
  stale.text().erase();
  // Gone already is as good as erased.
  if (pendingFailure() == failure::kFileNotFound) takeIoFailure();
  checkIo();
}

// The list, open to be written over, gets the recorded text: the head over its start, the
// journalled text, or the work file's; then the work file goes when the record says so.
void giveTheRecordedText(const CopyBackRecord& record, RewriteFile& list, RewriteFile& work) {
  if (record.sizeKept) {
    finishInPlace(list, record.head);
  } else if (record.journalled()) {
    finishWithText(list, record.head);
  } else {
    copyBackAndClose(list, work, record.textSize());
  }
  removeStaleWorkFile(record);
}

// Gives the list the recorded text; false, with a reason, when the record is settled without
// it (nothing is touched then). For a record of 1.0.0, which cannot tell what the list held.
bool copyBackAgain(const CopyBackRecord& record, std::string& reason) {
  RewriteFile work;
  if (record.needsWorkFile() && !workFileHoldsTheText(record, work, reason)) return false;
  const platform::BreaksHeldOff untilTheListIsWhole;
  RewriteFile list;
  list.assign(record.listName);
  list.openReplacing(record.listInode);
  checkListOpened(record, list);
  holdOthersOffOrStop(record, list);
  if (record.sizeKept) {
    // Its header alone was being written over: the rest is what it was, unless another
    // program has changed the list since, and then it is left to that one.
    const dos::FileIdentity now = list.identity();
    checkIo();
    if (now.size != *record.sizeKept) {
      list.text().close();
      checkIo();
      reason = "the list has changed since";
      return false;
    }
  }
  giveTheRecordedText(record, list, work);
  return true;
}

// The list as it stands, read once from its start to its end.
struct ListSeen {
  SectorPrint print;    // split at the new text's end
  std::string head;     // its first head.size() bytes
  ContentHash rest;     // its bytes after them
  ContentHash upToEnd;  // its bytes after them, up to the new text's end
};

ListSeen readList(RewriteFile& list, const CopyBackRecord& record) {
  ListSeen seen;
  const std::uint64_t textSize = record.textSize();
  SectorPrinter printer(textSize);
  std::uint64_t at = 0;
  list.readWhole([&](std::string_view bytes) {
    printer.add(bytes);
    const std::size_t used = std::min(bytes.size(), record.head.size() - seen.head.size());
    seen.head.append(bytes.substr(0, used));
    bytes.remove_prefix(used);
    at += used;
    seen.rest.add(bytes);
    if (at < textSize) {
      seen.upToEnd.add(bytes.substr(
          0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), textSize - at))));
    }
    at += bytes.size();
  });
  seen.print = {printer.size(), printer.cells()};
  return seen;
}

// What is to be done with a list whose record tells what it held before.
enum class Found : std::uint8_t {
  untouched,     // the copy back never reached it
  finished,      // it holds the new text
  cutOff,        // to be finished from the record or the work file
  cutToSize,     // holds the whole new text, then old text the cut did not reach
  changedSince,  // another program has written it since
  checkByHand,   // neither the work file nor the list itself can tell
};

Found found(ListState state) {
  switch (state) {
    case ListState::untouched:
      return Found::untouched;
    case ListState::finished:
      return Found::finished;
    case ListState::cutOff:
      return Found::cutOff;
    case ListState::changedSince:
      break;
  }
  return Found::changedSince;
}

// A big list whose work file is gone, or holds another text, is judged by the record alone:
// its start must be the recorded head and the rest of the new text must hash as recorded.
Found judgeWithoutWorkFile(const CopyBackRecord& record, const ListSeen& seen) {
  const std::uint64_t textSize = record.textSize();
  const bool holdsNewText = seen.print.size >= textSize && seen.head == record.head &&
                            seen.upToEnd.size() == record.tailSize &&
                            seen.upToEnd.value() == record.tailHash;
  if (holdsNewText && holdsOldTextAfter(seen.print, *record.oldText, textSize)) {
    return seen.print.size == textSize ? Found::finished : Found::cutToSize;
  }
  if (seen.print == *record.oldText) return Found::untouched;
  return Found::checkByHand;
}

// Reads the list and tells what it holds, and what the host said of it (`judged`); `work` is
// opened, holding the new text, when the copy back is to be finished from it.
Found judgeList(const CopyBackRecord& record, RewriteFile& list, RewriteFile& work,
                dos::FileIdentity& judged) {
  list.assign(record.listName);
  list.text().openRead();
  checkListOpened(record, list);
  const dos::FileIdentity now = list.identity();
  judged = now;
  if (pendingFailure() != 0) stopKeeping(&record, "the list cannot be examined", kRunAgain);
  // Another file at the list's name (the BBS put a new list in its place, or the tree was
  // copied to another disk) is judged by what it holds, as the file itself is: a copy back cut
  // off shows in its bytes wherever they are.
  const ListSeen seen = readList(list, record);
  if (pendingFailure() != 0) stopKeeping(&record, "the list cannot be read", kRunAgain);
  if (record.sizeKept) {
    if (seen.print.size != *record.sizeKept || seen.rest.value() != record.restHash) {
      return Found::changedSince;
    }
    return found(recogniseHead(seen.head, *record.oldHead, record.head));
  }
  if (record.journalled()) {
    return found(recogniseList(seen.print, *record.oldText,
                               SectorPrint::of(record.head, record.textSize())));
  }
  std::string reason;
  SectorPrint newText;
  if (!workFileHoldsTheText(record, work, reason, &newText)) {
    work.text().close();
    takeIoFailure();
    return judgeWithoutWorkFile(record, seen);
  }
  return found(recogniseList(seen.print, *record.oldText, newText));
}

const std::string kCheckByHand =
    "Check the list by hand; then remove " + std::string(kRunFileName) + " and run flbanner again.";

// Settles the record of a list found in `state` where nothing is to be written: true when the
// list needs nothing more (the record may be cleared), false when the copy back is to be
// finished. `damaged`: the slot held one whole copy of the record; only a list the copy back
// cannot have reached settles it then, and anything else stops the run.
bool settledWithoutWriting(const CopyBackRecord& record, Found state, bool damaged) {
  if (state == Found::untouched) return true;
  if (damaged) {
    stopKeeping(&record,
                std::string("its record in ") + kRunFileName +
                    " is damaged and the list may be written over in part",
                kCheckByHand);
  }
  switch (state) {
    case Found::untouched:
      return true;
    case Found::finished:
      removeStaleWorkFile(record);
      return true;
    case Found::changedSince:
      writeNotice("the list " + record.listName +
                  " has been written by another program since its copy back was interrupted; it "
                  "was left as it is");
      return true;
    case Found::checkByHand:
      stopKeeping(&record,
                  "its work file is gone and the list holds neither its old text nor the new one",
                  kCheckByHand);
    case Found::cutOff:
    case Found::cutToSize:
      break;
  }
  return false;
}

// The list open again to be written, others held off, and still the very file, with the text,
// that was judged; false, with a line and nothing written, where another program has written
// it or put another file in its place since.
bool reopenedAsJudged(const CopyBackRecord& record, RewriteFile& list,
                      const dos::FileIdentity& judged) {
  list.assign(record.listName);
  list.openReplacing(judged.inode);
  if (list.refusal() == dos::Refusal::noLongerTheFileRead) {
    takeIoFailure();
  } else {
    checkListOpened(record, list);
    holdOthersOffOrStop(record, list);
    const dos::FileIdentity now = list.identity();
    checkIo();
    if (now.unchangedSince(judged)) return true;
    list.text().close();
    checkIo();
  }
  writeNotice("the list " + record.listName +
              " was written by another program while its interrupted copy back was being "
              "finished; it was left as it is");
  return false;
}

// Finishes, or settles, the copy back of a record that tells what the list held before.
// `damaged`: the slot held one whole copy of it.
void recoverKnowingTheOldText(const CopyBackRecord& record, bool damaged) {
  RewriteFile work;
  RewriteFile list;
  dos::FileIdentity judged;
  const Found state = judgeList(record, list, work, judged);
  list.text().close();
  checkIo();
  if (settledWithoutWriting(record, state, damaged)) return;
  const platform::BreaksHeldOff untilTheListIsWhole;
  if (!reopenedAsJudged(record, list, judged)) return;
  if (state == Found::cutToSize) {
    list.cutTo(record.textSize());
    list.syncToDisk();
    list.text().close();
    checkIo();
    removeStaleWorkFile(record);
  } else {
    giveTheRecordedText(record, list, work);
  }
  writeNotice("finished the interrupted copy back of " + described(record));
}

}  // namespace

void finishInterruptedCopyBack(RunFile& runFile) {
  std::string bytes;
  const RunSlot slot = runFile.read(bytes);
  switch (slot) {
    case RunSlot::empty:
      return;
    case RunSlot::cleared:
    case RunSlot::torn:
      // A record cut off in its own write was never on the disk whole: nothing it named was
      // touched yet. A cleared one is settled; its clear reaches the disk before anything is.
      runFile.clear(true);
      checkIo();
      return;
    case RunSlot::unreadable:
      stopKeeping(nullptr, std::string(kRunFileName) + " cannot be read", kRunAgain);
    case RunSlot::held:
    case RunSlot::damaged:
      break;
  }
  const bool damaged = slot == RunSlot::damaged;
  const std::optional<CopyBackRecord> record = decodeCopyBackRecord(bytes);
  if (!record) {
    stopKeeping(nullptr, "its record is one this version cannot read",
                "Finish it with the version of flbanner that wrote it, or check the lists by "
                "hand and remove " +
                    std::string(kRunFileName) + ".");
  }
  if (record->knowsOldText()) {
    recoverKnowingTheOldText(*record, damaged);
    runFile.clear(true);
    checkIo();
    return;
  }
  if (damaged) {
    stopKeeping(&*record, std::string("its record in ") + kRunFileName + " is damaged",
                kCheckByHand);
  }
  std::string reason;
  if (copyBackAgain(*record, reason)) {
    writeNotice("finished the interrupted copy back of " + described(*record));
  } else {
    writeNotice("could not finish the interrupted copy back of " + described(*record) + ": " +
                reason + "; the list was left as it is");
  }
  runFile.clear(true);
  checkIo();
}

}  // namespace flbanner
