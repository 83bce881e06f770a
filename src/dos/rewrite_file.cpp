#include "dos/rewrite_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dos/io_failure.h"

namespace flbanner {

bool RewriteFile::openScratch(const dos::FileIdentity* mustNotBe) {
  TextFile& file = text_;
  if (file.mode_ != TextFile::Mode::closed) file.close();
  const bool opened = file.openOnDisk(
      [mustNotBe](std::string_view name) { return dos::createScratch(name, mustNotBe); },
      "cannot create");
  if (!opened && file.refusal_ == dos::Refusal::isTheList) {
    takeIoFailure();
    return false;
  }
  if (opened) file.startWriting();
  return true;
}

void RewriteFile::openForRewrite() {
  TextFile& file = text_;
  if (file.mode_ != TextFile::Mode::closed) file.close();
  if (file.device_ != nullptr) return file.fail(failure::kNotOpenForOutput, "cannot open");
  if (!file.openOnDisk(dos::openForRewrite, "cannot open")) return;
  file.startReading();
}

void RewriteFile::openReplacing(std::uint64_t expectedInode) {
  TextFile& file = text_;
  if (file.mode_ != TextFile::Mode::closed) file.close();
  if (pendingFailure() != 0) return;
  const bool opened = file.openOnDisk(
      [expectedInode](std::string_view name) { return dos::openToReplace(name, expectedInode); },
      "cannot create");
  if (opened) file.startWriting();
}

void RewriteFile::beginOverwrite(const dos::FileIdentity& expected) {
  TextFile& file = text_;
  if (pendingFailure() != 0) return;
  if (file.mode_ != TextFile::Mode::reading || !file.handleWritable_) {
    return openReplacing(expected.inode);
  }
  if (expected.readOnly) return file.fail(failure::kAccessDenied, "cannot create");
  file.startWriting();
}

void RewriteFile::copyFrom(RewriteFile& source, std::uint64_t size) {
  TextFile& file = text_;
  if (!file.writable()) return;
  if (file.device_ != nullptr || source.text_.device_ != nullptr ||
      !source.text_.handle_.isOpen()) {
    return file.fail(failure::kNotOpenForInput, "cannot write");
  }
  if (int code = file.flush(); code != 0) return file.fail(code, "cannot write");
  if (int code = dos::copyData(source.text_.handle_, file.handle_, size); code != 0) {
    return file.fail(code, "cannot write");
  }
  file.bytesWritten_ = size;
}

void RewriteFile::overwriteAt(std::uint64_t offset, std::string_view bytes) {
  TextFile& file = text_;
  if (!file.writable()) return;
  // Bytes the buffer still holds are changed there, and go out once, as they end.
  if (offset >= file.bytesWritten_ && offset + bytes.size() <= file.writePosition()) {
    std::memcpy(file.buffer_.get() + (offset - file.bytesWritten_), bytes.data(), bytes.size());
    return;
  }
  if (const int code = file.flush(); code != 0) return file.fail(code, "cannot write");
  const int code =
      file.device_ != nullptr
          ? failure::kNotOpenForOutput
          : dos::writeAt(file.handle_, offset, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         bytes.size());
  if (code != 0) file.fail(code, "cannot write");
}

void RewriteFile::cutTo(std::uint64_t size) {
  TextFile& file = text_;
  if (!file.writable()) return;
  if (int code = file.flush(); code != 0) return file.fail(code, "cannot write");
  if (int code = dos::cutAt(file.handle_, size); code != 0) file.fail(code, "cannot write");
}

void RewriteFile::syncToDisk() {
  TextFile& file = text_;
  if (!file.writable()) return;
  if (int code = file.flush(); code != 0) return file.fail(code, "cannot write");
  if (int code = dos::syncData(file.handle_); code != 0) file.fail(code, "cannot write");
}

dos::FileIdentity RewriteFile::identity() {
  TextFile& file = text_;
  dos::FileIdentity out;
  if (file.device_ != nullptr || !file.handle_.isOpen()) {
    file.fail(failure::kNotOpen, "cannot examine");
  } else if (int code = dos::identify(file.handle_, out); code != 0) {
    file.fail(code, "cannot examine");
  }
  return out;
}

void RewriteFile::syncName() {
  if (pendingFailure() != 0) return;
  if (int code = dos::syncFolderOf(text_.hostPath()); code != 0) {
    text_.fail(code, "cannot write");
  }
}

namespace {

// Reads the open file from `from` up to `to`, or to its end, a block at a time, handing each
// block to `take` (which says whether to go on). Gives the failure code, and where it stopped.
template <typename Take>
int readBlocks(dos::FileHandle handle, std::uint64_t from, std::uint64_t to,
               std::uint64_t& reached, Take take) {
  std::vector<std::uint8_t> block(
      static_cast<std::size_t>(std::min<std::uint64_t>(to - std::min(from, to), 64 * 1024)));
  for (reached = from; reached < to;) {
    std::size_t got = 0;
    const std::size_t wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(to - reached, block.size()));
    if (int code = dos::readAt(handle, reached, block.data(), wanted, got); code != 0) {
      return code;
    }
    if (got == 0) break;
    reached += got;
    if (!take(block.data(), got)) break;
  }
  return 0;
}

}  // namespace

