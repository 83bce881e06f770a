#include "dos/text_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/dos_files.h"
#include "dos/io_failure.h"
#include "platform/between_blocks.h"

namespace flbanner {
namespace {

// The index of the first `byte` in buffer[from, to), or `to`.
std::size_t find(const std::uint8_t* buffer, std::uint8_t byte, std::size_t from, std::size_t to) {
  const void* found = std::memchr(buffer + from, byte, to - from);
  return found ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - buffer) : to;
}

// Passes the lines in buffer[from, end) that end in CR LF inside it, counting them. Gives the
// index of the first CR that has no LF after it inside the range (a CR at end - 1 too), or
// `end`. Sixteen bytes at a time where the machine can: the nightly rerun passes every list so.
std::size_t passCrLfLines(const std::uint8_t* buffer, std::size_t from, std::size_t end,
                          std::int64_t& lines) {
  std::size_t at = from;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCarriageReturn));
  const __m128i lf = _mm_set1_epi8(static_cast<char>(kLineFeed));
  const __m128i zero = _mm_setzero_si128();
  while (at + 17 <= end) {
    // Each byte of `counts` counts the CRs seen in its lane, for at most 255 rounds.
    __m128i counts = zero;
    bool lone = false;
    for (int round = 0; round < 255 && at + 17 <= end; ++round, at += 16) {
      const __m128i crs =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + at)), cr);
      const __m128i lfsAfter =
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(buffer + at + 1)), lf);
      if (_mm_movemask_epi8(_mm_andnot_si128(lfsAfter, crs)) != 0) {
        lone = true;  // the bytes from `at` on are left to the loop below
        break;
      }
      counts = _mm_sub_epi8(counts, crs);
    }
    const __m128i sums = _mm_sad_epu8(counts, zero);
    lines += _mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_srli_si128(sums, 8));
    if (lone) break;
  }
#endif
  while (at < end) {
    const std::size_t found = find(buffer, kCarriageReturn, at, end);
    if (found == end) return end;
    if (found + 1 == end || buffer[found + 1] != kLineFeed) return found;
    ++lines;
    at = found + 2;
  }
  return end;
}

// Whether buffer[from, end), passed by passCrLfLines to its end (so every CR in it has its LF),
// ends with a line end rather than in an open line.
bool endsWithLineEnd(const std::uint8_t* buffer, std::size_t from, std::size_t end) {
  return end - from >= 2 && buffer[end - 1] == kLineFeed && buffer[end - 2] == kCarriageReturn;
}

}  // namespace

// Left as allocated: every byte is written before it is read, and a rewrite makes two such
// buffers an area.
TextFile::TextFile(std::size_t bufferSize)
    : bufferSize_(std::max<std::size_t>(bufferSize, 1)),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize_)) {}

TextFile::~TextFile() {
  // Still open here only when given up: read from alone, or after a failure already recorded.
  if (handle_.isOpen()) static_cast<void>(dos::closeHandle(handle_));
}

void TextFile::assign(std::string_view name) {
  name_ = std::string(name.substr(0, dos::kMaxNameLength));
  hostPath_.clear();
  device_ = nullptr;
}

void TextFile::assignDevice(TextChannel& device, std::string_view label) {
  name_ = std::string(label);
  device_ = &device;
}

void TextFile::fail(int code, const char* action) {
  if (device_ != nullptr) return recordFailure(code, {std::string(action) + " " + name_, "", ""});
  recordFailure(code, {action, name_, hostPath_});
}

void TextFile::startReading() {
  mode_ = Mode::reading;
  position_ = filled_ = nextCtrlZ_ = 0;
  bytesRead_ = 0;
  drained_ = false;
}

void TextFile::startWriting() {
  mode_ = Mode::writing;
  position_ = filled_ = 0;
  bytesWritten_ = 0;
}

void TextFile::openRead() {
  if (mode_ != Mode::closed) close();
  if (device_ == nullptr && !openOnDisk(dos::openExisting, "cannot open")) return;
  startReading();
}

void TextFile::openWrite() {
  if (mode_ != Mode::closed) close();
  if (device_ == nullptr && !openOnDisk(dos::createOrTruncate, "cannot create")) return;
  startWriting();
}

