#include "dos/rewrite_file.h"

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

void RewriteFile::openReplacing(const dos::FileIdentity& expected) {
  TextFile& file = text_;
  if (file.mode_ != TextFile::Mode::closed) file.close();
  if (pendingFailure() != 0) return;
  const bool opened = file.openOnDisk(
      [&expected](std::string_view name) { return dos::openToReplace(name, expected); },
      "cannot create");
  if (opened) file.startWriting();
}

void RewriteFile::beginOverwrite(const dos::FileIdentity& expected) {
  TextFile& file = text_;
  if (pendingFailure() != 0) return;
  if (file.mode_ != TextFile::Mode::reading || !file.handleWritable_) {
    return openReplacing(expected);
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
  if (const int code = file.flush(); code != 0) return file.fail(code, "cannot write");
  const int code =
      file.device_ != nullptr
          ? failure::kNotOpenForOutput
          : dos::writeAt(file.handle_, offset, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         bytes.size());
  if (code != 0) file.fail(code, "cannot write");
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

void copyBackAndClose(RewriteFile& list, RewriteFile& work, std::uint64_t size) {
  list.copyFrom(work, size);
  checkIo();
  list.text().cutHere();
  checkIo();
  // The list's new text is on the disk before the copy back is forgotten or the work file goes.
  list.syncToDisk();
  checkIo();
  work.text().close();
  checkIo();
  list.text().close();
  checkIo();
}

}  // namespace flbanner
