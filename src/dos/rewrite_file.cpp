#include "dos/rewrite_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dos/io_failure.h"
#include "dos/notices.h"
#include "dos/program_end.h"
#include "dos/run_file.h"

namespace flbanner {

// Every byte a TextFile hands on to it, kept.
class RewriteFile::MemoryText final : public TextChannel {
 public:
  int read(std::uint8_t*, std::size_t, std::size_t& got) override {
    got = 0;
    return failure::kNotOpenForInput;
  }
  int write(const std::uint8_t* bytes, std::size_t count) override {
    text.append(reinterpret_cast<const char*>(bytes), count);
    return 0;
  }
  std::string text;
};

RewriteFile::RewriteFile(std::size_t bufferSize) : text_(bufferSize) {}
RewriteFile::~RewriteFile() = default;

void RewriteFile::openInMemory() {
  if (text_.isOpen()) text_.close();
  memory_ = std::make_unique<MemoryText>();
  text_.assignDevice(*memory_, text_.name());
  text_.openWrite();
}

const std::string& RewriteFile::textInMemory() const { return memory_->text; }

bool RewriteFile::openScratch(const dos::FileIdentity* mustNotBe) {
  if (text_.isOpen()) text_.close();
  const bool opened = text_.openDiskFile(
      [mustNotBe](std::string_view name) { return dos::createScratch(name, mustNotBe); },
      TextFile::Access::write, "cannot create");
  if (!opened &&
      (text_.refusal() == dos::Refusal::isTheList || text_.refusal() == dos::Refusal::notOurs)) {
    takeIoFailure();
    return false;
  }
  return true;
}

void RewriteFile::openRegularToRead() {
  if (text_.isOpen()) text_.close();
  if (text_.isBoundToDevice()) return text_.fail(failure::kNotOpenForInput, "cannot open");
  text_.openDiskFile(dos::openRegularFile, TextFile::Access::read, "cannot open");
}

void RewriteFile::openForRewrite() {
  if (text_.isOpen()) text_.close();
  if (text_.isBoundToDevice()) return text_.fail(failure::kNotOpenForOutput, "cannot open");
  text_.openDiskFile(dos::openForRewrite, TextFile::Access::read, "cannot open");
}

void RewriteFile::openReplacing(std::uint64_t expectedInode) {
  if (text_.isOpen()) text_.close();
  if (pendingFailure() != 0) return;
  text_.openDiskFile(
      [expectedInode](std::string_view name) { return dos::openToReplace(name, expectedInode); },
      TextFile::Access::write, "cannot write over");
}

void RewriteFile::beginOverwrite(const dos::FileIdentity& expected) {
  if (pendingFailure() != 0) return;
  if (expected.readOnly) return text_.fail(failure::kAccessDenied, "cannot write over read-only");
  if (!text_.writableInPlace()) return openReplacing(expected.inode);
  text_.writeOverFromStart();
}

void RewriteFile::copyFrom(RewriteFile& source, std::uint64_t size) {
  if (!text_.writable()) return;
  if (!text_.diskHandle().isOpen() || !source.text_.diskHandle().isOpen()) {
    return text_.fail(failure::kNotOpenForInput, "cannot write");
  }
  // The copy goes from handle to handle, past the buffer, so text written earlier has to go out
  // before it.
  if (!text_.handOnBuffer()) return;
  if (int code = dos::copyData(source.text_.diskHandle(), text_.diskHandle(), size); code != 0) {
    return text_.fail(code, "cannot write");
  }
  text_.writtenByHost(size);
}

void RewriteFile::overwriteAt(std::uint64_t offset, std::string_view bytes) {
  if (memory_ != nullptr) {
    // A device is handed every write as it is made: the text is all in memory already.
    if (!text_.writable()) return;
    if (offset + bytes.size() > memory_->text.size()) {
      return text_.fail(failure::kDiskWrite, "cannot write");
    }
    memory_->text.replace(static_cast<std::size_t>(offset), bytes.size(), bytes);
    return;
  }
  // Bytes the buffer still holds are changed there, and go out once, as they end.
  if (!text_.writable() || text_.overwriteHeld(offset, bytes) || !text_.handOnBuffer()) return;
  const dos::FileHandle handle = text_.diskHandle();
  const int code =
      !handle.isOpen()
          ? failure::kNotOpenForOutput
          : dos::writeAt(handle, offset, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         bytes.size());
  if (code != 0) text_.fail(code, "cannot write");
}

void RewriteFile::cutTo(std::uint64_t size) {
  // Bytes still held could otherwise be written after the cut and make the file longer again.
  if (!text_.handOnBuffer()) return;
  if (int code = dos::cutAt(text_.diskHandle(), size); code != 0) text_.fail(code, "cannot write");
}

void RewriteFile::syncToDisk() {
  // The sync covers only what the host has been given, not what the buffer still holds.
  if (!text_.handOnBuffer()) return;
  if (int code = dos::syncData(text_.diskHandle()); code != 0) text_.fail(code, "cannot write");
}

bool syncAllToDisk(const std::vector<RewriteFile*>& files) {
  std::vector<dos::FileHandle> handles;
  for (RewriteFile* file : files) {
    if (!file->text_.handOnBuffer()) return false;
    handles.push_back(file->text_.diskHandle());
  }
  std::size_t failed = files.size();
  bool namesSynced = false;
  if (const int code = dos::syncAllData(handles, failed, namesSynced); code != 0) {
    files[failed < files.size() ? failed : 0]->text_.fail(code, "cannot write");
    return false;
  }
  return namesSynced;
}

// On failure the result is a default identity with the code pending, so callers must check before
// comparing it.
dos::FileIdentity RewriteFile::identity() {
  dos::FileIdentity out;
  if (!text_.diskHandle().isOpen()) {
    text_.fail(failure::kNotOpen, "cannot examine");
  } else if (int code = dos::identify(text_.diskHandle(), out); code != 0) {
    text_.fail(code, "cannot examine");
  }
  return out;
}

// A pending failure or a missing disk handle gives notPossible and records nothing new.
dos::Hold RewriteFile::holdOthersOff() {
  if (pendingFailure() != 0 || !text_.diskHandle().isOpen()) return dos::Hold::notPossible;
  return dos::holdOthersOff(text_.diskHandle());
}

dos::HoldKept RewriteFile::holdKept() {
  if (!text_.diskHandle().isOpen()) return dos::HoldKept::none;
  return dos::holdKept(text_.diskHandle());
}

// Syncing a file's data need not put its folder entry on the disk, so a new or replaced name needs
// this step as well.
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
int readBlocks(dos::FileHandle handle, std::uint64_t from, std::uint64_t to, std::uint64_t& reached,
               Take take) {
  // The inner minimum keeps a `from` beyond `to` from wrapping round: 10 and 5 give an empty block
  // and no reads. A range of 200 bytes gets a 200-byte block, and larger ones stop at 64 KiB.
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
    // Counted before `take` runs, so inside it the block begins at reached - got; the callers rely
    // on this.
    reached += got;
    if (!take(block.data(), got)) break;
  }
  return 0;
}

}  // namespace