void TextFile::openWriteKeeping() {
  if (mode_ != Mode::closed) close();
  if (device_ == nullptr && !openOnDisk(dos::createOrOpen, "cannot create")) return;
  startWriting();
}

void TextFile::cutHere() {
  if (!handOnBuffer()) return;
  if (int code = dos::cutAt(handle_, bytesWritten_); code != 0) fail(code, "cannot write");
}

void TextFile::close() {
  if (mode_ == Mode::closed) return fail(failure::kNotOpen, "cannot close");
  if (mode_ == Mode::writing) {
    const int code = flush();
    if (code != 0) fail(code, "cannot write");
  }
  mode_ = Mode::closed;
  position_ = filled_ = 0;
  readTap_ = nullptr;
  if (device_ != nullptr) {
    device_->close();
    return;
  }
  const int code = dos::closeHandle(handle_);
  handle_ = {};
  if (code != 0) fail(code, "cannot close");
}

void TextFile::erase() {
  if (device_ != nullptr) return;
  if (name_.empty()) return fail(failure::kNotAssigned, "cannot erase");
  const dos::OpenOutcome erased = dos::erase(name_);
  hostPath_ = erased.hostPath;
  if (erased.failure != 0) fail(erased.failure, "cannot erase");
}

// ---- reading ----

bool TextFile::readable() {
  if (pendingFailure() != 0) return false;
  if (mode_ != Mode::reading) {
    fail(failure::kNotOpenForInput, "cannot read");
    return false;
  }
  return true;
}

bool TextFile::haveByte() {
  if (position_ < filled_) return true;
  if (drained_) return false;
  std::size_t got = 0;
  const int code = device_ ? device_->read(buffer_.get(), bufferSize_, got)
                           : dos::readSome(handle_, buffer_.get(), bufferSize_, got);
  if (code != 0) {
    position_ = filled_ = 0;
    fail(code, "cannot read");
    return false;
  }
  // A device may deliver more later (the next typed line); a disk file has ended. The buffer
  // keeps what it holds, all read: a file read whole in one block is still at hand.
  if (got == 0) {
    drained_ = device_ == nullptr;
    return false;
  }
  if (readTap_ != nullptr) readTap_->takenFromDisk(bytesRead_, buffer_.get(), got);
  position_ = 0;
  filled_ = got;
  bytesRead_ += got;
  nextCtrlZ_ = find(buffer_.get(), kCtrlZ, 0, filled_);
  return true;
}

// Where the data stops inside the buffer: the next Ctrl-Z, or the buffer's end.
std::size_t TextFile::dataEndInBuffer() {
  if (nextCtrlZ_ < position_) nextCtrlZ_ = find(buffer_.get(), kCtrlZ, position_, filled_);
  return nextCtrlZ_;
}

// Where the current line stops inside the buffer: the next CR or Ctrl-Z, or the buffer's end.
std::size_t TextFile::lineStopInBuffer() {
  return find(buffer_.get(), kCarriageReturn, position_, dataEndInBuffer());
}

std::int64_t TextFile::copyLinesTo(TextFile& out) {
  if (!readable()) return 0;
  std::int64_t lines = 0;
  static constexpr std::uint8_t kLineEnd[2] = {kCarriageReturn, kLineFeed};
  bool lineOpen = false;
  bool afterCr = false;
  while (haveByte() && pendingFailure() == 0) {
    const std::size_t end = dataEndInBuffer();
    if (afterCr && position_ < end && buffer_[position_] == kLineFeed) ++position_;
    afterCr = false;
    std::size_t runStart = position_;  // bytes that go out as they stand
    while (position_ < end) {
      const std::size_t from = position_;
      const std::size_t cr = passCrLfLines(buffer_.get(), from, end, lines);
      if (cr == end) {
        lineOpen = !endsWithLineEnd(buffer_.get(), from, end);
        position_ = end;
        break;
      }
      // A CR without its LF here: the line goes out with a full line end.
      lineOpen = false;
      ++lines;
      out.writeBytes(buffer_.get() + runStart, cr - runStart);
      out.writeBytes(kLineEnd, 2);
      position_ = runStart = cr + 1;
      afterCr = position_ == filled_;
    }
    out.writeBytes(buffer_.get() + runStart, position_ - runStart);
    if (end < filled_) break;
    platform::betweenBlocks();
  }
  if (lineOpen) {
    out.writeBytes(kLineEnd, 2);
    ++lines;
  }
  out.finishWrite();
  return lines;
}