void RewriteFile::readWhole(std::size_t headSize, std::string& head, ContentHash& rest) {
  TextFile& file = text_;
  if (pendingFailure() != 0) return;
  if (file.device_ != nullptr || !file.handle_.isOpen()) {
    return file.fail(failure::kNotOpenForInput, "cannot read");
  }
  std::uint64_t reached = 0;
  const int code = readBlocks(file.handle_, 0, UINT64_MAX, reached,
                              [&](const std::uint8_t* bytes, std::size_t got) {
                                std::size_t used = 0;
                                if (head.size() < headSize) {
                                  used = std::min(got, headSize - head.size());
                                  head.append(reinterpret_cast<const char*>(bytes), used);
                                }
                                rest.add(bytes + used, got - used);
                                return true;
                              });
  if (code != 0) file.fail(code, "cannot read");
}

void RewriteFile::writeBytesOf(RewriteFile& source, std::uint64_t from, std::uint64_t to) {
  TextFile& file = text_;
  if (!file.writable()) return;
  TextFile& in = source.text_;
  if (in.device_ != nullptr || !in.handle_.isOpen()) {
    return file.fail(failure::kNotOpenForInput, "cannot write");
  }
  std::uint64_t reached = from;
  const int code = readBlocks(in.handle_, from, to, reached,
                              [&](const std::uint8_t* bytes, std::size_t got) {
                                file.writeBytes(bytes, got);
                                return pendingFailure() == 0;
                              });
  if (code != 0) return in.fail(code, "cannot read");
  if (pendingFailure() == 0 && reached < to) in.fail(failure::kReadPastEnd, "cannot read");
}

void RewriteFile::startTail(std::size_t keepUpTo) {
  TextFile& file = text_;
  if (!file.writable()) return;
  tailStart_ = file.writePosition();
  tailHash_ = ContentHash();
  tailBytes_.clear();
  keepUpTo_ = keepUpTo;
  tailKept_ = true;
  file.tap_ = this;
}

WrittenTail RewriteFile::tail() {
  TextFile& file = text_;
  if (file.writable()) {
    if (int code = file.flush(); code != 0) file.fail(code, "cannot write");
  }
  file.tap_ = nullptr;
  return {tailHash_.size(), tailHash_.value(), tailKept_, tailKept_ ? tailBytes_ : std::string()};
}

void RewriteFile::handedOn(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) {
  // The bytes before the tail's start may go out with its first ones, in one buffer.
  if (position < tailStart_) {
    const std::uint64_t before = std::min<std::uint64_t>(tailStart_ - position, count);
    bytes += before;
    count -= static_cast<std::size_t>(before);
  }
  if (count == 0) return;
  tailHash_.add(bytes, count);
  if (!tailKept_) return;
  if (tailBytes_.size() + count > keepUpTo_) {
    tailKept_ = false;
    tailBytes_.clear();
    tailBytes_.shrink_to_fit();
    return;
  }
  tailBytes_.append(reinterpret_cast<const char*>(bytes), count);
}

std::optional<std::string_view> RewriteFile::bytesReadSoFar() const {
  const TextFile& file = text_;
  if (file.mode_ != TextFile::Mode::reading || file.bytesRead_ != file.filled_) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(file.buffer_.get()), file.position_);
}

namespace {

// The list's new text is all written: the list ends after it (`size`; nothing: it keeps its
// size), and the text is on the disk before the copy back is forgotten or the work file goes.
void finish(RewriteFile& list, std::optional<std::uint64_t> size) {
  if (size) {
    list.cutTo(*size);
    checkIo();
  }
  list.syncToDisk();
  checkIo();
  list.text().close();
  checkIo();
}

}  // namespace

void copyBackAndClose(RewriteFile& list, RewriteFile& work, std::uint64_t size) {
  list.copyFrom(work, size);
  checkIo();
  finish(list, size);
  work.text().close();
  checkIo();
}

void finishWithText(RewriteFile& list, std::string_view text) {
  list.overwriteAt(0, text);
  checkIo();
  finish(list, text.size());
}

void finishInPlace(RewriteFile& list, std::string_view head) {
  list.overwriteAt(0, head);
  checkIo();
  finish(list, std::nullopt);
}

}  // namespace flbanner
