// The copy back's record: its kinds and their bytes, and its place in the run file.
#include "areas/copy_back_record.h"

#include <charconv>
#include <iterator>
#include <vector>

#include "dos/run_file.h"

// The record is written to the run file before a list is written over and cleared once the
// list holds its whole new text.
//
// The record names the list and the work file by their DOS names, found again through the
// drive table of the run that reads it (so a drive named another way, a moved tree or a disk
// mounted from another device still finds them), and the new text by its head, its size and a
// hash of the rest. Every kind also holds the list's inode number as it was read; only a record
// of 1.0.0's kinds is finished by it (the list must still be that file), while a record that
// keeps what the list held before recognises the list by its bytes alone. A small list's record
// holds the whole new text, as a journal does, and needs no work file at all; so does a list
// whose text changes only in its header, whose record holds the new header and the list's
// size; a big list's work file must hold exactly the recorded text.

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

// The second form of the record (the first named files by host paths and device numbers) and
// the three after it, one for each alternative of CopyBackKind, in its order.
constexpr std::string_view kKindNames[] = {"copy back 2", "copy back 3", "copy back 4",
                                           "copy back 5", "copy back 6"};
static_assert(std::size(kKindNames) == std::variant_size_v<CopyBackKind>);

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

// The kind named `name`, as yet empty; nothing for a name this version does not know.
template <std::size_t kIndex = 0>
std::optional<CopyBackKind> kindNamed(std::string_view name) {
  if constexpr (kIndex == std::variant_size_v<CopyBackKind>) {
    return std::nullopt;
  } else {
    if (name == kKindNames[kIndex]) return CopyBackKind(std::in_place_index<kIndex>);
    return kindNamed<kIndex + 1>(name);
  }
}

// Every kind has the same fields up to the work file's flag, a header in place with no tail
// (0 and 0, the hash not read back); then each kind's own, a kind that tells the old text
// after the fields of the kind it adds to.
void putOwnFields(std::string&, const WholeText&) {}

void putOwnFields(std::string& out, const HeaderInPlace& kind) { putNumber(out, kind.listSize); }

void putOwnFields(std::string& out, const WholeTextAndOldPrint& kind) {
  putOwnFields(out, static_cast<const WholeText&>(kind));
  putNumber(out, kind.oldText.size);
  putField(out, cellsField(kind.oldText.cells));
}

void putOwnFields(std::string& out, const HeaderInPlaceAndOldHeader& kind) {
  putOwnFields(out, static_cast<const HeaderInPlace&>(kind));
  putField(out, kind.oldHead);
  putNumber(out, kind.restHash);
}

void putOwnFields(std::string& out, const WholeTextAndUpload& kind) {
  putOwnFields(out, static_cast<const WholeTextAndOldPrint&>(kind));
  putField(out, kind.appended);
}

// A whole text has no fields of its own: it never fails, and the kinds that add to it call it
// for its shape alone.
bool readOwnFields(FieldReader&, const std::string&, const WholeText& tail, WholeText& kind) {
  kind = tail;
  return true;
}

bool readOwnFields(FieldReader& in, const std::string& head, const WholeText& tail,
                   HeaderInPlace& kind) {
  return in.number(kind.listSize) && tail.tailSize == 0 && kind.listSize >= head.size();
}

// The old text's print: its size and its cells, split at the new text's end, `newSize`.
bool oldPrintOf(std::uint64_t size, std::string_view cells, std::uint64_t newSize,
                SectorPrint& oldText) {
  std::optional<std::vector<std::uint32_t>> decoded = cellsOf(cells);
  if (!decoded || decoded->size() != cellCount(size, newSize)) return false;
  oldText = {size, std::move(*decoded)};
  return true;
}

bool readOwnFields(FieldReader& in, const std::string& head, const WholeText& tail,
                   WholeTextAndOldPrint& kind) {
  std::uint64_t size = 0;
  std::string cells;
  return readOwnFields(in, head, tail, static_cast<WholeText&>(kind)) && in.number(size) &&
         in.text(cells) && oldPrintOf(size, cells, head.size() + tail.tailSize, kind.oldText);
}

// The appended bytes, after the print, tell where the print is split.
bool readOwnFields(FieldReader& in, const std::string& head, const WholeText& tail,
                   WholeTextAndUpload& kind) {
  std::uint64_t size = 0;
  std::string cells;
  return readOwnFields(in, head, tail, static_cast<WholeText&>(kind)) && in.number(size) &&
         in.text(cells) && in.text(kind.appended) && !kind.appended.empty() &&
         oldPrintOf(size, cells, head.size() + tail.tailSize + kind.appended.size(), kind.oldText);
}

