// The host on a POSIX system. Linux calls (copy_file_range, getdents64) are used where they are
// known to exist; with FLBANNER_PORTABLE_POSIX, or on another system, plain POSIX ones take their
// place, so a BSD or macOS build needs no new code.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "platform/failure_codes.h"
#include "platform/host.h"
#include "platform/posix_errors.h"

#if defined(__linux__) && !defined(FLBANNER_PORTABLE_POSIX)
// Left undefined elsewhere, which the #if tests below read as 0, so that the portable branches are
// compiled.
#define FLBANNER_LINUX_CALLS 1
#endif

namespace flbanner::platform {

// Stands outside the unnamed namespace, so other files can use the same table. EINTR has no case
// here and would come out as a general failure (162), which is why fromErrno takes it out first.
int failureFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return failure::kFileNotFound;
    // A part of the path that is no folder, a name too long and a circle of links all count as a
    // bad path (3), apart from a missing entry (2).
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return failure::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return failure::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
    case ETXTBSY:
      return failure::kAccessDenied;
    // A used-up quota and the file-size limit read as a full disk. EFBIG gets here only because
    // prepareNativeHost ignores SIGXFSZ, which would otherwise end the process first.
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return failure::kDiskWrite;
    case EROFS:
      return failure::kWriteProtected;
    case ENXIO:
    case ENODEV:
      return failure::kDriveNotReady;
    case EIO:
    default:
      return failure::kGeneralFailure;
  }
}

namespace {

// Keeps an interruption apart from a failure, so that the caller can look for a pending break
// before it tries again.
HostStatus fromErrno(int error) {
  if (error == EINTR) return HostStatus::because(HostOutcome::interrupted, 0);
  return HostStatus::failedWith(failureFromErrno(error));
}

// Must come straight after the failed call. Where a close or another call lies between, errno is
// saved first and handed to fromErrno instead.
HostStatus lastError() { return fromErrno(errno); }

int descriptor(FileHandle file) { return static_cast<int>(file.value); }

// The lease breaks begun on this process's leases, as the kernel signals each to its holder
// (SIGIO, counted by the handler prepareNativeHost installs). Process-wide, as a signal is.
volatile std::sig_atomic_t gLeaseBreaksBegun = 0;

extern "C" void countLeaseBreak(int) { gLeaseBreaksBegun = gLeaseBreaksBegun + 1; }

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::symbolicLink;
  if (S_ISFIFO(mode)) return EntryKind::fifo;
  if (S_ISCHR(mode) || S_ISBLK(mode)) return EntryKind::device;
  if (S_ISSOCK(mode)) return EntryKind::socket;
  return EntryKind::unknown;
}

// The one translation of a stat result, used for open files and for names alike, so that two
// descriptions of one file can be compared field by field.
EntryInfo infoFrom(const struct stat& status) {
  EntryInfo info;
  info.kind = kindOfMode(status.st_mode);
  info.device = static_cast<std::uint64_t>(status.st_dev);
  info.inode = static_cast<std::uint64_t>(status.st_ino);
  info.size = static_cast<std::uint64_t>(status.st_size);
  info.links = static_cast<std::uint64_t>(status.st_nlink);
  info.owner = static_cast<std::uint32_t>(status.st_uid);
  info.ownerWritable = (status.st_mode & S_IWUSR) != 0;
  // Permission bits only: mode 0664 or 0646 sets this, 0644 does not.
  info.othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
#if defined(__APPLE__)
  const struct timespec modified = status.st_mtimespec;
  const struct timespec changed = status.st_ctimespec;
#else
  const struct timespec modified = status.st_mtim;
  const struct timespec changed = status.st_ctim;
#endif
  // The seconds are widened before the multiplication, so a narrow time_t cannot overflow: 2 s and
  // 5 ns give 2000000005.
  info.modifiedNs = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
  info.changedNs = static_cast<std::int64_t>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
  return info;
}

