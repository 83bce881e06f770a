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
// little-endian). A clear writes the clear mark over the first copy's mark; a durable one syncs
// that, then writes it over every whole copy behind the start as well and syncs again, so that
// a power cut between the two leaves a cleared slot, never one whole copy of a finished record.
// The slot of 1.0.0 (mark FLBRUN02) held one copy, and its clear was a zero mark; the first
// version's (FLBRUN01) had a 4-byte hash.
//
// A record is written only over a slot that is new (no bytes), cleared, or, where the last
// clear may not have reached the disk, holding the record before it. A power cut in the write
// leaves each sector new or as it was; the slot is then torn, neither copy whole, in exactly
// these states: the mark at the start and no whole copy anywhere, or none but an earlier
// record's second copy at its own place (20 + L) behind the head of a record of another
// length with other bytes after it; and a start that is no mark at all (fewer bytes than a
// head, or a block a file system gave the file before its data) with no whole copy behind it.
// The other states it can leave are held, cleared or empty as they stand, or damaged with the
// record of that write (the second copy whole over a first not yet written), which settles
// over its untouched list. Every other start before a whole copy (zeros, a cut, a changed
// byte) is damage.
constexpr char kMark[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '3'};
constexpr char kMarkOneCopy[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '2'};
constexpr char kMarkBefore[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '1'};
constexpr char kClearMark[8] = {'F', 'L', 'B', 'C', 'L', 'E', 'A', 'R'};
constexpr char kZeroMark[8] = {};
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
  copiesBehind_ = std::move(reading.copiesBehind);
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
  if (code == 0) {
    size_ = std::max<std::uint64_t>(size_, slot.size());
    // What this slot wrote over is gone; a whole copy further on stays until a durable clear.
    std::erase_if(copiesBehind_, [&](std::uint64_t at) { return at < slot.size(); });
    copiesBehind_.push_back(slot.size() / 2);
  }
  if (code == 0) code = dos::syncData(file_);
  if (code == 0 && !nameSynced_) code = failureOf(retried([] { return os().syncFolder("."); }));
  if (code != 0) return fail(code, "cannot write");
  nameSynced_ = true;
  clearSynced_ = true;
}

void RunFile::clear(bool durably) {
  if (!file_.isOpen() || !slotHeld_) return;
  int code = writeClearMark(0);
  size_ = std::max<std::uint64_t>(size_, run_slot::clearMark().size());
  clearSynced_ = false;
  if (code == 0 && durably) {
    // The mark at the start first, on the disk: it makes the slot cleared whatever stands
    // behind it, so the copies behind go after it, never before.
    code = dos::syncData(file_);
    for (const std::uint64_t at : copiesBehind_) {
      if (code == 0) code = writeClearMark(at);
    }
    if (code == 0 && !copiesBehind_.empty()) code = dos::syncData(file_);
    if (code == 0) copiesBehind_.clear();
    clearSynced_ = code == 0;
  }
  if (code != 0) return fail(code, "cannot write");
  slotHeld_ = false;
}

