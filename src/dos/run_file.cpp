#include "dos/run_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dos/content_hash.h"
#include "dos/dos_files.h"
#include "dos/host_calls.h"
#include "dos/io_failure.h"

namespace flbanner {
namespace {

// The slot at the start of the file: the mark, the record's length (4 bytes, little-endian),
// the record, and the ContentHash of length and record (8 bytes, little-endian). An empty slot
// has a zero mark. The first version's slot (mark FLBRUN01) had a 4-byte hash.
constexpr char kMark[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '2'};
constexpr char kMarkBefore[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '1'};
constexpr std::size_t kHeadSize = sizeof kMark + 4;
constexpr std::size_t kHashSize = 8;
constexpr std::uint32_t kMaxRecord = 1u << 20;

using namespace dos::host_calls;
using platform::EntryInfo;
using platform::FileHandle;
using platform::HostOutcome;
using platform::HostStatus;
using platform::OpenRequest;

FileHandle gRunFile;
bool gSlotHeld = false;    // the slot holds a record
bool gClearSynced = true;  // the slot's last change is on the disk
bool gNameSynced = true;   // the run file's name is on the disk

void putWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void putHash(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t getHash(const char* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint32_t getWord(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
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

}  // namespace

void releaseRunFile() {
  if (!gRunFile.isOpen()) return;
  // The file goes when no record is pending and the empty slot is on the disk. It is removed
  // while the lock is still held, and a run that opened it meanwhile sees it gone
  // (claimRunFile) and starts over.
  // On a way out, whose status is set: what fails here leaves at worst a run file with an empty
  // slot, which the next run takes over.
  if (!gSlotHeld && (gClearSynced || dos::syncData(gRunFile) == 0)) {
    static_cast<void>(removeEntry(kRunFileName));
  }
  static_cast<void>(dos::closeHandle(gRunFile));
  gRunFile = {};
}

void closeRunFile() {
  if (!gRunFile.isOpen() || gSlotHeld) return;
  if (!gClearSynced) {
    if (const int code = dos::syncData(gRunFile); code != 0) return fail(code, "cannot write");
    gClearSynced = true;
  }
  if (const int code = removeEntry(kRunFileName); code != 0) return fail(code, "cannot erase");
  const int closed = dos::closeHandle(gRunFile);
  gRunFile = {};
  if (closed != 0) fail(closed, "cannot close");
}

namespace {

// A handle given up before anything was written through it: its close has nothing to lose.
void letGo(FileHandle file) { static_cast<void>(dos::closeHandle(file)); }

// Why the run file at hand is not this program's alone, or nothing.
std::string notOurs(const EntryInfo& held) {
  if (held.kind != platform::EntryKind::regular) return "it is not a regular file";
  if (held.links != 1) return "it has other names (a hard link)";
  if (held.owner != os().currentUser()) return "it belongs to another user";
  if (held.othersMayWrite) return "users other than its owner may write it";
  return {};
}

}  // namespace

RunClaim claimRunFile(std::string& why) {
  if (gRunFile.isOpen()) return RunClaim::claimed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    FileHandle file;
    bool created = false;
    const HostStatus opened = openRunFile(file, created);
    if (!created && !opened.ok() && opened.failure == failure::kFileNotFound) {
      continue;  // removed by the run that just ended
    }
    if (opened.outcome == HostOutcome::isLink) {
      why = "it is a symbolic link";
      return RunClaim::notOurs;
    }
    if (!opened.ok()) {
      fail(failureOf(opened), "cannot create");
      return RunClaim::failed;
    }
    EntryInfo held;
    if (const int code = describe(file, held); code != 0) {
      letGo(file);
      fail(code, "cannot examine");
      return RunClaim::failed;
    }
    // Judged before the lock is taken: nothing of another's is ever touched.
    if (why = notOurs(held); !why.empty()) {
      letGo(file);
      return RunClaim::notOurs;
    }
    if (const HostStatus locked = retried([&] { return os().lock(file); }); !locked.ok()) {
      letGo(file);
      if (locked.outcome == HostOutcome::busy) return RunClaim::busy;
      fail(failureOf(locked), "cannot lock");
      return RunClaim::failed;
    }
    EntryInfo named;
    if (describeEntry(kRunFileName, false, named) != 0 || held.device != named.device ||
        held.inode != named.inode) {
      letGo(file);
      continue;
    }
    gRunFile = file;
    // A record must be found after a power cut, so before the first one is relied on, the
    // file's name must be on the disk too (writeRunRecord); a run that writes none needs no sync.
    // A file that was there already may be one a killed run made and never synced the folder
    // of, so its name is synced all the same.
    gNameSynced = false;
    return RunClaim::claimed;
  }
  fail(failure::kAccessDenied, "cannot lock");
  return RunClaim::failed;
}

RunSlot readRunRecord(std::string& record) {
  if (!gRunFile.isOpen()) return RunSlot::empty;
  // Held until the slot is known to be empty: a slot that cannot be read is never taken for an
  // empty one, nor the run file removed at exit.
  gSlotHeld = true;
  // The head, then as much as its length says.
  char head[kHeadSize];
  std::size_t got = 0;
  if (const int code =
          dos::readAt(gRunFile, 0, reinterpret_cast<std::uint8_t*>(head), sizeof head, got);
      code != 0) {
    fail(code, "cannot read");
    return RunSlot::unreadable;
  }
  if (got == 0 || std::all_of(head, head + got, [](char c) { return c == 0; })) {
    gSlotHeld = false;
    return RunSlot::empty;
  }
  if (got < kHeadSize || std::memcmp(head, kMark, sizeof kMark) != 0) {
    // Another form of slot: an earlier version's, or damage. Never taken for an empty one.
    return std::memcmp(head, kMarkBefore, sizeof kMarkBefore) == 0 ? RunSlot::held : RunSlot::torn;
  }
  const std::uint32_t length = getWord(head + sizeof kMark);
  if (length > kMaxRecord) return RunSlot::torn;
  std::string rest(length + kHashSize, '\0');
  std::size_t restGot = 0;
  if (const int code = dos::readAt(
          gRunFile, kHeadSize, reinterpret_cast<std::uint8_t*>(rest.data()), rest.size(), restGot);
      code != 0) {
    fail(code, "cannot read");
    return RunSlot::unreadable;
  }
  if (restGot != rest.size()) return RunSlot::torn;
  std::string hashed(head + sizeof kMark, 4);
  hashed.append(rest, 0, length);
  if (getHash(rest.data() + length) != ContentHash::of(hashed)) return RunSlot::torn;
  record = rest.substr(0, length);
  return RunSlot::held;
}

void writeRunRecord(std::string_view record) {
  if (pendingFailure() != 0) return;
  if (!gRunFile.isOpen()) return fail(failure::kNotOpen, "cannot write");
  if (record.size() > kMaxRecord) return fail(failure::kDiskWrite, "cannot write");
  std::string slot(kMark, sizeof kMark);
  std::string hashed;
  putWord(hashed, static_cast<std::uint32_t>(record.size()));
  hashed += record;
  slot += hashed;
  putHash(slot, ContentHash::of(hashed));
  gSlotHeld = true;
  int code =
      dos::writeAt(gRunFile, 0, reinterpret_cast<const std::uint8_t*>(slot.data()), slot.size());
  if (code == 0) code = dos::syncData(gRunFile);
  if (code == 0 && !gNameSynced) code = failureOf(retried([] { return os().syncFolder("."); }));
  if (code != 0) return fail(code, "cannot write");
  gNameSynced = true;
  gClearSynced = true;
}

void clearRunRecord(bool durably) {
  if (!gRunFile.isOpen() || !gSlotHeld) return;
  static constexpr std::uint8_t kEmpty[sizeof kMark] = {};
  int code = dos::writeAt(gRunFile, 0, kEmpty, sizeof kEmpty);
  gClearSynced = false;
  if (code == 0 && durably) {
    code = dos::syncData(gRunFile);
    gClearSynced = code == 0;
  }
  if (code != 0) return fail(code, "cannot write");
  gSlotHeld = false;
}

}  // namespace flbanner
