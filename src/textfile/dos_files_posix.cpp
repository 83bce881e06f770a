#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "textfile/dos_files.h"
#include "textfile/io_failure.h"

namespace flbanner::dos {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  }
  return true;
}

std::string joinPath(const std::string& folder, std::string_view entry) {
  if (folder.empty()) return std::string(entry);
  if (folder.back() == '/') return folder + std::string(entry);
  return folder + "/" + std::string(entry);
}

struct Resolution {
  int failure = 0;
  std::string hostPath;
  bool exists = false;  // the last component names an existing entry
};

// The entry of `folder` that DOS would take for `name`: the exact spelling, else the first of
// the case-insensitive matches in byte order.
std::optional<std::string> findEntry(const std::string& folder, std::string_view name, int& error) {
  error = 0;
  const std::string exact = joinPath(folder, name);
  struct stat info;
  if (::lstat(exact.c_str(), &info) == 0) return std::string(name);
  if (errno != ENOENT) {
    error = errno;
    return std::nullopt;
  }
  if (name == "." || name == "..") return std::nullopt;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    error = errno;
    return std::nullopt;
  }
  std::optional<std::string> best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate = entry->d_name;
    if (equalIgnoringCase(candidate, name) && (!best || candidate < *best)) {
      best = std::string(candidate);
    }
  }
  ::closedir(dir);
  return best;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

Resolution resolve(std::string_view dosName) {
  Resolution out;
  std::string folder;
  std::string_view rest = dosName;
  std::optional<char> drive;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = asciiUpper(rest[0]);
    rest.remove_prefix(2);
  } else if (!rest.empty() && isSeparator(rest.front())) {
    drive = 'C';
  }
  if (drive) {
    const std::string variable = std::string("FLBANNER_DRIVE_") + *drive;
    const char* root = std::getenv(variable.c_str());
    if (*drive < 'A' || *drive > 'Z' || root == nullptr || *root == '\0') {
      out.failure = failure::kPathNotFound;
      out.hostPath = variable + " is not set";
      return out;
    }
    folder = root;
    if (!isDirectory(folder)) {
      out.failure = failure::kPathNotFound;
      out.hostPath = folder;
      return out;
    }
  } else {
    // Relative to the current folder, spelt out in full so that messages say where.
    char here[4096];
    if (::getcwd(here, sizeof here) != nullptr) folder = here;
  }

  // "." and ".." are taken as DOS takes them, by name: ".." at a drive's root stays there, so no
  // name leaves the drive's folder, as none leaves a drive mounted in an emulator.
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !drive) {
      parts.push_back(part);
    }
  }
  const bool endsWithSeparator = !dosName.empty() && isSeparator(dosName.back());
  if (parts.empty() || endsWithSeparator) {
    out.failure =
        parts.empty() && !endsWithSeparator ? failure::kFileNotFound : failure::kPathNotFound;
    out.hostPath = folder;
    return out;
  }

  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    int error = 0;
    const std::optional<std::string> entry = findEntry(folder, parts[i], error);
    if (!entry) {
      if (last && error == 0) {
        // The folder exists: a new file would be created here, under the upper-case spelling.
        std::string upper(parts[i]);
        for (char& c : upper) c = asciiUpper(c);
        out.failure = failure::kFileNotFound;
        out.hostPath = joinPath(folder, upper);
        return out;
      }
      out.hostPath = folder;
      for (std::size_t j = i; j < parts.size(); ++j)
        out.hostPath = joinPath(out.hostPath, parts[j]);
      out.failure = error != 0 ? failureFromErrno(error) : failure::kPathNotFound;
      if (out.failure == failure::kFileNotFound) out.failure = failure::kPathNotFound;
      return out;
    }
    folder = joinPath(folder, *entry);
    if (!last && !isDirectory(folder)) {
      out.failure = failure::kPathNotFound;
      out.hostPath = folder;
      return out;
    }
  }
  out.hostPath = folder;
  out.exists = true;
  return out;
}

// A directory, or a file whose owner write bit is off, may not be written or erased.
int writeRefusal(const std::string& hostPath) {
  struct stat info;
  if (::stat(hostPath.c_str(), &info) != 0) return failureFromErrno(errno);
  if (S_ISDIR(info.st_mode) || (info.st_mode & S_IWUSR) == 0) return failure::kAccessDenied;
  return 0;
}

}  // namespace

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

OpenOutcome locate(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  return {where.failure, kNoHandle, where.hostPath};
}

OpenOutcome openExisting(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  OpenOutcome out{where.failure, kNoHandle, where.hostPath};
  if (out.failure != 0) return out;
  const int fd = ::open(where.hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.failure = failureFromErrno(errno);
    return out;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    out.failure = failure::kAccessDenied;
    return out;
  }
  out.handle = fd;
  return out;
}

OpenOutcome createOrTruncate(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  OpenOutcome out{0, kNoHandle, where.hostPath};
  int flags = O_WRONLY | O_TRUNC | O_CLOEXEC;
  if (where.exists) {
    out.failure = writeRefusal(where.hostPath);
    if (out.failure != 0) return out;
  } else if (where.failure == failure::kFileNotFound) {
    flags |= O_CREAT;
  } else {
    out.failure = where.failure;
    return out;
  }
  const int fd = ::open(where.hostPath.c_str(), flags, 0666);
  if (fd < 0) {
    out.failure = failureFromErrno(errno);
    return out;
  }
  out.handle = fd;
  return out;
}

OpenOutcome erase(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  OpenOutcome out{where.failure, kNoHandle, where.hostPath};
  if (out.failure != 0) return out;
  out.failure = writeRefusal(where.hostPath);
  if (out.failure == 0 && ::unlink(where.hostPath.c_str()) != 0) {
    out.failure = failureFromErrno(errno);
  }
  return out;
}

int readSome(int handle, std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::read(handle, buffer, capacity);
    if (n >= 0) {
      got = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) return failureFromErrno(errno);
  }
}

namespace {

// Hands every byte to `write` (one system call, given the bytes and how many are already out),
// going on after a partial store; a store of nothing, or a refusal, is the failure.
template <typename Write>
int writeEvery(const std::uint8_t* bytes, std::size_t count, Write write) {
  std::uint64_t done = 0;
  while (count > 0) {
    const ssize_t n = write(bytes, count, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failureFromErrno(errno);
    }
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

int seekTo(int handle, std::uint64_t position) {
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return failureFromErrno(errno);
  return 0;
}

int closeHandle(int handle) {
  if (::close(handle) != 0 && errno != EINTR) return failureFromErrno(errno);
  return 0;
}

void prepareFileServices() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace flbanner::dos
