// DOS text files: line-oriented reading and writing over a channel, either a disk file or one
// of the console's two channels.
//
// Reading: a line ends at CR; LF is an ordinary byte except straight after a CR, where skipLine
// passes it with the CR. The data ends at the physical end or at the first Ctrl-Z; no reading
// operation but readChar ever passes a Ctrl-Z. Writing: a line end is CR LF, and nothing is
// added at the end of the file.
//
// Failures follow the program's failure model (io_failure.h): a failing operation records its
// code and returns. While a code is pending, reads and writes do nothing: atEof and atEol give
// false, readChar gives Ctrl-Z, readString the empty text, readInteger 0. Opens, closes and
// erase run regardless. Opening an open file closes it first, as close does.
//
// The buffer size changes only how many system calls are made, never a result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_files.h"
#include "dos/io_failure.h"
#include "dos/text.h"

namespace flbanner {

inline constexpr std::uint8_t kCarriageReturn = 0x0D;
inline constexpr std::uint8_t kLineFeed = 0x0A;
inline constexpr std::uint8_t kCtrlZ = 0x1A;

// A device behind a text file (the console's keyboard or screen).
class TextChannel {
 public:
  virtual ~TextChannel() = default;
  // Fills at most `capacity` bytes; got == 0 means nothing is left. Returns a failure code.
  virtual int read(std::uint8_t* buffer, std::size_t capacity, std::size_t& got) = 0;
  virtual int write(const std::uint8_t* bytes, std::size_t count) = 0;
  // The file is closed; an output device shows all it was handed.
  virtual void close() {}
};

// Sees every byte a disk file hands on to the host while it is set (the rewrite's hash of the
// text it writes).
class WriteTap {
 public:
  // `position`: where in the file the bytes went.
  virtual void handedOn(std::uint64_t position, const std::uint8_t* bytes, std::size_t count) = 0;

 protected:
  ~WriteTap() = default;
};

// Sees every block a disk file being read takes from the host while it is set (the print of a
// list's old text, made in the one pass that reads the list).
class ReadTap {
 public:
  // `position`: where in the file the block starts. A block may be seen again (the one the
  // buffer holds as the tap is set).
  virtual void takenFromDisk(std::uint64_t position, const std::uint8_t* bytes,
                             std::size_t count) = 0;

 protected:
  ~ReadTap() = default;
};

// A read tap that hands every block to `take`, as (position, bytes).
template <typename Take>
class ReadTapTo final : public ReadTap {
 public:
  explicit ReadTapTo(Take take) : take_(std::move(take)) {}
  void takenFromDisk(std::uint64_t position, const std::uint8_t* bytes,
                     std::size_t count) override {
    take_(position, std::string_view(reinterpret_cast<const char*>(bytes), count));
  }

 private:
  Take take_;
};

class TextFile {
 public:
  static constexpr std::size_t kDefaultBufferSize = 64 * 1024;

  explicit TextFile(std::size_t bufferSize = kDefaultBufferSize);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Binds a DOS name, cut to 79 characters, to this closed file.
  void assign(std::string_view name);
  // Binds a device instead of a disk file; `label` names it in messages. Every write operation
  // hands its bytes on to the device before it returns.
  void assignDevice(TextChannel& device, std::string_view label);
  const std::string& name() const { return name_; }
  // Where the name led on the host at the last open or erase.
  const std::string& hostPath() const { return hostPath_; }
  bool isBoundToDevice() const { return device_ != nullptr; }

  void openRead();
  void openWrite();
  // As openWrite, but an existing file keeps its text until it is written over; cutHere then
  // ends it after what was written. createdByOpen says whether the file is new.
  void openWriteKeeping();
  bool createdByOpen() const { return created_; }
  // Ends the file being written after what was written (a file opened by openWriteKeeping).
  void cutHere();
  // Bytes handed on to the disk since the file was opened for writing.
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  // Where the next byte written goes: the bytes handed on and those the buffer holds.
  std::uint64_t writePosition() const { return bytesWritten_ + position_; }
  // What the last open did on the way that the sysop should hear of, or empty.
  const std::string& notice() const { return notice_; }
  // Why the last open was refused with nothing touched, if it was.
  dos::Refusal refusal() const { return refusal_; }
  void close();
  void erase();
  bool isOpen() const { return mode_ != Mode::closed; }

  bool atEof();
  bool atEol();
  std::uint8_t readChar();
  Text readString(std::size_t max = Text::kMaxLength);
  std::int32_t readInteger();
  void skipLine();

  // The same as readChar until atEol, without handling each byte.
  void passLine();
  // The same as: while not atEof, (out.writeChar(readChar()) until atEol), skipLine,
  // out.writeEol. Every line written
  // ends with CR LF; runs of lines that already do are written as they stand. Returns the
  // number of lines copied.
  std::int64_t copyLinesTo(TextFile& out);

  // What copyLinesTo would do from here, without copying, for as long as it would copy the
  // bytes as they stand: the lines that end in CR LF are passed and counted. Stops just after a
  // CR without its LF, at a Ctrl-Z, or at the end of the file. `owed` is what copyLinesTo would
  // have written there that the file does not hold: the LF after that CR, or the line end of a
  // last line that has none (counted in `lines`). From where it stopped, writing `owed` and
  // then copyLinesTo gives the rest of the copy.
  struct LinesPassed {
    std::int64_t lines = 0;
    std::string_view owed;
    bool wholeFile = false;  // it ran to the end with nothing owed: the copy is what was read
  };
  LinesPassed passLinesAsTheyStand();
  // Reading: where in the file the next byte read comes from.
  std::uint64_t readPosition() const { return bytesRead_ - filled_ + position_; }

