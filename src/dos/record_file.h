// Files of fixed-size records, read whole records at a time. Records are read through a block
// of whole records (one read for each block), so that walking a range of records costs one
// system call a block, not two a record; a seek into the block costs none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_files.h"

namespace flbanner {

class RecordFile {
 public:
  // DOS open mode bytes: access in bits 0-2, sharing in bits 4-6. Sharing modes have no
  // counterpart on this system and every open is a plain read-only one.
  static constexpr std::uint8_t kReadOnlyDenyNone = 0x40;

  RecordFile() = default;
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Binds a DOS name, cut to 79 characters.
  void assign(std::string_view name);
  // Opens the existing file; closes it first when it is open.
  void open(std::size_t recordSize, std::uint8_t openMode);
  // Positions at byte index * recordSize; a position beyond the end is no failure.
  void seek(std::uint32_t index);
  // Reads one whole record into `record` (recordSize bytes); fewer bytes left records 100.
  void readRecord(std::span<std::uint8_t> record);
  void close();
  // The whole records the file holds, once a read has found its end (a short record).
  std::uint64_t recordsBeforeEnd() const { return recordSize_ == 0 ? 0 : position_ / recordSize_; }

 private:
  void fail(int code, const char* action);

  std::string name_;
  std::string hostPath_;
  dos::FileHandle handle_;
  std::size_t recordSize_ = 0;
  std::uint64_t position_ = 0;
  std::vector<std::uint8_t> block_;
  std::uint64_t blockStart_ = 0;
  std::size_t blockFilled_ = 0;
};

}  // namespace flbanner