#if FLBANNER_LINUX_CALLS
// Some file systems do not fill in the type (DT_UNKNOWN). The kind is then unknown, and a caller
// that needs it has to describe the entry.
EntryKind kindOfListed(unsigned char type) {
  switch (type) {
    case DT_REG:
      return EntryKind::regular;
    case DT_DIR:
      return EntryKind::folder;
    case DT_LNK:
      return EntryKind::symbolicLink;
    case DT_FIFO:
      return EntryKind::fifo;
    case DT_CHR:
    case DT_BLK:
      return EntryKind::device;
    case DT_SOCK:
      return EntryKind::socket;
    default:
      return EntryKind::unknown;
  }
}
#endif

int syncDescriptor(int fd) {
#if defined(__APPLE__)
  // fsync alone leaves the data in the drive's cache there.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
  return ::fsync(fd);
#elif defined(_POSIX_SYNCHRONIZED_IO) && _POSIX_SYNCHRONIZED_IO > 0
  return ::fdatasync(fd);
#else
  return ::fsync(fd);
#endif
}

#if FLBANNER_LINUX_CALLS
// How a batch of files is put on the disk: FLBANNER_BATCH_SYNC names a form ("filesystem",
// "ranges" or "each", for measuring one against another); otherwise the file system's one flush
// where little else waits to be written, else "ranges".
enum class BatchSync { chosenEachTime, fileSystem, ranges, each };

BatchSync batchSyncAsSet() {
  const char* set = std::getenv("FLBANNER_BATCH_SYNC");
  const std::string_view form = set != nullptr ? set : "";
  if (form == "filesystem") return BatchSync::fileSystem;
  if (form == "ranges") return BatchSync::ranges;
  if (form == "each") return BatchSync::each;
  return BatchSync::chosenEachTime;
}

// Whether the machine holds little data not yet written (of every program, on every disk) but
// `ours`, so that a flush of a whole file system costs about what flushing these files does.
bool littleElseUnwritten(std::uint64_t ours) {
  constexpr std::uint64_t kLittle = 16u << 20;
  std::FILE* meminfo = std::fopen("/proc/meminfo", "re");
  if (meminfo == nullptr) return false;
  std::uint64_t unwritten = 0;
  int fields = 0;
  char line[128];
  while (fields < 2 && std::fgets(line, sizeof line, meminfo) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "Dirty: %llu kB", &kib) == 1 ||
        std::sscanf(line, "Writeback: %llu kB", &kib) == 1) {
      unwritten += kib * 1024;
      ++fields;
    }
  }
  std::fclose(meminfo);
  return fields == 2 && unwritten <= kLittle + ours;
}

// syncfs reports the write errors of every file of the file system since Linux 5.8; before,
// it said nothing of them.
bool syncfsReportsErrors() {
  utsname name{};
  unsigned major = 0;
  unsigned minor = 0;
  return ::uname(&name) == 0 && std::sscanf(name.release, "%u.%u", &major, &minor) == 2 &&
         (major > 5 || (major == 5 && minor >= 8));
}

// The file systems the files are on, a file of each, and the bytes the files hold; false where
// a file cannot be described.
struct FileSystems {
  std::vector<int> oneFileOfEach;
  std::uint64_t bytes = 0;
};
bool fileSystemsOf(const std::vector<FileHandle>& files, FileSystems& found) {
  std::vector<dev_t> devices;
  for (const FileHandle file : files) {
    struct stat info {};
    if (::fstat(descriptor(file), &info) != 0) return false;
    found.bytes += static_cast<std::uint64_t>(info.st_size);
    if (std::find(devices.begin(), devices.end(), info.st_dev) != devices.end()) continue;
    devices.push_back(info.st_dev);
    found.oneFileOfEach.push_back(descriptor(file));
  }
  return true;
}
#endif

class PosixHost final : public Host {
 public:
  HostStatus open(const std::string& path, const OpenRequest& request, FileHandle& file) override {
    // AT_FDCWD makes a relative path start at the current folder, so open and openAt can share
    // openIn.
    return openIn(AT_FDCWD, path, request, file);
  }

