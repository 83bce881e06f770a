// A disk file taking part in a rewrite that no crash may lose: the list, read and then written
// over in place, and its work file, a scratch file of this program's own. The text rules stay
// those of TextFile (text()); this type adds what the rewrite needs of the disk: opens that
// never follow or empty what they must not, the identity of the open file, copies inside the
// host, and syncs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/content_hash.h"
#include "dos/dos_files.h"
#include "dos/text_file.h"

namespace flbanner {

// What was written to a file after its start (startTail): how much, its hash, and the bytes
// themselves while they stay within the limit given.
struct WrittenTail {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool kept = false;  // `bytes` holds all of it
  std::string bytes;
};

class RewriteFile final : private WriteTap {
 public:
  explicit RewriteFile(std::size_t bufferSize = TextFile::kDefaultBufferSize);
  ~RewriteFile();
  RewriteFile(const RewriteFile&) = delete;
  RewriteFile& operator=(const RewriteFile&) = delete;

  TextFile& text() { return text_; }
  void assign(std::string_view name) { text_.assign(name); }
  const std::string& name() const { return text_.name(); }
  const std::string& hostPath() const { return text_.hostPath(); }
  const std::string& notice() const { return text_.notice(); }
  dos::Refusal refusal() const { return text_.refusal(); }

  // Creates the file as a scratch file of this program's own (dos::createScratch), open for
  // writing and, with copyFrom, for reading. Returns false, with no failure recorded and
  // nothing touched, when the entry at the name is `mustNotBe`, or is not the program's own and
  // may not be replaced (refusal() says which); notice() then says why.
  bool openScratch(const dos::FileIdentity* mustNotBe);
  // Instead of a disk file, a text built in memory, open for writing under the file's name
  // (which it never touches): for a work file that no one would see, as it goes again at the
  // area's end. Every write and the tail work as on a disk file; text() gives what was written.
  void openInMemory();
  bool inMemory() const { return memory_ != nullptr; }
  // What was written in memory (openInMemory).
  const std::string& textInMemory() const;
  // Opens the file for reading, as openRead does, when it is a regular file; anything else at
  // the name is refused without waiting on it (dos::openRegularFile).
  void openRegularToRead();
  // Opens the file for reading as openRead does, on a handle that beginOverwrite can later
  // write through when the host allows it.
  void openForRewrite();
  // The file opened by openForRewrite, whose identity was `expected` when it was read, becomes
  // a file being written over from its start: on the same handle when it can be written, else
  // reopened by name (openReplacing). The read-only attribute is honoured.
  void beginOverwrite(const dos::FileIdentity& expected);
  // Opens the file for writing, as it stands, when its name still leads to the file with
  // this inode number (dos::openToReplace); otherwise access denied (5) with refusal() saying
  // why.
  void openReplacing(std::uint64_t expectedInode);
  // Being written over: the first `size` bytes of `source`, a disk file, go over the start of
  // this one, inside the host where it can. A file rewritten at its own size keeps its blocks,
  // so putting it on the disk costs no change of its size.
  void copyFrom(RewriteFile& source, std::uint64_t size);
  // Writes bytes over earlier output at this offset from the start of the file: in the buffer
  // when it still holds them all, else on the disk after handing on what it holds. Later writes
  // still go to the end.
  void overwriteAt(std::uint64_t offset, std::string_view bytes);
  // Being written: hands on what the buffer holds and ends the file at `size` bytes.
  void cutTo(std::uint64_t size);
  // Hands on what the buffer holds and has the file's data put on the disk.
  void syncToDisk();
  // The same for every file of a batch, with as few flushes of the disk as the host can make.
  friend bool syncAllToDisk(const std::vector<RewriteFile*>& files);
  // The open file as the host knows it; a failure is recorded.
  dos::FileIdentity identity();
  // Holds other writers off the open file until it is closed, as far as the host can (no
  // failure where it cannot). Its name must not be opened again until the close. Held, or
  // not possible, once a failure is pending.
  dos::Hold holdOthersOff();
  // Whether that hold has kept every other writer out since (none where there was no hold).
  dos::HoldKept holdKept();
  // The file's name is on the disk: its folder is synced. A failure is recorded.
  void syncName();
  // Reads the open file from its start to its end, whatever the text rules say: its first
  // `headSize` bytes into `head`, and the rest into `rest`'s hash; every block handed to `seen`
  // too when it is given. A failure is recorded.
  void readWhole(std::size_t headSize, std::string& head, ContentHash& rest,
                 ReadTap* seen = nullptr);
  // The same pass, every block handed to `each` in order.
  void readWhole(const std::function<void(std::string_view bytes)>& each);
  // Reads the open file from `from` up to `to`, or to its end, whatever the text rules say,
  // every block handed to `tap` in order. A failure is recorded.
  void readRange(std::uint64_t from, std::uint64_t to, ReadTap& tap);
  // Being written: the bytes of `source`, a disk file, from `from` up to `to` go out next,
  // read again from the host, as if written here, every block read handed to `seen` too when
  // it is given. A source that no longer holds them all is a read failure.
  void writeBytesOf(RewriteFile& source, std::uint64_t from, std::uint64_t to,
                    ReadTap* seen = nullptr);