void RewriteFile::readWhole(std::size_t headSize, std::string& head, ContentHash& rest,
                            ReadTap* seen) {
  ReadTapTo tap([&](std::uint64_t position, std::string_view bytes) {
    if (seen != nullptr) {
      seen->takenFromDisk(position, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                          bytes.size());
    }
    if (head.size() < headSize) {
      const std::size_t used = std::min(bytes.size(), headSize - head.size());
      head.append(bytes.substr(0, used));
      bytes.remove_prefix(used);
    }
    rest.add(bytes);
  });
  readRange(0, UINT64_MAX, tap);
}

void RewriteFile::readWhole(const std::function<void(std::string_view bytes)>& each) {
  ReadTapTo tap([&each](std::uint64_t, std::string_view bytes) { each(bytes); });
  readRange(0, UINT64_MAX, tap);
}

void RewriteFile::readRange(std::uint64_t from, std::uint64_t to, ReadTap& tap) {
  if (pendingFailure() != 0) return;
  const dos::FileHandle handle = text_.diskHandle();
  if (!handle.isOpen()) return text_.fail(failure::kNotOpenForInput, "cannot read");
  std::uint64_t reached = from;
  const int code =
      readBlocks(handle, from, to, reached, [&](const std::uint8_t* bytes, std::size_t got) {
        tap.takenFromDisk(reached - got, bytes, got);
        return true;
      });
  if (code != 0) text_.fail(code, "cannot read");
}

