#include "dos/run_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/content_hash.h"
#include "dos/dos_files.h"
#include "dos/host_calls.h"
#include "dos/io_failure.h"

namespace flbanner {
namespace {

// The slot at the start of the file: two copies of the record, one after the other, written
// in one write and one sync. Each copy is the mark, the record's length (4 bytes,
// little-endian), the record, and the ContentHash of length and record (8 bytes,
// little-endian). A slot whose first mark is zero is empty. Two copies tell a record that never
// reached the disk whole (neither copy is whole: nothing it names was touched yet) from one
// damaged since (one copy is whole). The slot of 1.0.0 (mark FLBRUN02) held one copy; the first
// version's (FLBRUN01) had a 4-byte hash.
constexpr char kMark[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '3'};
constexpr char kMarkOneCopy[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '2'};
constexpr char kMarkBefore[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '1'};
constexpr char kEmptyMark[8] = {};
constexpr std::size_t kHeadSize = sizeof kMark + 4;
constexpr std::size_t kHashSize = 8;
constexpr std::uint64_t kMaxCopy = kHeadSize + std::uint64_t{run_slot::kMaxRecord} + kHashSize;

using namespace dos::host_calls;
using platform::EntryInfo;
using platform::FileHandle;
using platform::HostOutcome;
using platform::HostStatus;
using platform::OpenRequest;

void putLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t getLittleEndian(const char* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[i]);
  return value;
}

void fail(int code, const char* action) { recordFailure(code, {action, kRunFileName, ""}); }

// Opens the run file, creating it when it is missing (`created`); never through a link.
HostStatus openRunFile(FileHandle& file, bool& created) {
  OpenRequest request;
  request.access = OpenRequest::Access::readWrite;
  request.noFollow = true;
  request.create = true;
  request.exclusive = true;
  request.othersMayWrite = false;
  created = true;
  HostStatus status = retried([&] { return os().open(kRunFileName, request, file); });
  if (status.outcome != HostOutcome::exists) return status;
  created = false;
  request.create = request.exclusive = false;
  request.nonBlocking = true;
  return retried([&] { return os().open(kRunFileName, request, file); });
}

// A handle given up before anything was written through it: its close has nothing to lose.
void letGo(FileHandle file) { static_cast<void>(dos::closeHandle(file)); }

// Why the run file at hand is not this program's alone, if it is not.
std::optional<std::string> notOurs(const EntryInfo& held) {
  if (held.kind != platform::EntryKind::regular) return "it is not a regular file";
  if (held.links != 1) return "it has other names (a hard link)";
  if (held.owner != os().currentUser()) return "it belongs to another user";
  if (held.othersMayWrite) return "users other than its owner may write it";
  return std::nullopt;
}

// One try at the claim. `again` when the file went away or was replaced under the open (a run
// that just ended removed it); `file` holds it, locked, when `claimed`.
struct ClaimTry {
  std::optional<RunClaim> outcome;  // none: try again
  FileHandle file;
  std::uint64_t size = 0;
};

ClaimTry ended(RunClaim outcome) { return {outcome, {}, 0}; }

ClaimTry tryClaim(std::string& why) {
  FileHandle file;
  bool created = false;
  const HostStatus opened = openRunFile(file, created);
  if (!created && !opened.ok() && opened.failure == failure::kFileNotFound) return {};
  if (opened.outcome == HostOutcome::isLink) {
    why = "it is a symbolic link";
    return ended(RunClaim::notOurs);
  }
  if (!opened.ok()) {
    fail(failureOf(opened), "cannot create");
    return ended(RunClaim::failed);
  }
  EntryInfo held;
  if (const int code = describe(file, held); code != 0) {
    letGo(file);
    fail(code, "cannot examine");
    return ended(RunClaim::failed);
  }
  // Judged before the lock is taken: nothing of another's is ever touched.
  if (const std::optional<std::string> reason = notOurs(held)) {
    why = *reason;
    letGo(file);
    return ended(RunClaim::notOurs);
  }
  if (const HostStatus locked = retried([&] { return os().lock(file); }); !locked.ok()) {
    letGo(file);
    if (locked.outcome == HostOutcome::busy) return ended(RunClaim::busy);
    fail(failureOf(locked), "cannot lock");
    return ended(RunClaim::failed);
  }
  // Described again under the lock: the size is final now, and the name must still be this file.
  EntryInfo named;
  if (describeEntry(kRunFileName, false, named) != 0 || held.device != named.device ||
      held.inode != named.inode) {
    letGo(file);
    return {};
  }
  return {RunClaim::claimed, file, named.size};
}

}  // namespace