int RunFile::writeClearMark(std::uint64_t at) {
  const std::string_view mark = run_slot::clearMark();
  return dos::writeAt(file_, at, reinterpret_cast<const std::uint8_t*>(mark.data()), mark.size());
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

std::string_view clearMark() { return {kClearMark, sizeof kClearMark}; }

namespace {

std::uint64_t copySize(std::uint32_t length) {
  return kHeadSize + std::uint64_t{length} + kHashSize;
}

bool startsWith(std::string_view bytes, const char (&mark)[8]) {
  return bytes.starts_with(std::string_view(mark, sizeof mark));
}

// The length field of the copy at the start of `copy`, where it holds all of the head.
std::optional<std::uint32_t> lengthOf(std::string_view copy) {
  if (copy.size() < kHeadSize) return std::nullopt;
  return static_cast<std::uint32_t>(getLittleEndian(copy.data() + sizeof kMark, 4));
}

// The record of the copy with `mark` at the start of `bytes`, when every byte of it is there
// and its hash holds. The length is trusted no further than the bytes reach.
std::optional<std::string> wholeCopy(std::string_view bytes, const char (&mark)[8]) {
  const std::optional<std::uint32_t> length = lengthOf(bytes);
  if (!length || !startsWith(bytes, mark) || *length > kMaxRecord ||
      copySize(*length) > bytes.size()) {
    return std::nullopt;
  }
  const std::string_view hashed = bytes.substr(sizeof kMark, 4 + *length);
  if (getLittleEndian(bytes.data() + kHeadSize + *length, kHashSize) != ContentHash::of(hashed)) {
    return std::nullopt;
  }
  return std::string(hashed.substr(4));
}

// A whole copy at its own second place (20 + L from the start) can be left by a write of
// another record cut off in its first copy, over an earlier one: the start then holds the
// other record's head, a mark whole and another length, with other bytes after it. Anything
// else before a whole copy was never written so: damage.
bool leftBehindByACutOffWrite(std::string_view bytes, std::uint64_t at, std::string_view record) {
  if (at != copySize(static_cast<std::uint32_t>(record.size()))) return false;
  if (!startsWith(bytes, kMark) || lengthOf(bytes) == record.size()) return false;
  const std::string copy = encodeCopy({kMark, sizeof kMark}, record);
  return bytes.substr(kHeadSize, copy.size() - kHeadSize) !=
         std::string_view(copy).substr(kHeadSize);
}

// A reading that found no record to give back.
Reading slotWithoutRecord(RunSlot slot, std::vector<std::uint64_t> copiesBehind = {}) {
  return {slot, {}, 0, std::move(copiesBehind)};
}

// Every place after the start where a whole copy stands, and the records there.
struct CopyBehind {
  std::uint64_t at = 0;
  std::string record;
};
std::vector<CopyBehind> wholeCopiesBehind(std::string_view bytes) {
  std::vector<CopyBehind> copies;
  const std::string_view mark(kMark, sizeof kMark);
  for (std::size_t at = bytes.find(mark, 1); at != std::string_view::npos;
       at = bytes.find(mark, at + 1)) {
    if (std::optional<std::string> record = wholeCopy(bytes.substr(at), kMark)) {
      copies.push_back({at, std::move(*record)});
    }
  }
  return copies;
}

bool allZero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// What the slot holds, from the file's bytes up to where two copies of the longest record
// reach.
Reading readingOf(std::string_view bytes) {
  if (bytes.empty()) return slotWithoutRecord(RunSlot::empty);
  // An earlier version's record: held, for the recovery to say it cannot read it.
  if (startsWith(bytes, kMarkBefore)) return slotWithoutRecord(RunSlot::held);
  if (startsWith(bytes, kMarkOneCopy)) {
    std::optional<std::string> only = wholeCopy(bytes, kMarkOneCopy);
    if (!only) return slotWithoutRecord(RunSlot::torn);
    return {RunSlot::held, std::move(*only), 0, {}};
  }
  const std::vector<CopyBehind> behind = wholeCopiesBehind(bytes);
  std::vector<std::uint64_t> places;
  for (const CopyBehind& copy : behind) places.push_back(copy.at);
  if (std::optional<std::string> first = wholeCopy(bytes, kMark)) {
    const std::uint64_t second = copySize(static_cast<std::uint32_t>(first->size()));
    const bool twin = std::any_of(behind.begin(), behind.end(), [&](const CopyBehind& copy) {
      return copy.at == second && copy.record == *first;
    });
    // Two whole copies of different records: a power cut leaves that only in a write cut off
    // over an earlier record of the same length, and then the earlier one's copy back was
    // finished and nothing the later one names was touched. Damage to the first, which
    // settles only over its untouched list, is right when the first is the later record (a
    // write reaches the disk from its start) and keeps every file otherwise.
    return {twin ? RunSlot::held : RunSlot::damaged, std::move(*first), 0, std::move(places)};
  }
  // Cleared since, whatever stands behind the mark: a clear is written only once the list is
  // whole on the disk.
  if (startsWith(bytes, kClearMark)) return slotWithoutRecord(RunSlot::cleared, std::move(places));
  for (const CopyBehind& copy : behind) {
    if (!leftBehindByACutOffWrite(bytes, copy.at, copy.record)) {
      return {RunSlot::damaged, copy.record, 0, std::move(places)};
    }
  }
  if (allZero(bytes.substr(0, kHeadSize))) return slotWithoutRecord(RunSlot::empty);
  // The zero mark of 1.0.0's clear, over its one copy.
  if (startsWith(bytes, kZeroMark)) return slotWithoutRecord(RunSlot::cleared);
  return slotWithoutRecord(RunSlot::torn, std::move(places));
}

}  // namespace

Reading read(std::uint64_t fileSize, const ReadAt& readAt) {
  std::string bytes(static_cast<std::size_t>(std::min(fileSize, 2 * kMaxCopy)), '\0');
  std::size_t got = 0;
  if (const int failure =
          readAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), got);
      failure != 0) {
    return {RunSlot::unreadable, {}, failure, {}};
  }
  bytes.resize(std::min(got, bytes.size()));
  return readingOf(bytes);
}

}  // namespace run_slot

}  // namespace flbanner
