#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "textfile/dos_files.h"
#include "textfile/io_failure.h"
#include "textfile/run_file.h"

namespace flbanner {
namespace {

// The slot at the start of the file: the mark, the record's length (4 bytes, little-endian),
// the record, and an FNV-1a hash of length and record (4 bytes). An empty slot has a zero mark.
constexpr char kMark[8] = {'F', 'L', 'B', 'R', 'U', 'N', '0', '1'};
constexpr std::size_t kHeadSize = sizeof kMark + 4;

int gRunFile = -1;
bool gSlotHeld = false;    // the slot holds a record
bool gClearSynced = true;  // the slot's last change is on the disk

std::uint32_t hashOf(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

void putWord(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint32_t getWord(const char* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

void fail(int code, const char* action) { recordFailure(code, {action, kRunFileName, ""}); }

// On the way out: the file goes when no record is pending. It is removed while the lock is
// still held, and a run that opened it meanwhile sees it gone (claimRunFile) and starts over.
void releaseRunFile() {
  if (gRunFile < 0) return;
  if (!gSlotHeld) {
    if (!gClearSynced) ::fdatasync(gRunFile);
    ::unlink(kRunFileName);
  }
  ::close(gRunFile);
  gRunFile = -1;
}

void syncFolder() {
  const int folder = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return;
  ::fsync(folder);
  ::close(folder);
}

}  // namespace

RunClaim claimRunFile() {
  if (gRunFile >= 0) return RunClaim::claimed;
  for (int attempt = 0; attempt < 16; ++attempt) {
    bool created = true;
    int fd = ::open(kRunFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
      created = false;
      fd = ::open(kRunFileName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) continue;  // removed by the run that just ended
    }
    if (fd < 0) {
      fail(dos::failureFromErrno(errno), "cannot create");
      return RunClaim::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EWOULDBLOCK) return RunClaim::busy;
      fail(dos::failureFromErrno(error), "cannot lock");
      return RunClaim::failed;
    }
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) != 0 || ::lstat(kRunFileName, &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    if (!S_ISREG(held.st_mode)) {
      ::close(fd);
      fail(failure::kAccessDenied, "cannot create");
      return RunClaim::failed;
    }
    // The record must be found after a power cut, so the file's name must be on the disk too.
    if (created) syncFolder();
    gRunFile = fd;
    std::atexit(releaseRunFile);
    return RunClaim::claimed;
  }
  fail(failure::kAccessDenied, "cannot lock");
  return RunClaim::failed;
}

std::optional<std::string> readRunRecord(bool& damaged) {
  damaged = false;
  gSlotHeld = false;
  if (gRunFile < 0) return std::nullopt;
  char head[kHeadSize];
  const ssize_t got = ::pread(gRunFile, head, sizeof head, 0);
  if (got <= 0 || std::all_of(head, head + got, [](char c) { return c == 0; })) {
    return std::nullopt;
  }
  gSlotHeld = true;  // kept until the caller clears it
  damaged = true;
  if (got < static_cast<ssize_t>(kHeadSize) || std::memcmp(head, kMark, sizeof kMark) != 0) {
    return std::nullopt;
  }
  const std::uint32_t length = getWord(head + sizeof kMark);
  if (length > (1u << 20)) return std::nullopt;
  std::string rest(length + 4, '\0');
  if (::pread(gRunFile, rest.data(), rest.size(), kHeadSize) != static_cast<ssize_t>(rest.size())) {
    return std::nullopt;
  }
  std::string record = rest.substr(0, length);
  std::string hashed(head + sizeof kMark, 4);
  hashed += record;
  if (getWord(rest.data() + length) != hashOf(hashed)) return std::nullopt;
  damaged = false;
  return record;
}

void writeRunRecord(std::string_view record) {
  if (pendingFailure() != 0) return;
  if (gRunFile < 0) return fail(failure::kNotOpen, "cannot write");
  std::string slot(kMark, sizeof kMark);
  std::string hashed;
  putWord(hashed, static_cast<std::uint32_t>(record.size()));
  hashed += record;
  slot += hashed;
  putWord(slot, hashOf(hashed));
  gSlotHeld = true;
  int code =
      dos::writeAt(gRunFile, 0, reinterpret_cast<const std::uint8_t*>(slot.data()), slot.size());
  if (code == 0) code = dos::syncData(gRunFile);
  if (code != 0) return fail(code, "cannot write");
  gClearSynced = true;
}

void clearRunRecord(bool durably) {
  if (gRunFile < 0 || !gSlotHeld) return;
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