RunFile::~RunFile() { release(); }

RunClaim RunFile::claim(std::string& why) {
  if (file_.isOpen()) return RunClaim::claimed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    ClaimTry tried = tryClaim(why);
    if (!tried.outcome) continue;
    if (*tried.outcome != RunClaim::claimed) return *tried.outcome;
    file_ = tried.file;
    size_ = tried.size;
    // A record must be found after a power cut, so before the first one is relied on, the
    // file's name must be on the disk too (write); a run that writes none needs no sync.
    nameSynced_ = false;
    setExitRelease(this);
    return RunClaim::claimed;
  }
  fail(failure::kAccessDenied, "cannot lock");
  return RunClaim::failed;
}

void RunFile::release() {
  if (!file_.isOpen()) return;
  // The file goes when no record is pending and the empty slot is on the disk. It is removed
  // while the lock is still held, and a run that opened it meanwhile sees it gone (claim) and
  // starts over.
  // On a way out, whose status is set: what fails here leaves at worst a run file with an empty
  // slot, which the next run takes over.
  if (!slotHeld_ && (clearSynced_ || dos::syncData(file_) == 0)) {
    static_cast<void>(removeEntry(kRunFileName));
  }
  static_cast<void>(dos::closeHandle(file_));
  file_ = {};
  if (exitRelease() == this) setExitRelease(nullptr);
}

void RunFile::close() {
  if (!file_.isOpen() || slotHeld_) return;
  if (!clearSynced_) {
    if (const int code = dos::syncData(file_); code != 0) return fail(code, "cannot write");
    clearSynced_ = true;
  }
  if (const int code = removeEntry(kRunFileName); code != 0) return fail(code, "cannot erase");
  const int closed = dos::closeHandle(file_);
  file_ = {};
  if (exitRelease() == this) setExitRelease(nullptr);
  if (closed != 0) fail(closed, "cannot close");
}

RunSlot RunFile::read(std::string& record) {
  if (!file_.isOpen()) return RunSlot::empty;
  // Held until the slot is known to be empty: a slot that cannot be read is never taken for an
  // empty one, nor the run file removed when it is let go.
  slotHeld_ = true;
  run_slot::Reading reading = run_slot::read(
      size_, [this](std::uint64_t offset, std::uint8_t* bytes, std::size_t count,
                    std::size_t& got) { return dos::readAt(file_, offset, bytes, count, got); });
  switch (reading.slot) {
    case RunSlot::empty:
      slotHeld_ = false;
      break;
    case RunSlot::unreadable:
      fail(reading.failure, "cannot read");
      break;
    case RunSlot::held:
    case RunSlot::damaged:
      record = std::move(reading.record);
      secondCopyAt_ = kHeadSize + record.size() + kHashSize;
      break;
    case RunSlot::cleared:
    case RunSlot::torn:
      break;
  }
  return reading.slot;
}

void RunFile::write(std::string_view record) {
  if (pendingFailure() != 0) return;
  if (!file_.isOpen()) return fail(failure::kNotOpen, "cannot write");
  if (record.size() > run_slot::kMaxRecord) return fail(failure::kDiskWrite, "cannot write");
  const std::string slot = run_slot::encode(record);
  slotHeld_ = true;
  int code =
      dos::writeAt(file_, 0, reinterpret_cast<const std::uint8_t*>(slot.data()), slot.size());
  if (code == 0) size_ = std::max<std::uint64_t>(size_, slot.size());
  if (code == 0) secondCopyAt_ = slot.size() / 2;
  if (code == 0) code = dos::syncData(file_);
  if (code == 0 && !nameSynced_) code = failureOf(retried([] { return os().syncFolder("."); }));
  if (code != 0) return fail(code, "cannot write");
  nameSynced_ = true;
  clearSynced_ = true;
}