  void writeChar(std::uint8_t c);
  void writeString(std::string_view bytes);
  void writeInteger(std::int64_t value);
  void writeBool(std::uint8_t value);
  void writeEol();

  // ---- what a rewrite of a disk file (RewriteFile) builds on ----

  enum class Access { read, write };
  // Opens the bound disk file with `open`, which takes the DOS name and gives a
  // dos::OpenOutcome, to be read or written from its start; a failure is recorded as `action`.
  // Gives whether it opened. The file must be closed.
  template <typename Open>
  bool openDiskFile(Open open, Access access, const char* action) {
    if (!openOnDisk(open, action)) return false;
    if (access == Access::read) {
      startReading();
    } else {
      startWriting();
    }
    return true;
  }
  // Being read on a handle that can write the file too (writeOverFromStart).
  bool writableInPlace() const { return mode_ == Mode::reading && handleWritable_; }
  // The file being read is written from its start from here on, on the handle it was read on.
  void writeOverFromStart() { startWriting(); }
  // The open disk file's handle; a closed one while nothing is open or a device is bound.
  dos::FileHandle diskHandle() const { return device_ == nullptr ? handle_ : dos::FileHandle{}; }
  // Being read: the bytes read so far when they are all still in the buffer (the file's first
  // block), else nothing.
  std::optional<std::string_view> bytesReadSoFar() const;
  // Being read: the file's bytes from `from` up to `to` when the buffer holds them all (they
  // are in the last block read), else nothing.
  std::optional<std::string_view> bytesHeld(std::uint64_t from, std::uint64_t to) const;
  // Being read from the disk: while set, `tap` sees the block the buffer holds, at once, and
  // then every block read; nullptr or a close ends it.
  void tapReads(ReadTap* tap);

  // Whether writing may go on: no failure is pending and the file is open for writing (if it
  // is not, that failure is recorded).
  bool writable();
  // Writing: hands on what the buffer holds, so that bytesWritten() is the write position.
  // False, with the failure recorded, when it fails or writing may not go on.
  bool handOnBuffer();
  // Writing: puts `bytes` over earlier output at `offset` from the file's start when the buffer
  // still holds all of them, not yet handed on; they then go out with it. False, with nothing done,
  // when it does not.
  bool overwriteHeld(std::uint64_t offset, std::string_view bytes);
  // Writing: the host itself wrote the file from its start up to `size` (a copy inside it);
  // bytesWritten() gives `size` from here on. The tap sees none of it.
  void writtenByHost(std::uint64_t size) { bytesWritten_ = size; }
  // While set, `tap` sees every byte handed on to the disk; nullptr ends it.
  void tapWrites(WriteTap* tap) { tap_ = tap; }
  // Records a failure of `action` on this file (io_failure.h), naming the file as messages do.
  void fail(int code, const char* action);

 private:
  enum class Mode { closed, reading, writing };

  // `open` takes the DOS name and gives a dos::OpenOutcome.
  template <typename Open>
  bool openOnDisk(Open open, const char* action) {
    if (name_.empty()) {
      fail(failure::kNotAssigned, action);
      return false;
    }
    dos::OpenOutcome opened = open(name_);
    hostPath_ = std::move(opened.hostPath);
    notice_ = std::move(opened.notice);
    refusal_ = opened.refusal;
    handleWritable_ = opened.writable;
    created_ = opened.created;
    if (opened.failure != 0) {
      fail(opened.failure, action);
      return false;
    }
    handle_ = opened.handle;
    return true;
  }
  void startReading();  // the file just opened is read from its start
  void startWriting();  // ... written from its start
  bool readable();
  bool haveByte();  // fills the buffer when it is used up; false when nothing is left
  std::size_t lineStopInBuffer();
  std::size_t dataEndInBuffer();
  void writeBytes(const std::uint8_t* bytes, std::size_t count);
  void finishWrite();
  int handOn(const std::uint8_t* bytes, std::size_t count);  // to the device or the disk
  int flush();

  std::string name_;
  std::string hostPath_;
  std::string notice_;
  dos::Refusal refusal_ = dos::Refusal::none;
  std::uint64_t bytesWritten_ = 0;
  bool handleWritable_ = false;
  bool created_ = false;
  TextChannel* device_ = nullptr;
  WriteTap* tap_ = nullptr;
  ReadTap* readTap_ = nullptr;
  std::uint64_t bytesRead_ = 0;  // reading: bytes the host has handed over since the open
  dos::FileHandle handle_;
  Mode mode_ = Mode::closed;

  std::size_t bufferSize_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t position_ = 0;   // reading: next byte; writing: bytes held
  std::size_t filled_ = 0;     // reading: bytes in the buffer
  std::size_t nextCtrlZ_ = 0;  // reading: first Ctrl-Z at or after position_, or filled_
  bool drained_ = false;       // reading: the channel has nothing left
};

}  // namespace flbanner
