/*
 * Carries out DOS file requests with host system calls. A DOS name goes through resolve to a host
 * path, an open function checks and opens that path, and the byte functions then work on the
 * descriptor handed back, which the caller holds until closeHandle. Errors come back as DOS
 * failure codes. Creating and erasing are reported through noteCreated and noteErased, so that the
 * folder listings resolve keeps stay in step with the disk. prepareFileServices comes first,
 * because it installs the drive table that resolve reads.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "textfile/dos_files.h"
#include "textfile/dos_names_posix.h"
#include "textfile/io_failure.h"

namespace flbanner::dos {
namespace {

// open(2), going on after a signal unless the signal was a break the program acts on.
int openHost(const char* path, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::open(path, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
    fileWaitInterrupted();
  }
}

// An open's outcome so far: where the name led, and its failure if it led nowhere.
OpenOutcome outcomeOf(const Resolution& where) {
  OpenOutcome out;
  out.failure = where.failure;
  out.hostPath = where.hostPath;
  return out;
}

// Moves the caller's outcome into the result, so it belongs in a return statement: `out` must not
// be read afterwards.
OpenOutcome withHandle(OpenOutcome& out, int fd, bool writable) {
  out.handle = fd;
  out.writable = writable;
  return std::move(out);
}

// A directory, or a file whose owner write bit is off, may not be written or erased.
int writeRefusal(const struct stat& info) {
  // The mode bit is tested directly instead of relying on the host to refuse, because the host
  // lets root write a file whose write bit is off.
  if (S_ISDIR(info.st_mode) || (info.st_mode & S_IWUSR) == 0) return failure::kAccessDenied;
  return 0;
}

// stat follows links, so for a symbolic link the target's kind and write bit decide.
int writeRefusal(const std::string& hostPath) {
  struct stat info;
  if (::stat(hostPath.c_str(), &info) != 0) return failureFromErrno(errno);
  return writeRefusal(info);
}

FileIdentity identityFrom(const struct stat& info) {
  FileIdentity out;
  out.device = static_cast<std::uint64_t>(info.st_dev);
  out.inode = static_cast<std::uint64_t>(info.st_ino);
  out.size = static_cast<std::uint64_t>(info.st_size);
  out.regular = S_ISREG(info.st_mode);
  out.readOnly = (info.st_mode & S_IWUSR) == 0;
  return out;
}

// Expects the result of lstat; stat would describe a link's target and the first case could not
// match.
const char* kindOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "symbolic link";
  if (S_ISFIFO(info.st_mode)) return "FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "device";
  if (S_ISSOCK(info.st_mode)) return "socket";
  return "hard link";
}

}  // namespace

// Takes errno right after the failed call. A number without a case of its own, EEXIST for one,
// becomes the general failure, so a caller that needs a closer answer must test for it first, as
// createScratch does.
int failureFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case ENOENT:
      return failure::kFileNotFound;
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
    case ENOSPC:
    case EDQUOT:
    // Writing past the file-size limit ends up here, because prepareFileServices ignores the
    // signal that would otherwise end the process.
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

OpenOutcome locate(std::string_view dosName) { return outcomeOf(resolve(dosName)); }

OpenOutcome openExisting(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  OpenOutcome out = outcomeOf(where);
  if (out.failure != 0) return out;
  const int fd = openHost(where.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.failure = failureFromErrno(errno);
    return out;
  }
  struct stat info;
  // The host opens a directory for reading without complaint, so it has to be refused after the
  // open.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    out.failure = failure::kAccessDenied;
    return out;
  }
  return withHandle(out, fd, false);
}

namespace {

// `emptying` is O_TRUNC or 0 and goes straight into the open flags; it is the one difference
// between createOrTruncate and createOrOpen.
OpenOutcome createOrOpenFor(std::string_view dosName, int emptying) {
  const Resolution where = resolve(dosName);
  OpenOutcome out = outcomeOf(where);
  // For a new file resolve reports file not found, yet gives the path where it would be created.
  // That is no failure here, so the code is cleared and set again below for the cases that are.
  out.failure = 0;
  int flags = O_WRONLY | emptying | O_CLOEXEC;
  if (where.exists) {
    // This must come before the open, since O_TRUNC empties the file as part of opening it.
    out.failure = writeRefusal(where.hostPath);
    if (out.failure != 0) return out;
  } else if (where.failure == failure::kFileNotFound) {
    flags |= O_CREAT;
  } else {
    out.failure = where.failure;
    return out;
  }
  const int fd = openHost(where.hostPath.c_str(), flags, 0666);
  if (fd < 0) {
    out.failure = failureFromErrno(errno);
    return out;
  }
  if ((flags & O_CREAT) != 0) {
    // Adds the file to the cached listing and marks it as this program's own, which later lets
    // erase skip the read-only check.
    noteCreated(where.hostPath);
    out.created = true;
  }
  return withHandle(out, fd, true);
}

}  // namespace

OpenOutcome createOrTruncate(std::string_view dosName) { return createOrOpenFor(dosName, O_TRUNC); }

OpenOutcome createOrOpen(std::string_view dosName) { return createOrOpenFor(dosName, 0); }

OpenOutcome openForRewrite(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  OpenOutcome out = outcomeOf(where);
  if (out.failure != 0) return out;
  // A regular file is opened for writing too, so that the copy back needs no second open; a
  // file the host will not let this program write, and anything that is not listed as a regular
  // file (a FIFO, a device), is opened for reading alone, as before.
  int fd = where.type == DT_REG ? openHost(where.hostPath.c_str(), O_RDWR | O_CLOEXEC) : -1;
  // Tells the caller whether the copy back can use this handle. A file the user may read but not
  // write fails the first open, passes the second and comes back with writable false.
  const bool writable = fd >= 0;
  if (fd < 0) fd = openHost(where.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.failure = failureFromErrno(errno);
    return out;
  }
  return withHandle(out, fd, writable);
}

// Gives an empty file open for reading and writing, in one of two ways: a plain file with a single
// name is emptied in place, while another kind of entry is unlinked and a new file created under
// its name. `mustNotBe` may be null; otherwise it identifies a file that must not be emptied.
OpenOutcome createScratch(std::string_view dosName, const FileIdentity* mustNotBe) {
  const Resolution where = resolve(dosName);
  OpenOutcome out = outcomeOf(where);
  out.failure = 0;
  if (!where.exists && where.failure != failure::kFileNotFound) {
    out.failure = where.failure;
    return out;
  }
  const char* path = where.hostPath.c_str();
  // O_NOFOLLOW makes the open fail with ELOOP when the last component is a symbolic link, and
  // O_NONBLOCK keeps it from waiting on a FIFO or device.
  constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (where.exists) {
    if (where.type == DT_DIR) {
      out.failure = failure::kAccessDenied;
      return out;
    }
    if (where.type == DT_REG) {
      // Opened without emptying, never through a link, and emptied only once the open file is
      // known to be a plain file of its own: nothing swapped in meanwhile is ever emptied.
      const int fd = openHost(path, kOpenFlags);
      // ELOOP means that a link now stands where the listing had a regular file; it is left to the
      // replacement below.
      if (fd < 0 && errno != ELOOP) {
        out.failure = failureFromErrno(errno);
        return out;
      }
      if (fd >= 0) {
        struct stat opened;
        if (::fstat(fd, &opened) != 0) {
          out.failure = failureFromErrno(errno);
        } else if (S_ISREG(opened.st_mode) && writeRefusal(opened) != 0) {
          out.failure = failure::kAccessDenied;
        } else if (S_ISREG(opened.st_mode) && opened.st_nlink == 1) {
          if (mustNotBe != nullptr && mustNotBe->sameFileAs(identityFrom(opened))) {
            out.failure = failure::kAccessDenied;
            out.notice = "it is the list itself";
          } else if (::ftruncate(fd, 0) != 0) {
            out.failure = failureFromErrno(errno);
          } else {
            return withHandle(out, fd, true);
          }
        }
        ::close(fd);
        // With no failure set, the open file was not regular or had several names, so control goes
        // on to replace the entry.
        if (out.failure != 0) return out;
      }
    }
    // Anything else goes, the entry only: a link's target, the other names of a file, a
    // device stay as they are.
    struct stat entry;
    // lstat looks at the entry itself, which is also what unlink removes.
    if (::lstat(path, &entry) != 0) {
      out.failure = failureFromErrno(errno);
      return out;
    }
    // The write bit counts for regular files alone; a link, FIFO or device is replaced whatever
    // its mode says.
    if (S_ISDIR(entry.st_mode) || (S_ISREG(entry.st_mode) && writeRefusal(entry) != 0)) {
      out.failure = failure::kAccessDenied;
      return out;
    }
    if (::unlink(path) != 0) {
      out.failure = failureFromErrno(errno);
      return out;
    }
    noteErased(where.hostPath);
    out.notice = std::string("replaced the ") + kindOf(entry) + " at " + where.hostPath +
                 " by a fresh work file";
  }
  // The name was absent or has just been unlinked. O_EXCL makes the open fail if something has
  // appeared there since, a link included, and that EEXIST is reported as access denied.
  const int fd = openHost(path, kOpenFlags | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    out.failure = errno == EEXIST ? failure::kAccessDenied : failureFromErrno(errno);
    return out;
  }
  noteCreated(where.hostPath);
  return withHandle(out, fd, true);
}

// Opens without emptying, so the old contents are still whole when the checks fail. They run on
// the open descriptor, not the path, so what was checked is what gets written.
OpenOutcome openToReplace(std::string_view dosName, const FileIdentity& expected) {
  const Resolution where = resolve(dosName);
  OpenOutcome out = outcomeOf(where);
  if (out.failure != 0) return out;
  // Without O_NONBLOCK, opening a FIFO that has no reader would wait; with it the open fails with
  // ENXIO, which becomes drive not ready.
  const int fd = openHost(where.hostPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    out.failure = failureFromErrno(errno);
    return out;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    out.failure = failureFromErrno(errno);
  } else if (!S_ISREG(info.st_mode) || !expected.sameFileAs(identityFrom(info))) {
    out.failure = failure::kAccessDenied;
    out.notice = "it is no longer the file that was read";
  } else {
    out.failure = writeRefusal(info);
  }
  if (out.failure != 0) {
    ::close(fd);
    return out;
  }
  return withHandle(out, fd, true);
}

// The host decides an unlink by the folder's permissions, not the file's, so the read-only rule
// has to be applied here before the call.
OpenOutcome erase(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  OpenOutcome out = outcomeOf(where);
  if (out.failure != 0) return out;
  // A file this program has just created carries no read-only attribute.
  if (!where.ownFile) out.failure = writeRefusal(where.hostPath);
  if (out.failure == 0 && ::unlink(where.hostPath.c_str()) != 0) {
    out.failure = failureFromErrno(errno);
  }
  if (out.failure == 0) noteErased(where.hostPath);
  return out;
}

// Makes one successful read, which may give fewer bytes than `capacity`. A return of 0 with `got`
// at 0 is the end of the file when `capacity` is not 0.
int readSome(int handle, std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::read(handle, buffer, capacity);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return failureFromErrno(errno);
    fileWaitInterrupted();
  }
}

namespace {

// Hands every byte to `write` (one system call, given the bytes and how many are already out),
// going on after a partial store; a store of nothing, or a refusal, is the failure.
template <typename Write>
int writeEvery(const std::uint8_t* bytes, std::size_t count, Write write) {
  // Bytes already stored. If the first call takes 4 of 10, the next gets the remaining 6 with done
  // at 4, which writeAt adds to its position because pwrite does not advance one.
  std::uint64_t done = 0;
  while (count > 0) {
    const ssize_t n = write(bytes, count, done);
    if (n < 0) {
      if (errno != EINTR) return failureFromErrno(errno);
      fileWaitInterrupted();
      continue;
    }
    // Without this, a call that keeps storing nothing would loop forever.
    if (n == 0) return failure::kDiskWrite;
    bytes += n;
    done += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int writeAll(int handle, const std::uint8_t* bytes, std::size_t count) {
  return writeEvery(bytes, count, [handle](const std::uint8_t* b, std::size_t c, std::uint64_t) {
    return ::write(handle, b, c);
  });
}

int writeAt(int handle, std::uint64_t position, const std::uint8_t* bytes, std::size_t count) {
  return writeEvery(bytes, count,
                    [handle, position](const std::uint8_t* b, std::size_t c, std::uint64_t done) {
                      return ::pwrite(handle, b, c, static_cast<off_t>(position + done));
                    });
}

// Leaves the handle's position where it was; a size beyond the present end lengthens the file with
// zero bytes.
int cutAt(int handle, std::uint64_t size) {
  if (::ftruncate(handle, static_cast<off_t>(size)) != 0) return failureFromErrno(errno);
  return 0;
}

// A single pread that leaves the handle's position alone. After a signal it just tries again,
// without the fileWaitInterrupted call that readSome makes.
int readAt(int handle, std::uint64_t position, std::uint8_t* buffer, std::size_t capacity,
           std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::pread(handle, buffer, capacity, static_cast<off_t>(position));
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return failureFromErrno(errno);
  }
}

// Copies the first `size` bytes to the same offsets in `to`. Both offsets are kept here, so
// neither handle's position moves, and a longer destination keeps its tail until it is cut.
int copyData(int from, int to, std::uint64_t size) {
  loff_t in = 0;
  loff_t out = 0;
  // In the kernel where the file system can (no trip through this process's memory), else
  // through a buffer.
  while (static_cast<std::uint64_t>(out) < size) {
    const ssize_t n = ::copy_file_range(
        from, &in, to, &out, static_cast<std::size_t>(size - static_cast<std::uint64_t>(out)), 0);
    if (n > 0) continue;
    if (n == 0) return failure::kGeneralFailure;  // the source ended early
    if (errno == EINTR) continue;
    // These errors mean that the kernel cannot copy between these two files, so the buffer takes
    // over from the offsets reached so far; others are real failures.
    if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP) {
      return failureFromErrno(errno);
    }
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (static_cast<std::uint64_t>(out) < size) {
      std::size_t got = 0;
      // For 100000 bytes the buffer is filled with 65536 and then at most 34464, so nothing past
      // `size` is copied.
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(buffer.size(), size - static_cast<std::uint64_t>(out)));
      if (const int code = readAt(from, static_cast<std::uint64_t>(in), buffer.data(), want, got);
          code != 0)
        return code;
      if (got == 0) return failure::kGeneralFailure;
      if (const int code = writeAt(to, static_cast<std::uint64_t>(out), buffer.data(), got);
          code != 0)
        return code;
      in += static_cast<loff_t>(got);
      // writeAt has stored all of `got` or failed, so both offsets can advance by the full amount.
      out += static_cast<loff_t>(got);
    }
  }
  return 0;
}

// fdatasync waits for the contents and the metadata needed to read them back, such as a changed
// size, but not for timestamps.
int syncData(int handle) {
  while (::fdatasync(handle) != 0) {
    if (errno != EINTR) return failureFromErrno(errno);
  }
  return 0;
}

// `identity` is a snapshot of the open file and is left untouched on failure.
int identify(int handle, FileIdentity& identity) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return failureFromErrno(errno);
  identity = identityFrom(info);
  return 0;
}

int closeHandle(int handle) {
  // Linux has released the descriptor even when close reports EINTR. Closing again could hit a
  // file that has since been given the same number, so it counts as closed.
  if (::close(handle) != 0 && errno != EINTR) return failureFromErrno(errno);
  return 0;
}

void prepareFileServices() {
  ::signal(SIGXFSZ, SIG_IGN);
  // Until a table is installed, resolve knows no drives and drops its cached listings at each
  // name.
  useDriveTable(DriveTable::fromEnvironment());
}

}  // namespace flbanner::dos