void RunFile::clear(bool durably) {
  if (!file_.isOpen() || !slotHeld_) return;
  const std::string_view empty = run_slot::emptyMark();
  int code =
      dos::writeAt(file_, 0, reinterpret_cast<const std::uint8_t*>(empty.data()), empty.size());
  size_ = std::max<std::uint64_t>(size_, empty.size());
  clearSynced_ = false;
  if (code == 0 && durably) {
    // The second copy's mark goes too, so that no whole copy outlives a durable clear.
    if (secondCopyAt_ != 0) {
      code = dos::writeAt(file_, secondCopyAt_, reinterpret_cast<const std::uint8_t*>(empty.data()),
                          empty.size());
    }
    if (code == 0) code = dos::syncData(file_);
    clearSynced_ = code == 0;
  }
  if (code != 0) return fail(code, "cannot write");
  slotHeld_ = false;
}

namespace run_slot {

namespace {

std::string encodeCopy(std::string_view mark, std::string_view record) {
  std::string hashed;
  putLittleEndian(hashed, record.size(), 4);
  hashed += record;
  std::string copy(mark);
  copy += hashed;
  putLittleEndian(copy, ContentHash::of(hashed), kHashSize);
  return copy;
}

}  // namespace

std::string encode(std::string_view record) {
  const std::string copy = encodeCopy({kMark, sizeof kMark}, record);
  return copy + copy;
}

std::string encodeOneCopy(std::string_view record) {
  return encodeCopy({kMarkOneCopy, sizeof kMarkOneCopy}, record);
}

std::string_view emptyMark() { return {kEmptyMark, sizeof kEmptyMark}; }

namespace {

Reading judged(RunSlot slot) { return {slot, {}, 0}; }

// What the head alone says, when it settles the slot.
std::optional<RunSlot> judgeHead(const char* head, std::size_t got) {
  if (std::all_of(head, head + got, [](char c) { return c == 0; })) return RunSlot::empty;
  // Shorter than a mark: damage, never taken for an empty slot.
  if (got < sizeof kMark) return RunSlot::torn;
  // An earlier version's record: held, for the recovery to say it cannot read it.
  if (std::memcmp(head, kMarkBefore, sizeof kMark) == 0) return RunSlot::held;
  // Emptied, but maybe only in memory: the clear is made durable before the file may go.
  if (std::memcmp(head, kEmptyMark, sizeof kMark) == 0) return RunSlot::cleared;
  return std::nullopt;
}

// One copy at `offset` with `mark`: its record when it is whole, else nothing. The length is
// trusted no further than the file reaches.
struct Copy {
  std::optional<std::string> record;
  std::uint32_t length = 0;  // as its length field says, when that fits the file
  bool lengthFits = false;
  int failure = 0;
};

Copy readCopy(std::uint64_t fileSize, const ReadAt& readAt, std::uint64_t offset,
              const char* mark) {
  Copy copy;
  if (offset >= fileSize || fileSize - offset < kHeadSize + kHashSize) return copy;
  char head[kHeadSize] = {};
  std::size_t got = 0;
  if (const int code = readAt(offset, reinterpret_cast<std::uint8_t*>(head), kHeadSize, got);
      code != 0) {
    copy.failure = code;
    return copy;
  }
  if (got != kHeadSize || std::memcmp(head, mark, sizeof kMark) != 0) return copy;
  const std::uint32_t length = static_cast<std::uint32_t>(getLittleEndian(head + sizeof kMark, 4));
  if (length > kMaxRecord || kHeadSize + std::uint64_t{length} + kHashSize > fileSize - offset) {
    return copy;
  }
  copy.length = length;
  copy.lengthFits = true;
  std::string rest(length + kHashSize, '\0');
  std::size_t restGot = 0;
  if (const int code = readAt(offset + kHeadSize, reinterpret_cast<std::uint8_t*>(rest.data()),
                              rest.size(), restGot);
      code != 0) {
    copy.failure = code;
    return copy;
  }
  if (restGot != rest.size()) return copy;
  std::string hashed(head + sizeof kMark, 4);
  hashed.append(rest, 0, length);
  if (getLittleEndian(rest.data() + length, kHashSize) != ContentHash::of(hashed)) return copy;
  rest.resize(length);
  copy.record = std::move(rest);
  return copy;
}

std::uint64_t copySize(std::uint32_t length) {
  return kHeadSize + std::uint64_t{length} + kHashSize;
}

// The file's bytes from its start, up to where two copies of the longest record reach.
std::optional<std::string> slotBytes(std::uint64_t fileSize, const ReadAt& readAt, int& failure) {
  const std::uint64_t reach = std::min<std::uint64_t>(fileSize, 2 * kMaxCopy);
  std::string bytes(static_cast<std::size_t>(reach), '\0');
  std::size_t got = 0;
  failure = readAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), got);
  if (failure != 0) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

// Where the second copy may start when the first one is not whole: after it by its length
// where that fits, then (the length itself may be what was damaged) every place after the
// start where the mark is found, in order.
std::vector<std::uint64_t> placesOfTheSecondCopy(const std::string& bytes, const Copy& first) {
  std::vector<std::uint64_t> places;
  if (first.lengthFits) places.push_back(copySize(first.length));
  const std::string_view mark(kMark, sizeof kMark);
  for (std::size_t at = bytes.find(mark, 1); at != std::string::npos;
       at = bytes.find(mark, at + 1)) {
    places.push_back(at);
  }
  return places;
}

// Whether the first copy, not whole, is the whole second one (`copy`, as it was written) but
// for damage: in its mark and length alone, or, with those whole, within one sector. A write
// cut off in its first copy leaves a second copy of an earlier, longer record behind it, but
// what it wrote before the cut is another record's head: a mark whole, another length, and
// other bytes after it.
bool damagedTwinOf(std::string_view bytes, std::string_view copy) {
  constexpr std::size_t kSector = 512;
  if (bytes.size() < 2 * copy.size()) return false;
  if (bytes.substr(0, kHeadSize) != copy.substr(0, kHeadSize)) {
    return bytes.substr(kHeadSize, copy.size() - kHeadSize) == copy.substr(kHeadSize);
  }
  std::optional<std::size_t> damagedSector;
  for (std::size_t at = 0; at < copy.size(); ++at) {
    if (bytes[at] == copy[at]) continue;
    if (damagedSector && *damagedSector != at / kSector) return false;
    damagedSector = at / kSector;
  }
  return true;
}

}  // namespace