void RewriteFile::writeBytesOf(RewriteFile& source, std::uint64_t from, std::uint64_t to,
                               ReadTap* seen) {
  if (!text_.writable()) return;
  TextFile& in = source.text_;
  if (!in.diskHandle().isOpen()) return text_.fail(failure::kNotOpenForInput, "cannot write");
  std::uint64_t reached = from;
  const int code = readBlocks(
      in.diskHandle(), from, to, reached, [&](const std::uint8_t* bytes, std::size_t got) {
        if (seen != nullptr) seen->takenFromDisk(reached - got, bytes, got);
        text_.writeString(std::string_view(reinterpret_cast<const char*>(bytes), got));
        // Stops reading at the first failed write, which is then the failure reported.
        return pendingFailure() == 0;
      });
  if (code != 0) return in.fail(code, "cannot read");
  // A source that ends before `to` would leave the copy short, so it counts as a failure of the
  // source. An earlier write failure is kept instead.
  if (pendingFailure() == 0 && reached < to) in.fail(failure::kReadPastEnd, "cannot read");
}

void RewriteFile::startTail(std::size_t keepUpTo) {
  if (!text_.writable()) return;
  if (memory_ != nullptr) {
    tailStart_ = memory_->text.size();
    return;
  }
  tailStart_ = text_.writePosition();
  tailHash_ = ContentHash();
  tailBytes_.clear();
  keepUpTo_ = keepUpTo;
  tailKept_ = true;
  text_.tapWrites(this);
}

WrittenTail RewriteFile::tail() {
  text_.handOnBuffer();
  if (memory_ != nullptr) {
    const std::string_view tail = std::string_view(memory_->text).substr(tailStart_);
    return {tail.size(), ContentHash::of(tail), true, std::string(tail)};
  }
  text_.tapWrites(nullptr);
  return {tailHash_.size(), tailHash_.value(), tailKept_, tailKept_ ? tailBytes_ : std::string()};
}

void RewriteFile::handedOn(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) {
  // The bytes before the tail's start may go out with its first ones, in one buffer.
  if (position < tailStart_) {
    // With a tail starting at 1000, a buffer of 300 bytes at 900 loses its first 100 and adds 200;
    // one of 50 bytes is skipped whole.
    const std::uint64_t before = std::min<std::uint64_t>(tailStart_ - position, count);
    bytes += before;
    count -= static_cast<std::size_t>(before);
  }
  if (count == 0) return;
  tailHash_.add(bytes, count);
  if (!tailKept_) return;
  // The limit is inclusive: with 100 allowed, 60 and 40 bytes are kept, while 60 and 41 drop the
  // text for good. The hash and its size go on either way.
  if (tailBytes_.size() + count > keepUpTo_) {
    tailKept_ = false;
    tailBytes_.clear();
    tailBytes_.shrink_to_fit();
    return;
  }
  tailBytes_.append(reinterpret_cast<const char*>(bytes), count);
}

