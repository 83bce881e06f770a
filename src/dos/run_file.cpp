#include "dos/run_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dos/content_hash.h"
#include "dos/dos_files.h"
#include "dos/host_calls.h"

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

// Where a run file of another user's that holds a record is copied, whole, before it takes the
// run file's name: a leftover one (a run cut off while it copied) is only ever such a copy.
constexpr const char* kTakenOverName = "FLBANNER.NEW";

// What stands at the run file's name, opened never through a link: made by this open
// (`created`), or found, open for writing where this run may write it (`writable`), else for
// reading alone.
struct Opened {
  HostStatus status;
  FileHandle file;
  bool created = false;
  bool writable = true;
};

OpenRequest runFileRequest() {
  OpenRequest request;
  request.access = OpenRequest::Access::readWrite;
  request.noFollow = true;
  request.othersMayWrite = false;
  return request;
}

// Makes the file at `name` with an exclusive create, writable by its owner alone.
HostStatus createOwn(const char* name, FileHandle& file) {
  OpenRequest request = runFileRequest();
  request.create = true;
  request.exclusive = true;
  return retried([&] { return os().open(name, request, file); });
}

Opened openRunFile() {
  Opened out;
  out.status = createOwn(kRunFileName, out.file);
  if (out.status.outcome != HostOutcome::exists) return out;
  out.created = false;
  OpenRequest request = runFileRequest();
  request.nonBlocking = true;
  out.status = retried([&] { return os().open(kRunFileName, request, out.file); });
  if (out.status.ok() || out.status.failure != failure::kAccessDenied) return out;
  // Another user's file, maybe holding a record: read, never written.
  out.writable = false;
  request.access = OpenRequest::Access::read;
  out.status = retried([&] { return os().open(kRunFileName, request, out.file); });
  return out;
}

// A handle given up before anything was written through it: its close has nothing to lose.
void letGo(FileHandle file) { static_cast<void>(dos::closeHandle(file)); }

// The program's own run file: a regular file with one link, owned by the user running it and
// writable by no one else.
bool ours(const EntryInfo& held) {
  return held.kind == platform::EntryKind::regular && held.links == 1 &&
         held.owner == os().currentUser() && !held.othersMayWrite;
}

// A run file whose record is believed although this run did not write it: one no user but its
// owner can have written, and that owner root or the folder's (a BBS user's run after the
// sysop's own, or the other way round).
bool trustedForItsRecord(const EntryInfo& held) {
  if (held.kind != platform::EntryKind::regular || held.links != 1 || held.othersMayWrite) {
    return false;
  }
  EntryInfo folder;
  return held.owner == os().currentUser() || held.owner == platform::Host::kSuperUser ||
         (describeEntry(".", true, folder) == 0 && held.owner == folder.owner);
}

// One try at the claim. `again` when the file went away or was replaced under the open (a run
// that just ended removed it, or this try did); `file` holds it, locked, when `claimed`.
struct ClaimTry {
  std::optional<RunClaim> outcome;  // none: try again
  FileHandle file;
  std::uint64_t size = 0;
};

// A try that settles the claim with no file held.
ClaimTry settledWithoutFile(RunClaim outcome) { return {outcome, {}, 0}; }

// What stands at the name and may not be replaced: named with its owner.
ClaimTry notOursBecause(std::string& why, const std::string& reason) {
  why = reason;
  return settledWithoutFile(RunClaim::notOurs);
}

// What stands at the run file's name, when it holds no record this run must keep: the entry
// goes (a link's target, a hard link's other names stay as they are), and the next try makes a
// fresh run file.
ClaimTry replaceEntry(std::string& why) {
  EntryInfo entry;
  if (const int code = describeEntry(kRunFileName, false, entry); code != 0) {
    if (code == failure::kFileNotFound) return {};
    fail(code, "cannot examine");
    return settledWithoutFile(RunClaim::failed);
  }
  if (entry.kind == platform::EntryKind::folder) {
    return notOursBecause(why, "it is a " + dos::entryOwned(entry));
  }
  if (const int code = removeEntry(kRunFileName); code != 0 && code != failure::kFileNotFound) {
    if (code == failure::kAccessDenied) {
      return notOursBecause(why, "it is a " + dos::entryOwned(entry) +
                                     ", which this folder does not let this run replace");
    }
    fail(code, "cannot erase");
    return settledWithoutFile(RunClaim::failed);
  }
  return {};
}

// Anything left at the copy's name goes: it is only ever a copy a cut-off run was making.
int makeCopyFile(FileHandle& copy) {
  HostStatus made = createOwn(kTakenOverName, copy);
  if (made.outcome == HostOutcome::exists) {
    if (const int code = removeEntry(kTakenOverName); code != 0) return code;
    made = createOwn(kTakenOverName, copy);
  }
  return failureOf(made);
}

// The locked run file of root's or of the folder owner's, which this run may not write, holds
// a record: a copy of it, the run's own and locked, takes its name in one step (the record is
// at that name all along, and on the disk before the step), under the lock that keeps other
// runs out. Gives the copy, claimed, or the failure recorded.
ClaimTry takeOver(FileHandle held, std::uint64_t size) {
  FileHandle copy;
  int code = makeCopyFile(copy);
  const char* action = "cannot create";
  if (code == 0) {
    action = "cannot write";
    code = dos::copyData(held, copy, size);
    if (code == 0) code = dos::syncData(copy);
    if (code == 0) {
      action = "cannot lock";
      code = failureOf(retried([&] { return os().lock(copy); }));
    }
    if (code == 0) {
      action = "cannot rename";
      code = failureOf(retried([] { return os().rename(kTakenOverName, kRunFileName); }));
    }
    if (code != 0) {
      letGo(copy);
      static_cast<void>(removeEntry(kTakenOverName));
    }
  }
  if (code == 0) {
    action = "cannot write";
    code = failureOf(retried([] { return os().syncFolder("."); }));
    if (code != 0) letGo(copy);
  }
  letGo(held);
  if (code != 0) {
    fail(code, action);
    return settledWithoutFile(RunClaim::failed);
  }
  return {RunClaim::claimed, copy, size};
}