Reading read(std::uint64_t fileSize, const ReadAt& readAt) {
  char head[kHeadSize] = {};
  std::size_t got = 0;
  if (const int code =
          readAt(0, reinterpret_cast<std::uint8_t*>(head),
                 static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kHeadSize)), got);
      code != 0) {
    return {RunSlot::unreadable, {}, code};
  }
  if (const std::optional<RunSlot> settled = judgeHead(head, got)) return judged(*settled);
  if (std::memcmp(head, kMarkOneCopy, sizeof kMark) == 0) {
    Copy only = readCopy(fileSize, readAt, 0, kMarkOneCopy);
    if (only.failure != 0) return {RunSlot::unreadable, {}, only.failure};
    if (!only.record) return judged(RunSlot::torn);
    return {RunSlot::held, std::move(*only.record), 0};
  }
  Copy first = readCopy(fileSize, readAt, 0, kMark);
  if (first.failure != 0) return {RunSlot::unreadable, {}, first.failure};
  if (first.record) {
    Copy second = readCopy(fileSize, readAt, copySize(first.length), kMark);
    if (second.failure != 0) return {RunSlot::unreadable, {}, second.failure};
    const bool twin = second.record && *second.record == *first.record;
    return {twin ? RunSlot::held : RunSlot::damaged, std::move(*first.record), 0};
  }
  // The first copy is not whole: a whole second copy right after the first tells damage from
  // a write cut off in the first copy.
  int failure = 0;
  const std::optional<std::string> bytes = slotBytes(fileSize, readAt, failure);
  if (!bytes) return {RunSlot::unreadable, {}, failure};
  for (const std::uint64_t place : placesOfTheSecondCopy(*bytes, first)) {
    Copy second = readCopy(fileSize, readAt, place, kMark);
    if (second.failure != 0) return {RunSlot::unreadable, {}, second.failure};
    if (!second.record || place != copySize(second.length)) continue;
    if (damagedTwinOf(*bytes, encodeCopy({kMark, sizeof kMark}, *second.record))) {
      return {RunSlot::damaged, std::move(*second.record), 0};
    }
  }
  return judged(RunSlot::torn);
}

}  // namespace run_slot

}  // namespace flbanner
