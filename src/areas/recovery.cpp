// The recovery of an interrupted copy back: judging the list that a record left in the run file
// names, and finishing the copy back or settling the record.
#include "areas/recovery.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "areas/copy_back_record.h"
#include "areas/sector_print.h"
#include "dos/content_hash.h"
#include "dos/io_failure.h"
#include "dos/notices.h"
#include "dos/program_end.h"
#include "dos/rewrite_file.h"
#include "dos/run_file.h"
#include "platform/breaks.h"

namespace flbanner {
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

// The part of a block read at `position` that lies from `from` up to `to` in the file.
std::string_view partWithin(std::uint64_t position, std::string_view bytes, std::uint64_t from,
                            std::uint64_t to) {
  const std::uint64_t end = position + bytes.size();
  const std::uint64_t start = std::clamp(from, position, end);
  return bytes.substr(static_cast<std::size_t>(start - position),
                      static_cast<std::size_t>(std::clamp(to, start, end) - start));
}

// Whether the work file holds exactly the recorded text. A definite no (the file is gone from
// its folder, something other than a regular file stands at its name, or it holds another
// text) gives false and the reason; an error ends the run. `print`: the new text's print, the
// bytes the record appends to the work file's included; `firstSector`: its first sector.
bool workFileHoldsTheText(const CopyBackRecord& record, RewriteFile& work, std::string& reason,
                          SectorPrint* print = nullptr, std::string* firstSector = nullptr) {
  work.assign(record.workName);
  work.openRegularToRead();
  if (const int failure = pendingFailure();
      failure == failure::kFileNotFound || work.refusal() == dos::Refusal::notARegularFile) {
    takeIoFailure();
    reason = "its work file is gone";
    return false;
  } else if (failure != 0) {
    stopKeeping(&record, "its work file cannot be opened (" + describeFailure(failure) + ")",
                kRunAgain);
  }
  const dos::FileIdentity now = work.identity();
  if (pendingFailure() != 0) stopKeeping(&record, "its work file cannot be examined", kRunAgain);
  // What another user could write meanwhile is never copied from.
  if (!now.writableByNoOneElse()) {
    reason = "its work file is not flbanner's own";
    return false;
  }
  if (now.size != record.workTextSize()) {
    reason = "its work file has changed since";
    return false;
  }
  // Its start must be the recorded head, and the rest must hash as recorded.
  std::string head;
  ContentHash rest;
  SectorPrinter printer(record.textSize());
  ReadTapTo printing([&](std::uint64_t position, std::string_view bytes) {
    printer.add(bytes);
    if (firstSector != nullptr) *firstSector += partWithin(position, bytes, 0, kSectorSize);
  });
  work.readWhole(record.head.size(), head, rest, &printing);
  if (pendingFailure() != 0) stopKeeping(&record, "its work file cannot be read", kRunAgain);
  printer.add(record.appended());
  if (print != nullptr) *print = {printer.size(), printer.cells()};
  const WholeText& tail = *record.wholeText();
  // The size was checked above: the rest's differs only where another program resized the file
  // between its describe and its read, which the hash tells as well (no test can come between).
  if (head != record.head || rest.size() != tail.tailSize || rest.value() != tail.tailHash) {
    reason = "its work file has changed since";
    return false;
  }
  return true;
}

[[noreturn]] void stopAsNotTheList(const CopyBackRecord& record) {
  stopKeeping(&record, "the list is no longer the file that was being rewritten",
              "Check the list by hand; then remove " + std::string(kRunFileName) +
                  " to give the copy back up, and run flbanner again.");
}

// An open of the recorded list that failed ends the run, the record kept.
void checkListOpened(const CopyBackRecord& record, const RewriteFile& list) {
  if (const int failure = pendingFailure(); failure != 0) {
    const bool notTheList = list.refusal() != dos::Refusal::none ||
                            failure == failure::kFileNotFound || failure == failure::kPathNotFound;
    if (notTheList) {
      takeIoFailure();
      stopAsNotTheList(record);
    }
    stopKeeping(&record, "the list cannot be opened (" + describeFailure(failure) + ")", kRunAgain);
  }
}

// The recorded list open again to be written over, where its name still leads to the file of
// inode number `inode`, others held off it until it is closed, whole; false, with nothing
// written, where the name leads to another file now. Any other failure, or another program
// that keeps the list open (it may write it at any moment, over the copy back's bytes or
// between them), stops the run with the record kept, for a run that finds the list closed.
bool reopenToWriteOver(const CopyBackRecord& record, RewriteFile& list, std::uint64_t inode) {
  list.assign(record.listName);
  list.openReplacing(inode);
  if (list.refusal() == dos::Refusal::noLongerTheFileRead) {
    takeIoFailure();
    return false;
  }
  checkListOpened(record, list);
  if (list.holdOthersOff() == dos::Hold::othersHaveItOpen) {
    stopKeeping(&record, "another program keeps the list open",
                "Run flbanner again once it has closed the list.");
  }
  return true;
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
// journalled text, or the work file's, and the bytes the record appends to it; then the work
// file goes when the record says so.
void giveTheRecordedText(const CopyBackRecord& record, RewriteFile& list, RewriteFile& work) {
  if (const HeaderInPlace* inPlace = record.headerInPlace()) {
    finishInPlace(list, record.head, inPlace->listSize);
  } else if (record.journalled()) {
    finishWithText(list, record.head + std::string(record.appended()));
  } else {
    copyBackAndClose(list, work, record.workTextSize(), record.appended());
  }
  removeStaleWorkFile(record);
}

// The list open to be read, a regular file or the run stops with the record kept; what the
// host says of it.
dos::FileIdentity openToJudge(const CopyBackRecord& record, RewriteFile& list) {
  list.assign(record.listName);
  list.openRegularToRead();
  checkListOpened(record, list);
  const dos::FileIdentity now = list.identity();
  if (pendingFailure() != 0) stopKeeping(&record, "the list cannot be examined", kRunAgain);
  return now;
}

// A record of 1.0.0 keeps nothing of the old text, so only a list that begins with the first
// sector of the new text is one its copy back can have reached: any other is another
// program's, or the old text still.
bool beginsWithTheNewText(const CopyBackRecord& record, RewriteFile& list,
                          std::string_view firstSector, dos::FileIdentity& judged) {
  judged = openToJudge(record, list);
  std::string start;
  ReadTapTo keep([&start](std::uint64_t, std::string_view bytes) { start += bytes; });
  list.readRange(0, firstSector.size(), keep);
  if (pendingFailure() != 0) stopKeeping(&record, "the list cannot be read", kRunAgain);
  list.text().close();
  checkIo();
  return start == firstSector;
}

// Gives the list the recorded text; false, with a reason, when the record is settled without
// it (nothing is touched then). For a record of 1.0.0, which cannot tell what the list held.
bool copyBackAgain(const CopyBackRecord& record, std::string& reason) {
  RewriteFile work;
  RewriteFile list;
  std::optional<dos::FileIdentity> judged;
  if (record.wholeText() != nullptr) {
    // The record holds a journalled text whole; the work file holds any other.
    std::string firstSector = record.needsWorkFile() ? "" : record.head.substr(0, kSectorSize);
    if (record.needsWorkFile() &&
        !workFileHoldsTheText(record, work, reason, nullptr, &firstSector)) {
      return false;
    }
    judged.emplace();
    if (!beginsWithTheNewText(record, list, firstSector, *judged)) {
      reason = "the list does not begin with its new text";
      return false;
    }
  }
  const platform::BreaksHeldOff untilTheListIsWhole;
  if (!reopenToWriteOver(record, list, record.listInode)) stopAsNotTheList(record);
  const dos::FileIdentity now = list.identity();
  checkIo();
  // Its header alone was being written over: the rest is what it was, unless another program
  // has changed the list since, and then it is left to that one; a whole text is written only
  // over the list that was read.
  const HeaderInPlace* inPlace = record.headerInPlace();
  if ((inPlace != nullptr && now.size != inPlace->listSize) ||
      (judged && !now.unchangedSince(*judged))) {
    list.text().close();
    checkIo();
    reason = "the list has changed since";
    return false;
  }
  giveTheRecordedText(record, list, work);
  return true;
}

// The most of a list's appended bytes that a record takes in.
constexpr std::uint64_t kAppendedLimit = 64 * 1024;

// The list as it stands, read once from its start to its end.
struct ListSeen {
  FoundPrints prints;      // split at the new text's end, and at the old text's too
  std::string head;        // its first head.size() bytes
  ContentHash upToEnd;     // its bytes after them, up to the new text's end
  std::uint64_t keptFrom;  // where `kept` starts: the first size a copy back can leave
  std::string kept;        // its bytes from there, while they stay within kAppendedLimit
  bool keptWhole = true;
};

ListSeen readList(RewriteFile& list, const CopyBackRecord& record) {
  ListSeen seen;
  const std::uint64_t textSize = record.textSize();
  const WholeTextAndOldPrint* printed = record.oldPrint();
  const std::uint64_t oldSize = printed != nullptr ? printed->oldText.size : textSize;
  seen.keptFrom = std::min(oldSize, textSize);
  FoundPrinter printer(textSize, oldSize);
  ReadTapTo tap([&](std::uint64_t position, std::string_view bytes) {
    printer.add(bytes);
    seen.upToEnd.add(partWithin(position, bytes, record.head.size(), textSize));
    const std::string_view after = partWithin(position, bytes, seen.keptFrom, UINT64_MAX);
    if (seen.kept.size() + after.size() > kAppendedLimit) seen.keptWhole = false;
    if (seen.keptWhole) seen.kept += after;
  });
  ContentHash rest;  // all of it after the head; the tap takes what the judging needs
  list.readWhole(record.head.size(), seen.head, rest, &tap);
  seen.prints = printer.prints();
  return seen;
}

// A big list whose work file is gone, or holds another text, is judged by the record alone:
// its start must be the recorded head and the rest of the new text must hash as recorded.
ListState judgeWithoutWorkFile(const CopyBackRecord& record, const WholeTextAndOldPrint& kind,
                               const ListSeen& seen) {
  // Without its work file a record with an upload has half its text.
  if (!record.appended().empty()) return ListState::checkByHand;
  const std::uint64_t textSize = record.textSize();
  const SectorPrint& print = seen.prints.atNewEnd;
  const bool holdsNewText = print.size >= textSize && seen.head == record.head &&
                            // always true once the list is that long: kept as the
                            // record's own statement of the tail
                            seen.upToEnd.size() == kind.tailSize &&
                            seen.upToEnd.value() == kind.tailHash;
  if (holdsNewText && holdsOldTextAfter(print, kind.oldText, textSize)) {
    return print.size == textSize ? ListState::finished : ListState::cutToSize;
  }
  if (print == kind.oldText) return ListState::untouched;
  return ListState::checkByHand;
}

// What the list held when it was judged.
struct Judged {
  ListState state = ListState::changedSince;
  dos::FileIdentity identity;  // what the host said of it
  // Where the state a copy back leaves ends; the bytes after it, up to identity.size, another
  // program appended since.
  std::uint64_t stateSize = 0;
  std::string appended;  // those bytes, when they fit a record
  bool appendedKept = true;

  bool appendedTo() const { return stateSize < identity.size; }
};

// A list of a whole new text, as recognised from its start, with what was appended after.
void recognise(const ListSeen& seen, const SectorPrint& oldText, const SectorPrint& newText,
               Judged& judged) {
  const ListStart start = recogniseListStart(seen.prints, oldText, newText);
  judged.state = start.state;
  judged.stateSize = start.size;
  if (start.state == ListState::changedSince || !judged.appendedTo()) return;
  judged.appendedKept = seen.keptWhole;
  if (seen.keptWhole) judged.appended = seen.kept.substr(start.size - seen.keptFrom);
}

// Reads the list and tells what it holds; `work` is opened, holding the new text, when the copy
// back is to be finished from it.
Judged judgeList(const CopyBackRecord& record, RewriteFile& list, RewriteFile& work) {
  Judged judged;
  judged.identity = openToJudge(record, list);
  judged.stateSize = judged.identity.size;
  // Another file at the list's name (the BBS put a new list in its place, or the tree was
  // copied to another disk) is judged by what it holds, as the file itself is: a copy back cut
  // off shows in its bytes wherever they are.
  const ListSeen seen = readList(list, record);
  if (pendingFailure() != 0) stopKeeping(&record, "the list cannot be read", kRunAgain);
  if (const auto* oldHeader = std::get_if<HeaderInPlaceAndOldHeader>(&record.kind)) {
    // Written over in its header alone, it keeps everything after the header: bytes appended
    // after its recorded size are left where they are.
    if (seen.prints.atNewEnd.size < oldHeader->listSize ||
        seen.upToEnd.value() != oldHeader->restHash) {
      return judged;
    }
    judged.state = recogniseHead(seen.head, oldHeader->oldHead, record.head);
    judged.stateSize = oldHeader->listSize;
    return judged;
  }
  const WholeTextAndOldPrint& printed = *record.oldPrint();
  if (record.journalled()) {
    recognise(seen, printed.oldText,
              SectorPrint::of(record.head + std::string(record.appended()), record.textSize()),
              judged);
    return judged;
  }
  std::string reason;
  SectorPrint newText;
  if (!workFileHoldsTheText(record, work, reason, &newText)) {
    work.text().close();
    takeIoFailure();
    judged.state = judgeWithoutWorkFile(record, printed, seen);
    return judged;
  }
  recognise(seen, printed.oldText, newText, judged);
  return judged;
}

const std::string kCheckByHand =
    "Check the list by hand; then remove " + std::string(kRunFileName) + " and run flbanner again.";

// Settles the record of a list found in `state` where nothing is to be written: true when the
// list needs nothing more (the record may be cleared), false when the copy back is to be
// finished. `damaged`: the slot held one whole copy of the record; only a list the copy back
// cannot have reached settles it then, and anything else stops the run.
bool settledWithoutWriting(const CopyBackRecord& record, ListState state, bool damaged) {
  if (state == ListState::untouched) return true;
  if (damaged) {
    stopKeeping(&record,
                std::string("its record in ") + kRunFileName +
                    " is damaged and the list may be written over in part",
                kCheckByHand);
  }
  switch (state) {
    case ListState::untouched:  // settled above; here for the compiler's check of every case
      return true;
    case ListState::finished:
      removeStaleWorkFile(record);
      return true;
    case ListState::changedSince:
      writeNotice("the list " + record.listName +
                  " has been written by another program since its copy back was interrupted; it "
                  "was left as it is");
      return true;
    case ListState::checkByHand:
      stopKeeping(&record,
                  "its work file is gone and the list holds neither its old text nor the new one",
                  kCheckByHand);
    case ListState::cutOff:
    case ListState::cutToSize:
      break;
  }
  return false;
}

// The list open again to be written, others held off, and still the very file, with the text,
// that was judged; false, with nothing written, where another program has written it or put
// another file in its place since.
bool reopenedAsJudged(const CopyBackRecord& record, RewriteFile& list,
                      const dos::FileIdentity& judged) {
  if (!reopenToWriteOver(record, list, judged.inode)) return false;
  const dos::FileIdentity now = list.identity();
  checkIo();
  if (now.unchangedSince(judged)) return true;
  list.text().close();
  checkIo();
  return false;
}

[[noreturn]] void stopAsTooMuchAppended(const CopyBackRecord& record) {
  stopKeeping(&record, "another program has appended more to the list since than a record can keep",
              kCheckByHand);
}

// The record that finishes a cut-off copy back whose list another program appended to since:
// the recorded text with those bytes after it, over the list as it stands now, whose print the
// list is read again for. Nothing where the list changed again meanwhile.
std::optional<CopyBackRecord> recordKeepingTheUpload(const CopyBackRecord& record,
                                                     RewriteFile& list, const Judged& judged) {
  if (!judged.appendedKept) stopAsTooMuchAppended(record);
  CopyBackRecord keeping = record;
  WholeTextAndUpload upload;
  static_cast<WholeText&>(upload) = *record.wholeText();
  upload.appended = std::string(record.appended()) + judged.appended;
  keeping.kind = std::move(upload);
  keeping.listInode = judged.identity.inode;
  const dos::FileIdentity now = openToJudge(record, list);
  SectorPrinter printer(keeping.textSize());
  list.readWhole([&printer](std::string_view bytes) { printer.add(bytes); });
  if (pendingFailure() != 0) stopKeeping(&record, "the list cannot be read", kRunAgain);
  list.text().close();
  checkIo();
  if (!now.unchangedSince(judged.identity)) return std::nullopt;
  std::get<WholeTextAndUpload>(keeping.kind).oldText = {printer.size(), printer.cells()};
  if (encodeCopyBackRecord(keeping).size() > run_slot::kMaxRecord) stopAsTooMuchAppended(record);
  return keeping;
}

// One try at finishing, or settling, the copy back of a record that tells what the list held
// before; false, with nothing written, where another program wrote the list between its
// judging and its writing. `damaged`: the slot held one whole copy of the record.
//
// `later`: the records after this one in its batch, still to be judged; a record written in
// place of the slot's keeps them.
bool recoveredKnowingTheOldText(RunFile& runFile, const CopyBackRecord& record, bool damaged,
                                std::span<const CopyBackRecord> later) {
  RewriteFile work;
  RewriteFile list;
  Judged judged = judgeList(record, list, work);
  list.text().close();
  checkIo();
  // A list recorded with an upload is itself a cut-off copy back: as it was found, it is still
  // to be finished.
  if (judged.state == ListState::untouched && !record.appended().empty()) {
    judged.state = ListState::cutOff;
  }
  if (settledWithoutWriting(record, judged.state, damaged)) return true;
  const platform::BreaksHeldOff untilTheListIsWhole;
  const CopyBackRecord* finishing = &record;
  std::optional<CopyBackRecord> keeping;
  if (judged.appendedTo() && record.wholeText() != nullptr) {
    keeping = recordKeepingTheUpload(record, list, judged);
    if (!keeping) return false;
    // From here on the record with the upload is the one a cut-off run finds, with the
    // batch's lists not judged yet; those before it are finished and on the disk.
    std::vector<const CopyBackRecord*> records{&*keeping};
    for (const CopyBackRecord& next : later) records.push_back(&next);
    noteCopyBacks(runFile, records);
    checkIo();
    finishing = &*keeping;
  }
  if (!reopenedAsJudged(*finishing, list, judged.identity)) return false;
  if (judged.state == ListState::cutToSize) {
    list.cutTo(record.textSize());
    list.syncToDisk();
    list.text().close();
    checkIo();
    removeStaleWorkFile(record);
  } else {
    giveTheRecordedText(*finishing, list, work);
  }
  writeNotice("finished the interrupted copy back of " + described(record) +
              (keeping ? ", keeping what another program appended to the list since" : ""));
  return true;
}

// A list another program writes while its copy back is being finished is judged again, as it
// then stands; one that keeps changing stops the run, every file kept.
void recoverKnowingTheOldText(RunFile& runFile, const CopyBackRecord& record, bool damaged,
                              std::span<const CopyBackRecord> later) {
  constexpr int kTries = 3;
  for (int tries = 1; !recoveredKnowingTheOldText(runFile, record, damaged, later); ++tries) {
    if (tries == kTries) {
      stopKeeping(&record,
                  "another program kept writing the list while its copy back was being finished",
                  "Run flbanner again once it has let go of the list.");
    }
  }
}

}  // namespace

// How a record is judged. The list is read once and recognised by what the record keeps of its
// old text: one the copy back never reached, or finished, settles the record with nothing
// written; one it cut off is finished (the list gets the recorded text again) and a line on
// standard error says so; one written by another program since is left exactly as it is, with
// a line naming it, and the run goes on. A big list whose work file is gone, or holds another
// text, is checked against the record itself: holding the whole new text, it is cut to size;
// untouched, the record settles; otherwise the run stops (below). A slot with one whole copy of
// its record (damage) settles only over an untouched list. A record of 1.0.0, which keeps
// nothing of the old text, is finished as 1.0.0 did: the work file that was to supply the text
// gone or holding another text, or a list written in place whose size changed, leaves the list
// as it is, with a line. Anything else (an error reading the run file or the recorded files, a
// list that is no longer the file that was rewritten, a list that can be told neither way, a
// damaged record over a list the copy back may have reached, a record this version cannot
// read, a drive that is not there) keeps the record and the work file and ends the run before
// any list is touched: with the run-time failure report for an error, with status 1 and a line
// saying what the sysop can do otherwise.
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
  const std::optional<std::vector<CopyBackRecord>> records = decodeCopyBackRecords(bytes);
  if (!records) {
    stopKeeping(nullptr, "its record is one this version cannot read",
                "Finish it with the version of flbanner that wrote it, or check the lists by "
                "hand and remove " +
                    std::string(kRunFileName) + ".");
  }
  // The lists of a batch each as one list's, in their order.
  if (records->size() > 1 || records->front().knowsOldText()) {
    const std::span<const CopyBackRecord> all(*records);
    for (std::size_t i = 0; i < all.size(); ++i) {
      recoverKnowingTheOldText(runFile, all[i], damaged, all.subspan(i + 1));
    }
    runFile.clear(true);
    checkIo();
    return;
  }
  const CopyBackRecord* const record = &records->front();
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