// A file found at the run file's name that is not this run's own to use, locked: when its slot
// holds no record to finish it is replaced; a record in it is taken over where it is trusted,
// and refused otherwise (never dropped unread, never acted on).
ClaimTry judgeFound(std::string& why, FileHandle file, const EntryInfo& held) {
  const run_slot::Reading reading = run_slot::read(
      held.size, [file](std::uint64_t offset, std::uint8_t* bytes, std::size_t count,
                        std::size_t& got) { return dos::readAt(file, offset, bytes, count, got); });
  if (reading.slot == RunSlot::unreadable) {
    letGo(file);
    fail(reading.failure, "cannot read");
    return settledWithoutFile(RunClaim::failed);
  }
  // Nothing to finish in the slot but a record that never reached the disk whole, or one
  // cleared: the recovery would settle either with nothing written.
  if (reading.slot == RunSlot::empty || reading.slot == RunSlot::cleared ||
      reading.slot == RunSlot::torn) {
    // Removed while it is still locked: a run that opened it meanwhile sees it gone.
    ClaimTry replaced = replaceEntry(why);
    letGo(file);
    return replaced;
  }
  if (trustedForItsRecord(held)) return takeOver(file, held.size);
  letGo(file);
  return notOursBecause(why, "it is a " + dos::entryOwned(held) +
                                 ", and it holds the record of a copy back, which this run does "
                                 "not trust");
}

ClaimTry tryClaim(std::string& why) {
  Opened opened = openRunFile();
  FileHandle file = opened.file;
  if (!opened.created && !opened.status.ok() && opened.status.failure == failure::kFileNotFound) {
    return {};
  }
  if (opened.status.outcome == HostOutcome::isLink) return replaceEntry(why);
  if (!opened.status.ok() && opened.status.failure == failure::kAccessDenied) {
    // Another user's file this run cannot even read: it may hold a record.
    EntryInfo entry;
    if (describeEntry(kRunFileName, false, entry) == 0) {
      return notOursBecause(why,
                            "it is a " + dos::entryOwned(entry) + ", which this run cannot read");
    }
  }
  if (!opened.status.ok()) {
    fail(failureOf(opened.status), "cannot create");
    return settledWithoutFile(RunClaim::failed);
  }
  EntryInfo held;
  if (const int code = describe(file, held); code != 0) {
    letGo(file);
    fail(code, "cannot examine");
    return settledWithoutFile(RunClaim::failed);
  }
  if (held.kind != platform::EntryKind::regular) {
    // A FIFO, a device or a socket holds no record.
    letGo(file);
    return replaceEntry(why);
  }
  if (const HostStatus locked = retried([&] { return os().lock(file); }); !locked.ok()) {
    letGo(file);
    if (locked.outcome == HostOutcome::busy) return settledWithoutFile(RunClaim::busy);
    fail(failureOf(locked), "cannot lock");
    return settledWithoutFile(RunClaim::failed);
  }
  // Described again under the lock: the size is final now, and the name must still be this file.
  EntryInfo named;
  if (describeEntry(kRunFileName, false, named) != 0 || held.device != named.device ||
      held.inode != named.inode) {
    letGo(file);
    return {};
  }
  if (!opened.writable || !ours(named)) return judgeFound(why, file, named);
  return {RunClaim::claimed, file, named.size};
}

}  // namespace

RunFile::~RunFile() { release(); }

RunClaim RunFile::claim(std::string& why) {
  if (file_.isOpen()) return RunClaim::claimed;
  // A run as root in a BBS folder of another user's is refused before anything is touched:
  // what it made there (work files, and this file after a kill) would be root's, which that
  // user's own runs could not write or, in a sticky folder, replace. Giving each file to the
  // folder's owner instead would leave the run file root's for as long as it is held (given
  // away earlier, its owner could write the record the run relies on), so a kill would still
  // leave one behind; and the sysop's nightly job is meant to run as the BBS's user anyway.
  EntryInfo folder;
  if (os().currentUser() == platform::Host::kSuperUser && describeEntry(".", true, folder) == 0 &&
      folder.owner != platform::Host::kSuperUser) {
    why = dos::userNamed(folder.owner);
    return RunClaim::notTheFolderOwner;
  }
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

// A reading that found no record to give back.
Reading slotWithoutRecord(RunSlot slot) { return {slot, {}, 0}; }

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
  if (const std::optional<RunSlot> settled = judgeHead(head, got)) {
    return slotWithoutRecord(*settled);
  }
  if (std::memcmp(head, kMarkOneCopy, sizeof kMark) == 0) {
    Copy only = readCopy(fileSize, readAt, 0, kMarkOneCopy);
    if (only.failure != 0) return {RunSlot::unreadable, {}, only.failure};
    if (!only.record) return slotWithoutRecord(RunSlot::torn);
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
  return slotWithoutRecord(RunSlot::torn);
}

}  // namespace run_slot

}  // namespace flbanner