bool readOwnFields(FieldReader& in, const std::string& head, const WholeText& tail,
                   HeaderInPlaceAndOldHeader& kind) {
  return readOwnFields(in, head, tail, static_cast<HeaderInPlace&>(kind)) &&
         in.text(kind.oldHead) && kind.oldHead.size() == head.size() && in.number(kind.restHash);
}

}  // namespace

const WholeTextAndOldPrint* CopyBackRecord::oldPrint() const {
  if (const auto* upload = std::get_if<WholeTextAndUpload>(&kind)) return upload;
  return std::get_if<WholeTextAndOldPrint>(&kind);
}

const WholeText* CopyBackRecord::wholeText() const {
  if (const WholeTextAndOldPrint* printed = oldPrint()) return printed;
  return std::get_if<WholeText>(&kind);
}

std::string_view CopyBackRecord::appended() const {
  const auto* upload = std::get_if<WholeTextAndUpload>(&kind);
  return upload != nullptr ? std::string_view(upload->appended) : std::string_view();
}

const HeaderInPlace* CopyBackRecord::headerInPlace() const {
  if (const auto* oldHeader = std::get_if<HeaderInPlaceAndOldHeader>(&kind)) return oldHeader;
  return std::get_if<HeaderInPlace>(&kind);
}

std::string encodeCopyBackRecord(const CopyBackRecord& record) {
  std::string out;
  putField(out, kKindNames[record.kind.index()]);
  putField(out, record.listName);
  putField(out, record.workName);
  putNumber(out, record.listInode);
  putField(out, record.head);
  const WholeText* whole = record.wholeText();
  putNumber(out, whole != nullptr ? whole->tailSize : 0);
  putNumber(out, whole != nullptr ? whole->tailHash : 0);
  putNumber(out, record.removeWork ? 1 : 0);
  std::visit([&out](const auto& kind) { putOwnFields(out, kind); }, record.kind);
  return out;
}

std::optional<CopyBackRecord> decodeCopyBackRecord(std::string_view bytes) {
  FieldReader in(bytes);
  CopyBackRecord record;
  std::string kindName;
  WholeText tail;
  std::uint64_t removeWork = 0;
  if (!in.text(kindName)) return std::nullopt;
  std::optional<CopyBackKind> kind = kindNamed(kindName);
  if (!kind || !in.text(record.listName) || !in.text(record.workName) ||
      !in.number(record.listInode) || !in.text(record.head) || !in.number(tail.tailSize) ||
      !in.number(tail.tailHash) || !in.number(removeWork) || removeWork > 1) {
    return std::nullopt;
  }
  record.removeWork = removeWork == 1;
  record.kind = std::move(*kind);
  const bool read =
      std::visit([&](auto& own) { return readOwnFields(in, record.head, tail, own); }, record.kind);
  if (!read || !in.atEnd()) return std::nullopt;
  return record;
}

namespace {

constexpr std::string_view kBatchName = "copy backs 1";

}  // namespace

std::string encodeCopyBackRecords(const std::vector<const CopyBackRecord*>& records) {
  if (records.size() == 1) return encodeCopyBackRecord(*records.front());
  std::string out;
  putField(out, kBatchName);
  putNumber(out, records.size());
  for (const CopyBackRecord* record : records) putField(out, encodeCopyBackRecord(*record));
  return out;
}

std::optional<std::vector<CopyBackRecord>> decodeCopyBackRecords(std::string_view bytes) {
  FieldReader in(bytes);
  std::string name;
  if (!in.text(name)) return std::nullopt;
  if (name != kBatchName) {
    std::optional<CopyBackRecord> record = decodeCopyBackRecord(bytes);
    if (!record) return std::nullopt;
    return std::vector<CopyBackRecord>{std::move(*record)};
  }
  std::uint64_t count = 0;
  // Every record takes more than a byte: a count beyond the bytes left is damage.
  if (!in.number(count) || count < 2 || count > bytes.size()) return std::nullopt;
  std::vector<CopyBackRecord> records;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::string encoded;
    if (!in.text(encoded)) return std::nullopt;
    std::optional<CopyBackRecord> record = decodeCopyBackRecord(encoded);
    // A batch only ever holds records that tell what their lists held.
    if (!record || !record->knowsOldText()) return std::nullopt;
    records.push_back(std::move(*record));
  }
  if (!in.atEnd()) return std::nullopt;
  return records;
}

void noteCopyBack(RunFile& runFile, const CopyBackRecord& record) {
  runFile.write(encodeCopyBackRecord(record));
}

void noteCopyBacks(RunFile& runFile, const std::vector<const CopyBackRecord*>& records) {
  runFile.write(encodeCopyBackRecords(records));
}

void clearCopyBack(RunFile& runFile) { runFile.clear(false); }

}  // namespace flbanner
