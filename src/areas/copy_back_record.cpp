// The copy back's record: its kinds and their bytes, and its place in the run file.
#include "areas/copy_back_record.h"

#include <charconv>
#include <vector>

#include "dos/run_file.h"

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
  bool atEnd() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The second form of the record (the first named files by host paths and device numbers), and
// the third, which also tells the size of a list written over only in its header: both written
// by 1.0.0. The fourth and the fifth are the second and the third with what the list held
// before: the old text's print, or the old header and the hash of the rest.
constexpr std::string_view kRecordKind = "copy back 2";
constexpr std::string_view kInPlaceRecordKind = "copy back 3";
constexpr std::string_view kPrintedRecordKind = "copy back 4";
constexpr std::string_view kPrintedInPlaceRecordKind = "copy back 5";

std::string_view kindOf(const CopyBackRecord& record) {
  if (record.sizeKept) return record.oldHead ? kPrintedInPlaceRecordKind : kInPlaceRecordKind;
  return record.oldText ? kPrintedRecordKind : kRecordKind;
}

// The cells as one field, 4 bytes each, little-endian.
std::string cellsField(const std::vector<std::uint32_t>& cells) {
  std::string out;
  for (const std::uint32_t cell : cells) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((cell >> (8 * i)) & 0xFF));
  }
  return out;
}

std::optional<std::vector<std::uint32_t>> cellsOf(std::string_view field) {
  if (field.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint32_t> cells;
  for (std::size_t at = 0; at < field.size(); at += 4) {
    std::uint32_t cell = 0;
    for (int i = 3; i >= 0; --i) cell = (cell << 8) | static_cast<unsigned char>(field[at + i]);
    cells.push_back(cell);
  }
  return cells;
}

}  // namespace

std::string encodeCopyBackRecord(const CopyBackRecord& record) {
  std::string out;
  putField(out, kindOf(record));
  putField(out, record.listName);
  putField(out, record.workName);
  putNumber(out, record.listInode);
  putField(out, record.head);
  putNumber(out, record.tailSize);
  putNumber(out, record.tailHash);
  putNumber(out, record.removeWork ? 1 : 0);
  if (record.sizeKept) putNumber(out, *record.sizeKept);
  if (record.sizeKept && record.oldHead) {
    putField(out, *record.oldHead);
    putNumber(out, record.restHash);
  } else if (!record.sizeKept && record.oldText) {
    putNumber(out, record.oldText->size);
    putField(out, cellsField(record.oldText->cells));
  }
  return out;
}

std::optional<CopyBackRecord> decodeCopyBackRecord(std::string_view bytes) {
  FieldReader in(bytes);
  CopyBackRecord record;
  std::string kind;
  std::uint64_t removeWork = 0;
  if (!in.text(kind) ||
      (kind != kRecordKind && kind != kInPlaceRecordKind && kind != kPrintedRecordKind &&
       kind != kPrintedInPlaceRecordKind) ||
      !in.text(record.listName) || !in.text(record.workName) || !in.number(record.listInode) ||
      !in.text(record.head) || !in.number(record.tailSize) || !in.number(record.tailHash) ||
      !in.number(removeWork) || removeWork > 1) {
    return std::nullopt;
  }
  record.removeWork = removeWork == 1;
  if (kind == kInPlaceRecordKind || kind == kPrintedInPlaceRecordKind) {
    std::uint64_t size = 0;
    if (!in.number(size) || record.tailSize != 0 || size < record.head.size()) return std::nullopt;
    record.sizeKept = size;
  }
  if (kind == kPrintedInPlaceRecordKind) {
    std::string oldHead;
    if (!in.text(oldHead) || oldHead.size() != record.head.size() || !in.number(record.restHash)) {
      return std::nullopt;
    }
    record.oldHead = std::move(oldHead);
  } else if (kind == kPrintedRecordKind) {
    SectorPrint oldText;
    std::string cells;
    if (!in.number(oldText.size) || !in.text(cells)) return std::nullopt;
    std::optional<std::vector<std::uint32_t>> decoded = cellsOf(cells);
    if (!decoded || decoded->size() != cellCount(oldText.size, record.textSize())) {
      return std::nullopt;
    }
    oldText.cells = std::move(*decoded);
    record.oldText = std::move(oldText);
  }
  if (!in.atEnd()) return std::nullopt;
  return record;
}

void noteCopyBack(RunFile& runFile, const CopyBackRecord& record) {
  runFile.write(encodeCopyBackRecord(record));
}

void clearCopyBack(RunFile& runFile) { runFile.clear(false); }

}  // namespace flbanner
