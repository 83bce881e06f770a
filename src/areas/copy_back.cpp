#include "areas/copy_back.h"

#include <charconv>

#include "dos/content_hash.h"
#include "dos/io_failure.h"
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
// the third, which also tells the size of a list written over only in its header.
constexpr std::string_view kRecordKind = "copy back 2";
constexpr std::string_view kInPlaceRecordKind = "copy back 3";

}  // namespace

std::string encodeCopyBackRecord(const CopyBackRecord& record) {
  std::string out;
  putField(out, record.sizeKept ? kInPlaceRecordKind : kRecordKind);
  putField(out, record.listName);
  putField(out, record.workName);
  putNumber(out, record.listInode);
  putField(out, record.head);
  putNumber(out, record.tailSize);
  putNumber(out, record.tailHash);
  putNumber(out, record.removeWork ? 1 : 0);
  if (record.sizeKept) putNumber(out, *record.sizeKept);
  return out;
}

std::optional<CopyBackRecord> decodeCopyBackRecord(std::string_view bytes) {
  FieldReader in(bytes);
  CopyBackRecord record;
  std::string kind;
  std::uint64_t removeWork = 0;
  if (!in.text(kind) || (kind != kRecordKind && kind != kInPlaceRecordKind) ||
      !in.text(record.listName) || !in.text(record.workName) || !in.number(record.listInode) ||
      !in.text(record.head) || !in.number(record.tailSize) || !in.number(record.tailHash) ||
      !in.number(removeWork) || removeWork > 1) {
    return std::nullopt;
  }
  record.removeWork = removeWork == 1;
  if (kind == kInPlaceRecordKind) {
    std::uint64_t size = 0;
    if (!in.number(size) || record.tailSize != 0 || size < record.head.size()) return std::nullopt;
    record.sizeKept = size;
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
bool workFileHoldsTheText(const CopyBackRecord& record, RewriteFile& work, std::string& reason) {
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
  work.readWhole(record.head.size(), head, rest);
  if (pendingFailure() != 0) stopKeeping(&record, "its work file cannot be read", kRunAgain);
  if (head != record.head || rest.size() != record.tailSize || rest.value() != record.tailHash) {
    reason = "its work file has changed since";
    return false;
  }
  return true;
}

// Gives the list the recorded text; false, with a reason, when the record is settled without
// it (nothing is touched then).
bool copyBackAgain(const CopyBackRecord& record, std::string& reason) {
  RewriteFile work;
  if (record.needsWorkFile() && !workFileHoldsTheText(record, work, reason)) return false;
  const platform::BreaksHeldOff untilTheListIsWhole;
  RewriteFile list;
  list.assign(record.listName);
  list.openReplacing(record.listInode);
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
  // Until it is closed, whole: no one else writes in between.
  list.holdOthersOff();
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
    finishInPlace(list, record.head);
  } else if (record.journalled()) {
    finishWithText(list, record.head);
  } else {
    copyBackAndClose(list, work, record.textSize());
  }
  if (record.removeWork) {
    RewriteFile stale;
    stale.assign(record.workName);
    stale.text().erase();
    // Gone already is as good as erased.
    if (pendingFailure() == failure::kFileNotFound) takeIoFailure();
    checkIo();
  }
  return true;
}

}  // namespace

void finishInterruptedCopyBack(RunFile& runFile) {
  std::string bytes;
  switch (runFile.read(bytes)) {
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
      break;
  }
  const std::optional<CopyBackRecord> record = decodeCopyBackRecord(bytes);
  if (!record) {
    stopKeeping(nullptr, "its record is one this version cannot read",
                "Finish it with the version of flbanner that wrote it, or check the lists by "
                "hand and remove " +
                    std::string(kRunFileName) + ".");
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