  // Everything written from here on is the tail: counted and hashed, and kept in memory while
  // it holds at most `keepUpTo` bytes.
  void startTail(std::size_t keepUpTo);
  // The tail so far, once what the buffer holds is handed on (a failure is recorded).
  WrittenTail tail();

  // Being read (openForRewrite): the bytes read so far when they are all still at hand (in the
  // first block read), else nothing.
  std::optional<std::string_view> bytesReadSoFar() const { return text_.bytesReadSoFar(); }
  // The file, opened by openForRewrite, can be written over on the handle it was read on.
  bool writableInPlace() const { return text_.writableInPlace(); }

 private:
  void handedOn(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) override;

  class MemoryText;

  TextFile text_;
  std::unique_ptr<MemoryText> memory_;  // openInMemory's text
  ContentHash tailHash_;
  std::string tailBytes_;
  std::uint64_t tailStart_ = 0;
  std::size_t keepUpTo_ = 0;
  bool tailKept_ = true;
};

// Hands on what each file's buffer holds and puts every file's data on the disk, with as few
// flushes as the host can make; a failure is recorded on the file it is known for (the first
// where it names none). True where the files' names reached the disk too (syncName is not
// needed).
bool syncAllToDisk(const std::vector<RewriteFile*>& files);

// The end of every copy back, in the run and in the recovery of a cut-off one: the list,
// being written over, gets the first `size` bytes of the work file and ends there, its text
// reaches the disk, and both files are closed. Every failure ends the program with the
// run-time failure report; the work file then still holds the whole text. `appended` follows
// the work file's bytes in the list.
//
// Before it is closed, the list is proven to hold what was written and nothing another program
// wrote: the hold the list was taken with kept every writer out, or, where there was no hold,
// its size and its bytes read back say so. Where another program may
// have written it meanwhile (the host broke the hold, or the list is not what was written), the
// program ends with status 1 and a line naming the list, keeping the record of the copy back
// and the work file for the next run to judge the list by.
void copyBackAndClose(RewriteFile& list, RewriteFile& work, std::uint64_t size,
                      std::string_view appended = {});
// The same end for a list, being written over, whose whole new text is at hand (its record
// holds it): written from the start, cut after it, on the disk, proven, closed.
void finishWithText(RewriteFile& list, std::string_view text);
// The same end for a list, being written over, whose new text differs from what it holds only
// in its first bytes: `head` goes over them in place, the list keeps its size (`size`), and its
// text reaches the disk; proven, closed.
void finishInPlace(RewriteFile& list, std::string_view head, std::uint64_t size);

// A list being written over and the new text it gets: the text at hand, the list ending after
// it; or, with `keptSize`, a head over its first bytes, the list keeping that size; or, `from`
// a work file, that file's first `fromSize` bytes and then `text`, the list ending after them.
struct TextOver {
  RewriteFile* list = nullptr;
  std::string_view text;
  std::optional<std::uint64_t> keptSize;
  RewriteFile* from = nullptr;
  std::uint64_t fromSize = 0;

  static TextOver fromWorkFile(RewriteFile& list, RewriteFile& work, std::uint64_t size,
                               std::string_view appended = {}) {
    return {&list, appended, std::nullopt, &work, size};
  }
  // The size the list has once it is written.
  std::uint64_t size() const;
};
// The same end for several lists at once: each gets its text (writeTextOver), all of them
// reach the disk together (syncAllToDisk), then each is proven and closed in turn, and its
// work file closed (closeProven).
void finishAll(const std::vector<TextOver>& lists);
void writeTextOver(const TextOver& over);
void closeProven(const TextOver& over);

}  // namespace flbanner