namespace {

// Whether the open file's first bytes, read again from the host, are those `expected` hands on
// (each call gives the next `count` bytes written, from the start). A failure is recorded.
bool readsAsWritten(
    RewriteFile& file, std::uint64_t size,
    const std::function<std::string_view(std::uint64_t at, std::size_t count)>& expected) {
  bool same = true;
  ReadTapTo compare([&](std::uint64_t at, std::string_view bytes) {
    same = same && expected(at, bytes.size()) == bytes;
  });
  file.readRange(0, size, compare);
  return same;
}

// The list, its new text on the disk, holds only what this program wrote: its hold kept every
// other writer out, which the host tells of its own (no one else could open it meanwhile); or,
// with no hold, its size and its bytes read back say so. A broken hold let a writer in whose
// bytes the copy back may have written over: neither size nor bytes can clear it.
bool untouchedByOthers(RewriteFile& list, std::uint64_t size,
                       const std::function<bool(RewriteFile& list)>& holdsWhatWasWritten) {
  switch (list.holdKept()) {
    case dos::HoldKept::kept:
      return true;
    case dos::HoldKept::broken:
      return false;
    case dos::HoldKept::none:
      break;
  }
  const dos::FileIdentity now = list.identity();
  checkIo();
  if (now.size != size) return false;
  const bool same = holdsWhatWasWritten(list);
  checkIo();
  return same;
}

// The list's new text is all written: the list ends after it (`cutAt`; nothing: it keeps its
// size), not yet on the disk.
void cutAfterText(RewriteFile& list, std::optional<std::uint64_t> cutAt) {
  if (!cutAt) return;
  list.cutTo(*cutAt);
  checkIo();
}

// Its text on the disk, the list is proven this program's alone before the copy back is
// forgotten or the work file goes, and closed.
void closeProven(RewriteFile& list, std::uint64_t size,
                 const std::function<bool(RewriteFile& list)>& holdsWhatWasWritten) {
  if (!untouchedByOthers(list, size, holdsWhatWasWritten)) {
    // The record and the work file stay: the next run judges the list by what it then holds.
    writeNotice("the list " + list.name() + " (" + list.hostPath() +
                ") was written by another program while it was being copied back, or may "
                "have been; the record of its copy back stays in " +
                kRunFileName +
                ", and so does its work file, for the next run to judge the list by. Run "
                "flbanner again.");
    endProgram(1);
  }
  list.text().close();
  checkIo();
}

std::function<bool(RewriteFile&)> holdsText(std::string_view text) {
  return [text](RewriteFile& list) {
    return readsAsWritten(list, text.size(), [text](std::uint64_t at, std::size_t count) {
      return text.substr(static_cast<std::size_t>(at), count);
    });
  };
}

}  // namespace

namespace {

// What a list written over from `over` must hold when it is read back.
std::function<bool(RewriteFile&)> holdsWhatWasWritten(const TextOver& over) {
  if (over.from == nullptr) return holdsText(over.text);
  RewriteFile& work = *over.from;
  const std::uint64_t size = over.fromSize;
  const std::string_view appended = over.text;
  return [&work, size, appended](RewriteFile& copied) {
    // The work file's bytes, read in the same blocks as the list's, and the appended ones.
    std::string block;
    ReadTapTo keep([&block](std::uint64_t, std::string_view bytes) { block.append(bytes); });
    return readsAsWritten(copied, size + appended.size(), [&](std::uint64_t at, std::size_t count) {
      block.clear();
      const std::uint64_t end = at + count;
      if (at < size) work.readRange(at, std::min(end, size), keep);
      if (pendingFailure() != 0) return std::string_view();
      if (end > size) {
        const std::uint64_t from = std::max(at, size) - size;
        block.append(appended.substr(static_cast<std::size_t>(from),
                                     static_cast<std::size_t>(end - size - from)));
      }
      return std::string_view(block);
    });
  };
}

}  // namespace

void copyBackAndClose(RewriteFile& list, RewriteFile& work, std::uint64_t size,
                      std::string_view appended) {
  finishAll({TextOver::fromWorkFile(list, work, size, appended)});
}

void finishWithText(RewriteFile& list, std::string_view text) {
  finishAll({{&list, text, std::nullopt}});
}

void finishInPlace(RewriteFile& list, std::string_view head, std::uint64_t size) {
  finishAll({{&list, head, size}});
}

std::uint64_t TextOver::size() const {
  if (from != nullptr) return fromSize + text.size();
  return keptSize.value_or(text.size());
}

void writeTextOver(const TextOver& over) {
  RewriteFile& list = *over.list;
  if (over.from != nullptr) {
    list.copyFrom(*over.from, over.fromSize);
    checkIo();
    if (!over.text.empty()) {
      list.overwriteAt(over.fromSize, over.text);
      checkIo();
    }
  } else {
    list.overwriteAt(0, over.text);
    checkIo();
  }
  cutAfterText(list, over.keptSize ? std::nullopt : std::optional<std::uint64_t>(over.size()));
}

void closeProven(const TextOver& over) {
  closeProven(*over.list, over.size(), holdsWhatWasWritten(over));
  if (over.from != nullptr) {
    over.from->text().close();
    checkIo();
  }
}

void finishAll(const std::vector<TextOver>& lists) {
  std::vector<RewriteFile*> files;
  for (const TextOver& over : lists) {
    writeTextOver(over);
    files.push_back(over.list);
  }
  syncAllToDisk(files);
  checkIo();
  for (const TextOver& over : lists) closeProven(over);
}

}  // namespace flbanner
