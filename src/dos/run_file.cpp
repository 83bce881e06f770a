#include "dos/run_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dos/dos_files.h"
#include "dos/fnv_hash.h"
#include "dos/host_calls.h"
#include "dos/io_failure.h"

namespace flbanner {
namespace {

// The slot at the start of the file: the mark, the record's length (4 bytes, little-endian),
// the record, and an FNV-1a hash of length and record (4 bytes). An empty slot has a zero mark.
constexpr char kMark[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '1'};
constexpr std::size_t kHeadSize = sizeof kMark + 4;

using namespace dos::host_calls;
using platform::EntryInfo;
using platform::FileHandle;
using platform::HostOutcome;
using platform::HostStatus;
using platform::OpenRequest;

FileHandle gRunFile;
bool gSlotHeld = false;    // the slot holds a record
bool gClearSynced = true;  // the slot's last change is on the disk

void putWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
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
  // The file goes when no record is pending. It is removed while the lock is still held, and a
  // run that opened it meanwhile sees it gone (claimRunFile) and starts over.
  if (!gSlotHeld) {
    if (!gClearSynced) dos::syncData(gRunFile);
    removeEntry(kRunFileName);
  }
  dos::closeHandle(gRunFile);
  gRunFile = {};
}

RunClaim claimRunFile() {
  if (gRunFile.isOpen()) return RunClaim::claimed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    FileHandle file;
    bool created = false;
    const HostStatus opened = openRunFile(file, created);
    if (!created && !opened.ok() && opened.failure == failure::kFileNotFound) {
      continue;  // removed by the run that just ended
    }
    if (!opened.ok()) {
      fail(failureOf(opened), "cannot create");
      return RunClaim::failed;
    }
    if (const HostStatus locked = retried([&] { return os().lock(file); }); !locked.ok()) {
      dos::closeHandle(file);
      if (locked.outcome == HostOutcome::busy) return RunClaim::busy;
      fail(failureOf(locked), "cannot lock");
      return RunClaim::failed;
    }
    EntryInfo held;
    EntryInfo named;
    if (describe(file, held) != 0 || describeEntry(kRunFileName, false, named) != 0 ||
        held.device != named.device || held.inode != named.inode) {
      dos::closeHandle(file);
      continue;
    }
    if (held.kind != platform::EntryKind::regular) {
      dos::closeHandle(file);
      fail(failure::kAccessDenied, "cannot create");
      return RunClaim::failed;
    }
    // The record must be found after a power cut, so the file's name must be on the disk too.
    if (created) os().syncFolder(".");
    gRunFile = file;
    return RunClaim::claimed;
  }
  fail(failure::kAccessDenied, "cannot lock");
  return RunClaim::failed;
}

std::optional<std::string> readRunRecord(bool& damaged) {
  damaged = false;
  gSlotHeld = false;
  if (!gRunFile.isOpen()) return std::nullopt;
  char head[kHeadSize];
  std::size_t got = 0;
  if (dos::readAt(gRunFile, 0, reinterpret_cast<std::uint8_t*>(head), sizeof head, got) != 0 ||
      got == 0 || std::all_of(head, head + got, [](char c) { return c == 0; })) {
    return std::nullopt;
  }
  gSlotHeld = true;  // kept until the caller clears it
  damaged = true;
  if (got < kHeadSize || std::memcmp(head, kMark, sizeof kMark) != 0) {
    return std::nullopt;
  }
  const std::uint32_t length = getWord(head + sizeof kMark);
  if (length > (1u << 20)) return std::nullopt;
  std::string rest(length + 4, '\0');
  std::size_t restGot = 0;
  if (dos::readAt(gRunFile, kHeadSize, reinterpret_cast<std::uint8_t*>(rest.data()), rest.size(),
                  restGot) != 0 ||
      restGot != rest.size()) {
    return std::nullopt;
  }
  std::string record = rest.substr(0, length);
  std::string hashed(head + sizeof kMark, 4);
  hashed += record;
  if (getWord(rest.data() + length) != fnv1a(hashed)) return std::nullopt;
  damaged = false;
  return record;
}

void writeRunRecord(std::string_view record) {
  if (pendingFailure() != 0) return;
  if (!gRunFile.isOpen()) return fail(failure::kNotOpen, "cannot write");
  std::string slot(kMark, sizeof kMark);
  std::string hashed;
  putWord(hashed, static_cast<std::uint32_t>(record.size()));
  hashed += record;
  slot += hashed;
  putWord(slot, fnv1a(hashed));
  gSlotHeld = true;
  int code =
      dos::writeAt(gRunFile, 0, reinterpret_cast<const std::uint8_t*>(slot.data()), slot.size());
  if (code == 0) code = dos::syncData(gRunFile);
  if (code != 0) return fail(code, "cannot write");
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