  HostStatus openFolder(const std::string& path, FolderHandle& folder) override {
    // An empty path stands for the current folder. Anything that is not a folder fails with
    // ENOTDIR, which becomes 3.
    const int fd = ::open(path.empty() ? "." : path.c_str(), kFolderFlags);
    if (fd < 0) return lastError();
    folder.value = fd;
    return HostStatus::success();
  }

  HostStatus openFolderAt(FolderHandle at, const std::string& name, FolderHandle& folder) override {
    const int fd = ::openat(folderDescriptor(at), name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd >= 0) {
      folder.value = fd;
      return HostStatus::success();
    }
    // Saved because the fstatat below may overwrite it.
    const int error = errno;
    // O_NOFOLLOW with O_DIRECTORY meets a link as ELOOP or as ENOTDIR, as the system has it.
    if (error == ELOOP || error == ENOTDIR) {
      struct stat status;
      // Only the entry itself can tell a link from a plain file here, since both may have given
      // ENOTDIR. If the name has gone meanwhile, the answer is a missing path as well.
      if (::fstatat(folderDescriptor(at), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        return HostStatus::because(HostOutcome::isLink, failure::kPathNotFound);
      }
      return HostStatus::failedWith(failure::kPathNotFound);
    }
    return fromErrno(error);
  }

  HostStatus closeFolder(FolderHandle folder) override {
#if FLBANNER_LINUX_CALLS
    listedFolders_.erase(folderDescriptor(folder));
#endif
    if (::close(folderDescriptor(folder)) != 0 && errno != EINTR) return lastError();
    return HostStatus::success();
  }

  HostStatus openAt(FolderHandle at, const std::string& name, const OpenRequest& request,
                    FileHandle& file) override {
    return openIn(folderDescriptor(at), name, request, file);
  }

  HostStatus describeAt(FolderHandle at, const std::string& name, bool followLink,
                        EntryInfo& info) override {
    struct stat status;
    // fstatat refuses an empty name with ENOENT unless given a special flag, so the folder itself
    // is described through its descriptor.
    const int result = name.empty() ? ::fstat(folderDescriptor(at), &status)
                                    : ::fstatat(folderDescriptor(at), name.c_str(), &status,
                                                followLink ? 0 : AT_SYMLINK_NOFOLLOW);
    if (result != 0) return lastError();
    info = infoFrom(status);
    return HostStatus::success();
  }

  HostStatus readLinkAt(FolderHandle at, const std::string& name, std::string& target,
                        EntryInfo& link) override {
    // Holds a target of up to 4095 bytes; one that fills the array is refused below.
    std::array<char, 4096> held;
    struct stat status;
#if FLBANNER_LINUX_CALLS
    // The link itself opened: what is described and what is read are one link.
    const int fd = ::openat(folderDescriptor(at), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return lastError();
    // Stays -1 for an entry that is not a link, which the check after the #endif turns into a
    // missing path.
    ssize_t n = -1;
    int error = 0;
    if (::fstat(fd, &status) != 0) {
      // Kept aside because the close below may change errno before it is reported.
      error = errno;
    } else if (S_ISLNK(status.st_mode)) {
      // With an empty name Linux reads the link that the descriptor itself stands for, so a
      // renamed or replaced entry makes no difference.
      n = ::readlinkat(fd, "", held.data(), held.size());
      if (n < 0) error = errno;
    }
    ::close(fd);
    if (error != 0) return fromErrno(error);
#else
    // Described before and after it is read: the same entry both times, so the same link (a
    // link's target never changes in place).
    if (::fstatat(folderDescriptor(at), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      return lastError();
    }
    ssize_t n = -1;
    if (S_ISLNK(status.st_mode)) {
      n = ::readlinkat(folderDescriptor(at), name.c_str(), held.data(), held.size());
      if (n < 0) return lastError();
      struct stat after;
      if (::fstatat(folderDescriptor(at), name.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) {
        return lastError();
      }
      // Another device or inode means that the name was given to a different entry between the two
      // looks. The target read may belong to either, so it is thrown away.
      if (after.st_dev != status.st_dev || after.st_ino != status.st_ino) n = -1;
    }
#endif
    // readlinkat cuts a long target without saying so, so a full array may hold only part of one.
    if (n < 0 || static_cast<std::size_t>(n) == held.size()) {
      return HostStatus::failedWith(failure::kPathNotFound);
    }
    // The length comes from the call, as readlinkat writes no terminating zero. Target and link
    // are set only here, after every check has passed.
    target.assign(held.data(), static_cast<std::size_t>(n));
    link = infoFrom(status);
    return HostStatus::success();
  }

  HostStatus listFolderAt(FolderHandle folder, std::vector<FolderEntry>& entries) override {
    return listOpenFolder(folderDescriptor(folder), entries);
  }

  HostStatus removeAt(FolderHandle at, const std::string& name) override {
    // Without AT_REMOVEDIR a folder is not removed but reported as an error.
    if (::unlinkat(folderDescriptor(at), name.c_str(), 0) != 0) return lastError();
    return HostStatus::success();
  }

  HostStatus syncFolderAt(FolderHandle folder) override {
    if (::fsync(folderDescriptor(folder)) != 0) return lastError();
    return HostStatus::success();
  }

 private:
  // Opened for reading rather than with O_PATH, because these descriptors are also listed and
  // synced. O_CLOEXEC keeps them out of programs started from this one.
  static constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

  static int folderDescriptor(FolderHandle folder) { return static_cast<int>(folder.value); }

  // The one place where an OpenRequest becomes system flags. The file handle is written only on
  // success, so a failed open leaves the caller's value alone.
  static HostStatus openIn(int at, const std::string& path, const OpenRequest& request,
                           FileHandle& file) {
    int flags = O_CLOEXEC;
    switch (request.access) {
      case OpenRequest::Access::read:
        flags |= O_RDONLY;
        break;
      case OpenRequest::Access::write:
        flags |= O_WRONLY;
        break;
      case OpenRequest::Access::readWrite:
        flags |= O_RDWR;
        break;
    }
    if (request.create) flags |= O_CREAT;
    // O_EXCL has no defined meaning without O_CREAT, so it is passed only together with it.
    if (request.create && request.exclusive) flags |= O_EXCL;
    if (request.truncate) flags |= O_TRUNC;
    if (request.noFollow) flags |= O_NOFOLLOW;
    if (request.nonBlocking) flags |= O_NONBLOCK;
    // The mode counts only when a file is made, and the umask still takes bits away: under umask
    // 002, 0666 gives 0664 while 0644 stays 0644.
    const int fd = ::openat(at, path.c_str(), flags, request.othersMayWrite ? 0666 : 0644);
    if (fd < 0) {
      // The code 5 goes along for a caller that only reports the failure and does not act on the
      // outcome.
      if (errno == EEXIST && request.exclusive) {
        return HostStatus::because(HostOutcome::exists, failure::kAccessDenied);
      }
      // Without noFollow, ELOOP means a circle or too long a chain of links, and goes through the
      // table as an ordinary failure (3).
      if (errno == ELOOP && request.noFollow) {
        return HostStatus::because(HostOutcome::isLink, failure::kPathNotFound);
      }
      return lastError();
    }
    file.value = fd;
    return HostStatus::success();
  }

  // The entries of the open folder, from its start.
  HostStatus listOpenFolder(int folder, std::vector<FolderEntry>& entries) {
    entries.clear();
#if FLBANNER_LINUX_CALLS
    // Big blocks of entries at a time: a folder of thousands of areas is listed in a few calls.
    // A descriptor listed before is wound back to the folder's start; a fresh one stands there.
    if (!listedFolders_.insert(folder).second && ::lseek(folder, 0, SEEK_SET) != 0) {
      return lastError();
    }
    for (;;) {
      const ssize_t got = ::getdents64(folder, listing_.data(), listing_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return lastError();
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(listing_.data() + at);
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
          entries.push_back({std::string(name), kindOfListed(entry->d_type)});
        }
        at += entry->d_reclen;
      }
    }
#else
    // A stream of its own, so that the folder's descriptor stays as it was.
    const int own = ::openat(folder, ".", kFolderFlags);
    if (own < 0) return lastError();
    DIR* dir = ::fdopendir(own);
    if (dir == nullptr) {
      const int error = errno;
      ::close(own);
      return fromErrno(error);
    }
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") entries.push_back({std::string(name), EntryKind::unknown});
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return fromErrno(error);
#endif
    return HostStatus::success();
  }

 public:
  HostStatus close(FileHandle file) override {
#if FLBANNER_LINUX_CALLS
    leased_.erase(descriptor(file));
#endif
    // After EINTR the descriptor is gone all the same on Linux and the BSDs.
    if (::close(descriptor(file)) != 0 && errno != EINTR) return lastError();
    return HostStatus::success();
  }

  HostStatus read(FileHandle file, std::uint8_t* buffer, std::size_t capacity,
                  std::size_t& got) override {
    // Cleared first, so a failed read never leaves an old count behind. Success with 0 bytes, for
    // a capacity above 0, is the end of the file.
    got = 0;
    const ssize_t n = ::read(descriptor(file), buffer, capacity);
    if (n < 0) return lastError();
    got = static_cast<std::size_t>(n);
    return HostStatus::success();
  }

  HostStatus readAt(FileHandle file, std::uint64_t position, std::uint8_t* buffer,
                    std::size_t capacity, std::size_t& got) override {
    got = 0;
    // pread neither uses nor moves the handle's position, so it can be mixed with read.
    const ssize_t n = ::pread(descriptor(file), buffer, capacity, static_cast<off_t>(position));
    if (n < 0) return lastError();
    got = static_cast<std::size_t>(n);
    return HostStatus::success();
  }

  HostStatus write(FileHandle file, const std::uint8_t* bytes, std::size_t count,
                   std::size_t& put) override {
    put = 0;
    // Fewer bytes than asked still count as success: the caller has to go on from `put` to store
    // the rest.
    const ssize_t n = ::write(descriptor(file), bytes, count);
    if (n < 0) return lastError();
    put = static_cast<std::size_t>(n);
    return HostStatus::success();
  }

  HostStatus writeAt(FileHandle file, std::uint64_t position, const std::uint8_t* bytes,
                     std::size_t count, std::size_t& put) override {
    put = 0;
    // As with pwrite in general, the handle's position stays where it was, and `put` may be short
    // here too.
    const ssize_t n = ::pwrite(descriptor(file), bytes, count, static_cast<off_t>(position));
    if (n < 0) return lastError();
    put = static_cast<std::size_t>(n);
    return HostStatus::success();
  }

  HostStatus copyRange(FileHandle from, std::uint64_t fromPosition, FileHandle to,
                       std::uint64_t toPosition, std::uint64_t count,
                       std::uint64_t& copied) override {
    copied = 0;
#if FLBANNER_LINUX_CALLS
    // In the kernel where the file system can: no trip through this process's memory.
    auto in = static_cast<loff_t>(fromPosition);
    auto out = static_cast<loff_t>(toPosition);
    const ssize_t n = ::copy_file_range(descriptor(from), &in, descriptor(to), &out,
                                        static_cast<std::size_t>(count), 0);
    if (n >= 0) {
      // May be less than `count`, so the caller repeats the call with both positions moved on by
      // `copied`.
      copied = static_cast<std::uint64_t>(n);
      return HostStatus::success();
    }
    // No such call in the kernel, two file systems, or files it does not take: a copy through a
    // buffer can still work, so these are not failures. Others, such as a full disk, are reported
    // as they are.
    if (errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP) {
      return HostStatus::because(HostOutcome::unsupported, 0);
    }
    return lastError();
#else
    (void)from, (void)fromPosition, (void)to, (void)toPosition, (void)count;
    return HostStatus::because(HostOutcome::unsupported, 0);
#endif
  }

  HostStatus cut(FileHandle file, std::uint64_t size) override {
    // A size beyond the present end makes the file longer, the new part reading as zeros.
    if (::ftruncate(descriptor(file), static_cast<off_t>(size)) != 0) return lastError();
    return HostStatus::success();
  }

  HostStatus sync(FileHandle file) override {
    if (syncDescriptor(descriptor(file)) != 0) return lastError();
    return HostStatus::success();
  }

  HostStatus syncAll(const std::vector<FileHandle>& files, std::size_t& failed,
                     bool& namesSynced) override {
    namesSynced = false;
#if FLBANNER_LINUX_CALLS
    static const BatchSync asSet = batchSyncAsSet();
    static const bool syncfsTells = syncfsReportsErrors();
    BatchSync form = files.size() > 1 ? asSet : BatchSync::each;
    if (form == BatchSync::chosenEachTime || form == BatchSync::fileSystem) {
      FileSystems found;
      const bool described = fileSystemsOf(files, found);
      if (form == BatchSync::chosenEachTime) {
        form = described && syncfsTells && littleElseUnwritten(found.bytes) ? BatchSync::fileSystem
                                                                             : BatchSync::ranges;
      }
      // A failure is looked for again file by file, which names the file it is known for.
      if (form == BatchSync::fileSystem && described &&
          std::all_of(found.oneFileOfEach.begin(), found.oneFileOfEach.end(),
                      [](int fd) { return ::syncfs(fd) == 0; })) {
        failed = files.size();
        // A file system's flush puts its names on the disk as well as its data.
        namesSynced = true;
        return HostStatus::success();
      }
    }
    // Every file's writing is started before the first wait, so the disk takes them together.
    if (form == BatchSync::ranges) {
      for (const FileHandle file : files) {
        ::sync_file_range(descriptor(file), 0, 0, SYNC_FILE_RANGE_WRITE);
      }
    }
#endif
    return syncEach(*this, files, failed);
  }

  HostStatus syncFolder(const std::string& path) override {
    const int folder =
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return lastError();
    const int synced = ::fsync(folder);
    // Saved before the close; it is looked at only when the sync failed.
    const int error = errno;
    ::close(folder);
    if (synced != 0) return fromErrno(error);
    return HostStatus::success();
  }

  HostStatus roomForFile(const std::string& folder, std::uint64_t size) override {
    const char* path = folder.empty() ? "." : folder.c_str();
    // The real user is the effective one here (the program is never set-user-ID), and
    // access also says so of a read-only mount and an immutable folder.
    if (::access(path, W_OK | X_OK) != 0) return lastError();
    struct statvfs disk;
    if (::statvfs(path, &disk) != 0) return lastError();
    // f_bavail is counted in units of f_frsize; f_bsize stands in where a file system leaves that
    // at 0.
    const std::uint64_t block = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    // The file's blocks, those that map them, and a margin for whatever else is being written.
    const std::uint64_t needed = size + size / 64 + 64 * block + (1u << 20);
    // A new file needs a free inode as well as space. Both counts are those open to ordinary
    // users, without what is reserved for root.
    if (disk.f_favail == 0 || static_cast<std::uint64_t>(disk.f_bavail) * block < needed) {
      return HostStatus::failedWith(failure::kDiskWrite);
    }
    return HostStatus::success();
  }

  HostStatus describe(FileHandle file, EntryInfo& info) override {
    struct stat status;
    if (::fstat(descriptor(file), &status) != 0) return lastError();
    info = infoFrom(status);
    return HostStatus::success();
  }

  HostStatus describeEntry(const std::string& path, bool followLink, EntryInfo& info) override {
    struct stat status;
    // lstat stops at the link itself, so it also succeeds for a link that leads nowhere, where
    // stat fails.
    const int result = followLink ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
    if (result != 0) return lastError();
    info = infoFrom(status);
    return HostStatus::success();
  }

  HostStatus listFolder(const std::string& path, std::vector<FolderEntry>& entries) override {
    entries.clear();
    FolderHandle folder;
    if (const HostStatus opened = openFolder(path, folder); !opened.ok()) return opened;
    const HostStatus listed = listOpenFolder(folderDescriptor(folder), entries);
    static_cast<void>(closeFolder(folder));
    return listed;
  }

  HostStatus remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return lastError();
    return HostStatus::success();
  }

  HostStatus rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
    return HostStatus::success();
  }

  HostStatus lock(FileHandle file) override {
    // The lock belongs to this opening of the file: a second open of it, even in this process,
    // finds it busy. LOCK_NB turns waiting into EWOULDBLOCK.
    if (::flock(descriptor(file), LOCK_EX | LOCK_NB) == 0) return HostStatus::success();
    if (errno == EWOULDBLOCK) return HostStatus::because(HostOutcome::busy, 0);
    return lastError();
  }

  // A write lease: another process's open of the file (for reading too) waits until it is
  // closed, or at most the kernel's lease-break time (/proc/sys/fs/lease-break-time), after
  // which the kernel breaks the lease and lets the opener in (holdKept tells). The kernel
  // grants it to the file's owner or a process with CAP_LEASE, where no other handle is open.
  // Asked for again while another program's handle that may write is there
  // (heldOnceOthersLetGo); handles that only read leave no lease to be had, and are no reason
  // to wait.
  HostStatus holdOthersOff(FileHandle file) override {
#if FLBANNER_LINUX_CALLS
    const int fd = descriptor(file);
    // Counted before the lease is had: a break that begins at once is one after it.
    const std::sig_atomic_t breaksBefore = gLeaseBreaksBegun;
    const HostStatus held = heldOnceOthersLetGo([&]() -> std::optional<HostStatus> {
      while (::fcntl(fd, F_SETLEASE, F_WRLCK) != 0) {
        switch (errno) {
          case EINTR:
            continue;
          case EAGAIN:
            if (othersOnlyRead(fd)) return HostStatus::because(HostOutcome::unsupported, 0);
            return std::nullopt;
          case EACCES:
          case EPERM:
          case EINVAL:
          case ENOLCK:
            return HostStatus::because(HostOutcome::unsupported, 0);
          default:
            return lastError();
        }
      }
      return HostStatus::success();
    });
    if (held.ok()) leased_[fd] = breaksBefore;
    return held;
#else
    static_cast<void>(file);
    return HostStatus::because(HostOutcome::unsupported, 0);
#endif
  }

  // A lease no break began on since it was had (no SIGIO came: one that began before this
  // process's last call returned was delivered then) has let no one in. Otherwise the lease as
  // the kernel has it now: a write lease, or one being broken for a reader (or broken to a read
  // lease), has let no writer in; one being broken for a writer still holds the writer off for
  // as long as it is there to be let go of (and then lets it in, the text being whole); one the
  // kernel removed at the end of the lease-break time has let it in. (No test here can make
  // F_GETLEASE, or F_SETLEASE's let-go, fail on a file this process has open: those are the
  // host's own errors, passed on.)
  HostStatus holdKept(FileHandle file) override {
#if FLBANNER_LINUX_CALLS
    const int fd = descriptor(file);
    const auto found = leased_.find(fd);
    if (found == leased_.end()) return HostStatus::because(HostOutcome::unsupported, 0);
    if (found->second == gLeaseBreaksBegun) return HostStatus::success();
    const int lease = ::fcntl(fd, F_GETLEASE);
    if (lease < 0) return lastError();
    if (lease == F_WRLCK || lease == F_RDLCK) return HostStatus::success();
    leased_.erase(fd);
    if (::fcntl(fd, F_SETLEASE, F_UNLCK) == 0) return HostStatus::success();
    if (errno == EAGAIN) return HostStatus::because(HostOutcome::busy, 0);
    return lastError();
#else
    static_cast<void>(file);
    return HostStatus::because(HostOutcome::unsupported, 0);
#endif
  }

  Clock clock() override {
    Clock now;
    timespec precise{};
    if (::clock_gettime(CLOCK_REALTIME, &precise) == 0) {
      now.nowNs = static_cast<std::int64_t>(precise.tv_sec) * 1000000000 + precise.tv_nsec;
    }
    // Times of changes come from the coarse clock, which lags by up to its resolution (one
    // kernel tick); never taken as less than 10 ms.
    now.tickNs = 10000000;
#ifdef CLOCK_REALTIME_COARSE
    timespec coarse{};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &coarse) == 0) {
      now.tickNs = std::max<std::int64_t>(
          now.tickNs, static_cast<std::int64_t>(coarse.tv_sec) * 1000000000 + coarse.tv_nsec);
    }
#endif
    return now;
  }

  // The effective user, which is the one that the system checks file permissions against.
  std::uint32_t currentUser() override { return static_cast<std::uint32_t>(::geteuid()); }

  std::string userName(std::uint32_t user) override {
    std::array<char, 4096> buffer;
    struct passwd entry;
    struct passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(user), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_name == nullptr) {
      return {};
    }
    return found->pw_name;
  }

  std::string currentFolder() override {
    char here[4096];
    // getcwd fails when the path and its terminating zero do not fit; "." still leads to the same
    // folder.
    return ::getcwd(here, sizeof here) != nullptr ? here : ".";
  }

  std::string canonicalPath(const std::string& path) override {
    // Given no buffer, realpath allocates one of the right size, which has to go back through
    // free. It gives null if a part of the path is missing.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string out = resolved;
    std::free(resolved);
    return out;
  }

 private:
#if FLBANNER_LINUX_CALLS
  // Whether every other open of the file only reads it, as the kernel tells: a read lease is
  // granted only while nothing has the file open for writing. This process's own handle, which
  // may write, would count: it is put aside for the question, the file opened anew from a
  // read-only open of it (not by its name), and put back at the same descriptor and position.
  // False where the question cannot be put (a reopen through the process's own link, or a
  // dup3, that fails: host errors no test here can make).
  static bool othersOnlyRead(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    const off_t position = ::lseek(fd, 0, SEEK_CUR);
    if (flags < 0 || position < 0) return false;
    const auto grantedAndLetGo = [](int reader) {
      int granted;
      while ((granted = ::fcntl(reader, F_SETLEASE, F_RDLCK)) != 0 && errno == EINTR) {
      }
      if (granted != 0) return false;
      while (::fcntl(reader, F_SETLEASE, F_UNLCK) != 0 && errno == EINTR) {
      }
      return true;
    };
    if ((flags & O_ACCMODE) == O_RDONLY) return grantedAndLetGo(fd);
    const int reader = ::open(ownFile(fd).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) return false;
    ::close(fd);
    const bool onlyReaders = grantedAndLetGo(reader);
    // Most often the new open takes the descriptor just let go of. Should the file no longer
    // open for writing, the handle stays on it, reading only: every write through it then fails.
    const int writer = ::open(ownFile(reader).c_str(), (flags & O_ACCMODE) | O_CLOEXEC);
    bool back = writer == fd;
    if (!back) {
      back = ::dup3(writer >= 0 ? writer : reader, fd, O_CLOEXEC) == fd;
      if (writer >= 0) ::close(writer);
    }
    ::close(reader);
    return back && writer >= 0 && ::lseek(fd, position, SEEK_SET) == position && onlyReaders;
  }

  // The file this process has open at the descriptor, by the kernel's own link to it.
  static std::string ownFile(int fd) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return path;
  }

  // The descriptors holding a lease this process took (holdOthersOff), with the count of lease
  // breaks begun before it.
  std::map<int, std::sig_atomic_t> leased_;
  // The blocks of entries listFolder reads, kept for the next listing.
  alignas(dirent64) std::array<char, 32 * 1024> listing_;
  // The folder descriptors listed since they were opened (closeFolder forgets them).
  std::unordered_set<int> listedFolders_;
#endif
};

}  // namespace

Host& nativeHost() {
  // Made at the first call and kept until the process ends, so references to it stay good.
  static PosixHost native;
  return native;
}

void prepareNativeHost() {
  ::signal(SIGXFSZ, SIG_IGN);
  // Another opener breaking a held lease (holdOthersOff) is signalled with SIGIO, which would
  // end the process: it is counted (holdKept), and the calls it comes in go on.
#ifdef SIGIO
  struct sigaction counted {};
  counted.sa_handler = countLeaseBreak;
  sigemptyset(&counted.sa_mask);
  counted.sa_flags = SA_RESTART;
  ::sigaction(SIGIO, &counted, nullptr);
#endif
}

}  // namespace flbanner::platform