TextFile::LinesPassed TextFile::passLinesAsTheyStand() {
  LinesPassed passed;
  if (!readable()) return passed;
  bool lineOpen = false;  // bytes were passed since the last line end
  bool atCtrlZ = false;
  while (haveByte() && pendingFailure() == 0) {
    const std::size_t start = position_;
    const std::size_t end = dataEndInBuffer();
    const std::size_t stop = passCrLfLines(buffer_.get(), start, end, passed.lines);
    bool crLast = false;  // the data in the buffer ends with a CR
    if (stop < end) {
      // A CR without an LF after it here: it ends a line all the same.
      ++passed.lines;
      lineOpen = false;
      position_ = stop + 1;
      if (stop + 1 < end) {
        passed.owed = "\n";
        return passed;
      }
      crLast = true;
    } else {
      position_ = end;
      if (end > start) lineOpen = !endsWithLineEnd(buffer_.get(), start, end);
    }
    if (end < filled_) {
      if (crLast) passed.owed = "\n";  // the Ctrl-Z stands where its LF would
      atCtrlZ = true;
      break;
    }
    platform::betweenBlocks();
    if (crLast) {
      // Its LF, if it has one, is the next block's first byte.
      if (!haveByte() || buffer_[position_] != kLineFeed) {
        passed.owed = "\n";
        return passed;
      }
      ++position_;
    }
  }
  if (lineOpen) {
    ++passed.lines;
    passed.owed = "\r\n";
  }
  passed.wholeFile = !lineOpen && !atCtrlZ && passed.owed.empty() && pendingFailure() == 0;
  return passed;
}

std::optional<std::string_view> TextFile::bytesReadSoFar() const {
  if (mode_ != Mode::reading || bytesRead_ != filled_) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(buffer_.get()), position_);
}

std::optional<std::string_view> TextFile::bytesHeld(std::uint64_t from, std::uint64_t to) const {
  const std::uint64_t blockStart = bytesRead_ - filled_;
  if (mode_ != Mode::reading || from < blockStart || to > bytesRead_ || from > to) {
    return std::nullopt;
  }
  return std::string_view(reinterpret_cast<const char*>(buffer_.get()) + (from - blockStart),
                          static_cast<std::size_t>(to - from));
}

void TextFile::tapReads(ReadTap* tap) {
  readTap_ = device_ == nullptr && mode_ == Mode::reading ? tap : nullptr;
  if (readTap_ != nullptr && filled_ > 0) {
    readTap_->takenFromDisk(bytesRead_ - filled_, buffer_.get(), filled_);
  }
}

bool TextFile::atEof() {
  if (!readable()) return false;
  return !haveByte() || buffer_[position_] == kCtrlZ;
}

bool TextFile::atEol() {
  if (!readable()) return false;
  return !haveByte() || buffer_[position_] == kCtrlZ || buffer_[position_] == kCarriageReturn;
}

std::uint8_t TextFile::readChar() {
  if (!readable() || !haveByte()) return kCtrlZ;
  return buffer_[position_++];
}

void TextFile::passLine() {
  if (!readable()) return;
  while (haveByte()) {
    const std::size_t stop = lineStopInBuffer();
    position_ = stop;
    if (stop < filled_) return;
  }
}

Text TextFile::readString(std::size_t max) {
  std::string bytes;
  if (!readable()) return Text();
  max = std::min(max, Text::kMaxLength);
  while (bytes.size() < max && haveByte()) {
    const std::size_t stop = std::min(lineStopInBuffer(), position_ + (max - bytes.size()));
    bytes.append(reinterpret_cast<const char*>(buffer_.get() + position_), stop - position_);
    position_ = stop;
    if (stop < filled_ && (buffer_[stop] == kCarriageReturn || buffer_[stop] == kCtrlZ)) break;
  }
  return Text(bytes);
}

void TextFile::skipLine() {
  passLine();
  if (pendingFailure() != 0 || !haveByte() || buffer_[position_] != kCarriageReturn) return;
  ++position_;
  if (haveByte() && buffer_[position_] == kLineFeed) ++position_;
}

