/*
 * Serves fixed-size records out of a block of 64, which is read anew only when the wanted record
 * is not whole inside it. A name is assigned first and open then sets the record size; after that,
 * seek only moves a position and readRecord advances it. Failures become the program's pending
 * code, so callers check after the call.
 */
#include "dos/record_file.h"

#include <algorithm>

#include "dos/dos_files.h"
#include "dos/io_failure.h"

namespace flbanner {

RecordFile::~RecordFile() {
  // Still open here only when given up: read from alone, or after a failure already recorded.
  if (handle_.isOpen()) static_cast<void>(dos::closeHandle(handle_));
}

void RecordFile::fail(int code, const char* action) {
  recordFailure(code, {action, name_, hostPath_});
}

void RecordFile::assign(std::string_view name) {
  name_ = std::string(name.substr(0, dos::kMaxNameLength));
}

void RecordFile::open(std::size_t recordSize, std::uint8_t /*openMode*/) {
  if (handle_.isOpen()) close();
  if (name_.empty()) return fail(failure::kNotAssigned, "cannot open");
  dos::OpenOutcome opened = dos::openExisting(name_);
  hostPath_ = std::move(opened.hostPath);
  if (opened.failure != 0) return fail(opened.failure, "cannot open");
  handle_ = opened.handle;
  recordSize_ = recordSize;
  position_ = 0;
  // An empty block fails the test in readRecord for any record size above 0, so bytes from an
  // earlier open are not served.
  blockFilled_ = 0;
}

void RecordFile::seek(std::uint32_t index) {
  if (!handle_.isOpen()) return fail(failure::kNotOpen, "cannot seek in");
  position_ = std::uint64_t{index} * recordSize_;
}

void RecordFile::readRecord(std::span<std::uint8_t> record) {
  if (!handle_.isOpen()) return fail(failure::kNotOpen, "cannot read");
  constexpr std::size_t kBlockRecords = 64;
  const std::size_t wanted = std::min(recordSize_, record.size());
  // With 100-byte records and 250 bytes in the block, the record at 200 is not whole here. The
  // block is read again from 200, gets 50 bytes, and the read fails as short after copying those
  // 50.
  const bool inBlock =
      position_ >= blockStart_ && position_ + recordSize_ <= blockStart_ + blockFilled_;
  if (!inBlock) {
    block_.resize(recordSize_ * kBlockRecords);
    blockStart_ = position_;
    blockFilled_ = 0;
    while (blockFilled_ < block_.size()) {
      std::size_t got = 0;
      const int code = dos::readAt(handle_, blockStart_ + blockFilled_,
                                   block_.data() + blockFilled_, block_.size() - blockFilled_, got);
      if (code != 0) return fail(code, "cannot read");
      // A read may give fewer bytes than asked, so only zero bytes count as the end of the file.
      if (got == 0) break;
      blockFilled_ += got;
    }
  }
  const std::uint64_t at = position_ - blockStart_;
  const std::size_t available =
      at < blockFilled_ ? static_cast<std::size_t>(blockFilled_ - at) : std::size_t{0};
  std::copy_n(block_.data() + at, std::min(wanted, available), record.data());
  position_ += std::min(recordSize_, available);
  if (available < recordSize_) fail(failure::kReadPastEnd, "short record in");
}

void RecordFile::close() {
  if (!handle_.isOpen()) return fail(failure::kNotOpen, "cannot close");
  const int code = dos::closeHandle(handle_);
  // Dropped even when the close failed, so the destructor does not close it again.
  handle_ = {};
  if (code != 0) fail(code, "cannot close");
}

}  // namespace flbanner
