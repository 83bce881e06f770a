/*
 * Reads fixed-size records by number through one DOS file handle. A name is assigned first, open
 * turns it into a handle and fixes the record size, and seek and readRecord then work from both.
 * Failures go to recordFailure with the name and host path, not to the caller.
 */
#include "textfile/record_file.h"

#include "textfile/dos_files.h"
#include "textfile/io_failure.h"

namespace flbanner {

RecordFile::~RecordFile() {
  if (handle_ != dos::kNoHandle) dos::closeHandle(handle_);
}

void RecordFile::fail(int code, const char* action) {
  recordFailure(code, {action, name_, hostPath_});
}

void RecordFile::assign(std::string_view name) {
  name_ = std::string(name.substr(0, dos::kMaxNameLength));
}

void RecordFile::open(std::size_t recordSize, std::uint8_t /*openMode*/) {
  if (handle_ != dos::kNoHandle) close();
  if (name_.empty()) return fail(failure::kNotAssigned, "cannot open");
  dos::OpenOutcome opened = dos::openExisting(name_);
  // Taken before the failure check, so that a failed open is reported with its host path.
  hostPath_ = std::move(opened.hostPath);
  if (opened.failure != 0) return fail(opened.failure, "cannot open");
  handle_ = opened.handle;
  recordSize_ = recordSize;
}

void RecordFile::seek(std::uint32_t index) {
  if (handle_ == dos::kNoHandle) return fail(failure::kNotOpen, "cannot seek in");
  // Widened before multiplying: record 40,000,000 of 128 bytes starts at byte 5,120,000,000, past
  // 32 bits.
  const int code = dos::seekTo(handle_, std::uint64_t{index} * recordSize_);
  if (code != 0) fail(code, "cannot seek in");
}

void RecordFile::readRecord(std::span<std::uint8_t> record) {
  if (handle_ == dos::kNoHandle) return fail(failure::kNotOpen, "cannot read");
  std::size_t total = 0;
  // One read may bring only part of a record, say 100 of 128 bytes; the next asks for the other
  // 28.
  while (total < recordSize_ && total < record.size()) {
    std::size_t got = 0;
    const int code = dos::readSome(handle_, record.data() + total, recordSize_ - total, got);
    if (code != 0) return fail(code, "cannot read");
    if (got == 0) break;
    total += got;
  }
  if (total < recordSize_) fail(failure::kReadPastEnd, "short record in");
}

void RecordFile::close() {
  if (handle_ == dos::kNoHandle) return fail(failure::kNotOpen, "cannot close");
  const int code = dos::closeHandle(handle_);
  // Dropped even when closing failed, so the destructor does not close it again.
  handle_ = dos::kNoHandle;
  if (code != 0) fail(code, "cannot close");
}

}  // namespace flbanner
