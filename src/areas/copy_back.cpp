#include "areas/copy_back.h"

#include <charconv>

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
  bool identity(dos::FileIdentity& out) {
    out.regular = true;
    return number(out.device) && number(out.inode) && number(out.size);
  }
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

constexpr std::string_view kRecordKind = "copy back";

}  // namespace

std::string encodeCopyBackRecord(const CopyBackRecord& record) {
  std::string out;
  putField(out, kRecordKind);
  putField(out, record.listName);
  putField(out, record.workName);
  putField(out, record.listPath);
  putField(out, record.workPath);
  for (const dos::FileIdentity* file : {&record.list, &record.work}) {
    putNumber(out, file->device);
    putNumber(out, file->inode);
    putNumber(out, file->size);
  }
  putNumber(out, record.removeWork ? 1 : 0);
  return out;
}

std::optional<CopyBackRecord> decodeCopyBackRecord(std::string_view bytes) {
  FieldReader in(bytes);
  CopyBackRecord record;
  std::string kind;
  std::uint64_t removeWork = 0;
  if (!in.text(kind) || kind != kRecordKind || !in.text(record.listName) ||
      !in.text(record.workName) || !in.text(record.listPath) || !in.text(record.workPath) ||
      !in.identity(record.list) || !in.identity(record.work) || !in.number(removeWork) ||
      !in.atEnd()) {
    return std::nullopt;
  }
  record.removeWork = removeWork == 1;
  return record;
}

void noteCopyBack(const CopyBackRecord& record) { writeRunRecord(encodeCopyBackRecord(record)); }

void clearCopyBack() { clearRunRecord(false); }

namespace {

std::string described(const CopyBackRecord& record) {
  return record.listName + " (" + record.listPath + ") from its work file " + record.workName;
}

// Gives the list the work file's text; false, with a reason, when the files are no longer the
// ones recorded (nothing is touched then).
bool copyBackAgain(const CopyBackRecord& record, std::string& reason) {
  RewriteFile work;
  work.assign(record.workName);
  work.text().openRead();
  if (takeIoFailure() != 0 || work.hostPath() != record.workPath) {
    reason = "its work file is gone";
    return false;
  }
  const dos::FileIdentity workNow = work.identity();
  checkIo();
  if (!workNow.sameFileAs(record.work) || workNow.size != record.work.size) {
    reason = "its work file has changed since";
    return false;
  }
  const platform::BreaksHeldOff untilTheListIsWhole;
  RewriteFile list;
  list.assign(record.listName);
  list.openReplacing(record.list);
  if (list.hostPath() != record.listPath || list.refusal() != dos::Refusal::none ||
      pendingFailure() == failure::kFileNotFound || pendingFailure() == failure::kPathNotFound) {
    takeIoFailure();
    reason = "the list is no longer the file that was being rewritten";
    return false;
  }
  checkIo();
  copyBackAndClose(list, work, record.work.size);
  if (record.removeWork) {
    work.text().erase();
    checkIo();
  }
  return true;
}

}  // namespace

void finishInterruptedCopyBack() {
  bool damaged = false;
  const std::optional<std::string> bytes = readRunRecord(damaged);
  if (!bytes) {
    // A record cut off in its own write was never on the disk whole: nothing it named was
    // touched yet.
    if (damaged) clearRunRecord(true);
    checkIo();
    return;
  }
  const std::optional<CopyBackRecord> record = decodeCopyBackRecord(*bytes);
  if (!record) {
    writeNotice(std::string("ignored a record in ") + kRunFileName +
                " that this version cannot read");
  } else {
    std::string reason;
    if (copyBackAgain(*record, reason)) {
      writeNotice("finished the interrupted copy back of " + described(*record));
    } else {
      writeNotice("could not finish the interrupted copy back of " + described(*record) + ": " +
                  reason + "; the list was left as it is");
    }
  }
  clearRunRecord(true);
  checkIo();
}

}  // namespace flbanner