namespace {

int digitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

// A number as DOS programs read it: optional sign, then decimal digits or "$" and hex digits.
bool parseInteger(std::string_view token, std::int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
  int base = 10;
  if (i < token.size() && token[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == token.size()) return false;
  const std::uint64_t limit = base == 10 ? 0x7FFFFFFFull : 0xFFFFFFFFull;
  std::uint64_t magnitude = 0;
  for (; i < token.size(); ++i) {
    const int digit = digitValue(token[i], base);
    if (digit < 0) return false;
    magnitude = magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  const auto bits = static_cast<std::uint32_t>(magnitude);
  value = static_cast<std::int32_t>(negative ? 0u - bits : bits);
  return true;
}

}  // namespace

std::int32_t TextFile::readInteger() {
  if (!readable()) return 0;
  for (;;) {
    if (!haveByte()) return 0;
    const std::uint8_t c = buffer_[position_];
    if (c == kCtrlZ) return 0;
    if (c > 0x20) break;
    ++position_;
  }
  constexpr std::size_t kConvertedBytes = 32;
  std::string token;
  while (haveByte() && buffer_[position_] > 0x20) {
    if (token.size() < kConvertedBytes) token.push_back(static_cast<char>(buffer_[position_]));
    ++position_;
  }
  if (pendingFailure() != 0) return 0;
  std::int32_t value = 0;
  if (!parseInteger(token, value)) {
    if (device_ != nullptr) {
      recordFailure(failure::kInvalidNumber, {"a typed answer is not a number", "", ""});
    } else {
      fail(failure::kInvalidNumber, "malformed number in");
    }
    return 0;
  }
  return value;
}

// ---- writing ----

bool TextFile::writable() {
  if (pendingFailure() != 0) return false;
  if (mode_ != Mode::writing) {
    fail(failure::kNotOpenForOutput, "cannot write");
    return false;
  }
  return true;
}

int TextFile::handOn(const std::uint8_t* bytes, std::size_t count) {
  if (device_ != nullptr) return device_->write(bytes, count);
  const int code = dos::writeAll(handle_, bytes, count);
  if (code == 0 && tap_ != nullptr) tap_->handedOn(bytesWritten_, bytes, count);
  if (code == 0) bytesWritten_ += count;
  return code;
}

int TextFile::flush() {
  if (position_ == 0) return 0;
  const std::size_t count = position_;
  position_ = 0;
  return handOn(buffer_.get(), count);
}

bool TextFile::handOnBuffer() {
  if (!writable()) return false;
  if (const int code = flush(); code != 0) {
    fail(code, "cannot write");
    return false;
  }
  return true;
}

bool TextFile::overwriteHeld(std::uint64_t offset, std::string_view bytes) {
  if (offset < bytesWritten_ || offset + bytes.size() > writePosition()) return false;
  std::memcpy(buffer_.get() + (offset - bytesWritten_), bytes.data(), bytes.size());
  return true;
}

void TextFile::writeBytes(const std::uint8_t* bytes, std::size_t count) {
  if (!writable() || count == 0) return;
  // Large runs go straight out: copying them through the buffer would cost a memcpy and gain
  // nothing, and half a buffer is still a large write.
  const bool direct = count >= bufferSize_ / 2;
  if (position_ + count > bufferSize_ || direct) {
    if (const int code = flush(); code != 0) return fail(code, "cannot write");
    if (direct) {
      if (const int code = handOn(bytes, count); code != 0) fail(code, "cannot write");
      return;
    }
  }
  std::memcpy(buffer_.get() + position_, bytes, count);
  position_ += count;
}

// A device shows every write before the write returns.
void TextFile::finishWrite() {
  if (device_ == nullptr || mode_ != Mode::writing) return;
  if (const int code = flush(); code != 0) fail(code, "cannot write");
}

void TextFile::writeChar(std::uint8_t c) {
  writeBytes(&c, 1);
  finishWrite();
}

void TextFile::writeString(std::string_view bytes) {
  writeBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  finishWrite();
}

void TextFile::writeInteger(std::int64_t value) { writeString(formatInteger(value).view()); }

void TextFile::writeBool(std::uint8_t value) { writeString(value != 0 ? "TRUE" : "FALSE"); }

void TextFile::writeEol() { writeString("\r\n"); }

}  // namespace flbanner
