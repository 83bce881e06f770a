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

std::vector<std::string> splitHostPath(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

std::string canonical(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// The DOS current directory: where the current folder stands in the drive table.
struct CurrentDirectory {
  int drive = -1;                  // the current drive's index, or -1: the folder is a root
  std::string root;                // the current drive's host folder, or the current folder
  std::vector<std::string> parts;  // host names from that root down to the current folder
};

struct InstalledTable {
  DriveTable drives;
  CurrentDirectory current;
};

CurrentDirectory placeCurrentFolder(const DriveTable& drives) {
  CurrentDirectory out;
  char here[4096];
  const std::string folder = ::getcwd(here, sizeof here) != nullptr ? here : ".";
  out.root = folder;
  std::size_t deepest = 0;
  for (int letter = 0; letter < 26; ++letter) {
    if (drives.roots[letter].empty()) continue;
    const std::string root = canonical(drives.roots[letter]);
    if (root.empty()) continue;
    const bool inside = folder == root || (folder.size() > root.size() &&
                                           folder.compare(0, root.size(), root) == 0 &&
                                           (root.back() == '/' || folder[root.size()] == '/'));
    if (!inside || (out.drive >= 0 && root.size() <= deepest)) continue;
    deepest = root.size();
    out.drive = letter;
    out.root = drives.roots[letter];
    out.parts = splitHostPath(std::string_view(folder).substr(root.size()));
  }
  return out;
}

std::optional<InstalledTable>& installedTable() {
  static std::optional<InstalledTable> table;
  return table;
}

const InstalledTable& tableInUse() {
  if (installedTable()) return *installedTable();
  static InstalledTable fresh;
  fresh.drives = DriveTable::fromEnvironment();
  fresh.current = placeCurrentFolder(fresh.drives);
  return fresh;
}

// One component still to be looked up, or (`known`) a host name taken from the current folder.
struct Component {
  std::string name;
  bool known = false;
};

// Where a name starts: the host folder of its drive's root and the components below it.
struct Start {
  int failure = 0;
  std::string root;
  std::vector<Component> components;
  std::string_view rest;  // the name after its drive
  std::string message;    // where the failure stands
};

Start startOf(std::string_view dosName, const InstalledTable& table) {
  Start out;
  out.rest = dosName;
  const CurrentDirectory& current = table.current;
  int drive = current.drive;
  bool fromCurrent = true;
  if (dosName.size() >= 2 && dosName[1] == ':') {
    const char letter = asciiUpper(dosName[0]);
    drive = letter >= 'A' && letter <= 'Z' ? letter - 'A' : 26;
    out.rest.remove_prefix(2);
    fromCurrent = drive == current.drive;
    if (drive == 26) {
      out.failure = failure::kPathNotFound;
      out.message = std::string("no drive ") + dosName[0] + ":";
      return out;
    }
  } else if (!dosName.empty() && isSeparator(dosName.front()) && current.drive < 0) {
    drive = 'C' - 'A';
  }
  if (!out.rest.empty() && isSeparator(out.rest.front())) fromCurrent = false;

  if (drive >= 0 && drive != current.drive) {
    out.root = table.drives.roots[drive];
    if (out.root.empty()) {
      out.failure = failure::kPathNotFound;
      out.message = std::string("FLBANNER_DRIVE_") + static_cast<char>('A' + drive) + " is not set";
      return out;
    }
  } else {
    out.root = current.root;
    if (fromCurrent) {
      for (const std::string& part : current.parts) out.components.push_back({part, true});
    }
  }
  if (!isDirectory(out.root)) {
    out.failure = failure::kPathNotFound;
    out.message = out.root;
  }
  return out;
}

// "." and ".." are taken as DOS takes them, by name: ".." at a drive's root stays there, so no
// name leaves the drive's folder, as none leaves a drive mounted in an emulator.
void appendComponents(std::vector<Component>& components, std::string_view rest) {
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back({std::string(part), false});
  }
}

// Looks each component up below `folder` in turn.
Resolution walk(std::string folder, const std::vector<Component>& components) {
  Resolution out;
  for (std::size_t i = 0; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    if (components[i].known) {
      folder = joinPath(folder, components[i].name);
      continue;
    }
    int error = 0;
    const std::optional<std::string> entry = findEntry(folder, components[i].name, error);
    if (!entry) {
      if (last && error == 0) {
        // The folder exists: a new file would be created here, under the upper-case spelling.
        std::string upper = components[i].name;
        for (char& c : upper) c = asciiUpper(c);
        out.failure = failure::kFileNotFound;
        out.hostPath = joinPath(folder, upper);
        return out;
      }
      out.hostPath = folder;
      for (std::size_t j = i; j < components.size(); ++j) {
        out.hostPath = joinPath(out.hostPath, components[j].name);
      }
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

Resolution resolve(std::string_view dosName) {
  dosName = dosName.substr(0, dosName.find('\0'));
  const InstalledTable& table = tableInUse();
  Start start = startOf(dosName, table);
  if (start.failure != 0) return {start.failure, start.message, false};
  appendComponents(start.components, start.rest);
  const bool endsWithSeparator = !dosName.empty() && isSeparator(dosName.back());
  if (start.components.empty() || endsWithSeparator) {
    Resolution out;
    out.failure = start.components.empty() && !endsWithSeparator ? failure::kFileNotFound
                                                                 : failure::kPathNotFound;
    out.hostPath = start.root;
    for (const Component& c : start.components) out.hostPath = joinPath(out.hostPath, c.name);
    return out;
  }
  return walk(start.root, start.components);
}

// A directory, or a file whose owner write bit is off, may not be written or erased.
int writeRefusal(const struct stat& info) {
  if (S_ISDIR(info.st_mode) || (info.st_mode & S_IWUSR) == 0) return failure::kAccessDenied;
  return 0;
}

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
  out.links = static_cast<std::uint64_t>(info.st_nlink);
  out.regular = S_ISREG(info.st_mode);
  return out;
}

const char* kindOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "symbolic link";
  if (S_ISFIFO(info.st_mode)) return "FIFO";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "device";
  if (S_ISSOCK(info.st_mode)) return "socket";
  return "hard link";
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
  return {where.failure, kNoHandle, where.hostPath, {}};
}

OpenOutcome openExisting(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  OpenOutcome out{where.failure, kNoHandle, where.hostPath, {}};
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
  OpenOutcome out{0, kNoHandle, where.hostPath, {}};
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

OpenOutcome createScratch(std::string_view dosName, const FileIdentity* mustNotBe) {
  const Resolution where = resolve(dosName);
  OpenOutcome out{0, kNoHandle, where.hostPath, {}};
  if (!where.exists && where.failure != failure::kFileNotFound) {
    out.failure = where.failure;
    return out;
  }
  const char* path = where.hostPath.c_str();
  constexpr int kOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (where.exists) {
    struct stat entry;
    if (::lstat(path, &entry) != 0) {
      out.failure = failureFromErrno(errno);
      return out;
    }
    const bool plainFile = S_ISREG(entry.st_mode) && entry.st_nlink == 1;
    if (S_ISDIR(entry.st_mode) || (S_ISREG(entry.st_mode) && writeRefusal(entry) != 0)) {
      out.failure = failure::kAccessDenied;
      return out;
    }
    if (plainFile && mustNotBe != nullptr && mustNotBe->sameFileAs(identityFrom(entry))) {
      out.failure = failure::kAccessDenied;
      out.notice = "it is the list itself";
      return out;
    }
    if (plainFile) {
      // Opened without emptying, and emptied only once the open file is known to be the plain
      // file that was looked at: nothing swapped in meanwhile is ever emptied.
      const int fd = ::open(path, kOpenFlags);
      if (fd < 0) {
        out.failure = failureFromErrno(errno);
        return out;
      }
      struct stat opened;
      if (::fstat(fd, &opened) != 0 || opened.st_dev != entry.st_dev ||
          opened.st_ino != entry.st_ino || opened.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        out.failure = failure::kAccessDenied;
        return out;
      }
      out.handle = fd;
      return out;
    }
    // Only the entry goes: a link's target, the other names of a file, a device stay as they are.
    if (::unlink(path) != 0) {
      out.failure = failureFromErrno(errno);
      return out;
    }
    out.notice = std::string("replaced the ") + kindOf(entry) + " at " + where.hostPath +
                 " by a fresh work file";
  }
  const int fd = ::open(path, kOpenFlags | O_CREAT | O_EXCL, 0666);
  if (fd < 0) {
    out.failure = errno == EEXIST ? failure::kAccessDenied : failureFromErrno(errno);
    return out;
  }
  out.handle = fd;
  return out;
}

OpenOutcome openToReplace(std::string_view dosName, const FileIdentity& expected) {
  const Resolution where = resolve(dosName);
  OpenOutcome out{where.failure, kNoHandle, where.hostPath, {}};
  if (out.failure != 0) return out;
  const int fd = ::open(where.hostPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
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
  out.handle = fd;
  return out;
}

OpenOutcome erase(std::string_view dosName) {
  const Resolution where = resolve(dosName);
  OpenOutcome out{where.failure, kNoHandle, where.hostPath, {}};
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

int cutAt(int handle, std::uint64_t size) {
  if (::ftruncate(handle, static_cast<off_t>(size)) != 0) return failureFromErrno(errno);
  return 0;
}

int syncData(int handle) {
  if (::fdatasync(handle) != 0) return failureFromErrno(errno);
  return 0;
}

int identify(int handle, FileIdentity& identity) {
  struct stat info;
  if (::fstat(handle, &info) != 0) return failureFromErrno(errno);
  identity = identityFrom(info);
  return 0;
}

int seekTo(int handle, std::uint64_t position) {
  if (::lseek(handle, static_cast<off_t>(position), SEEK_SET) < 0) return failureFromErrno(errno);
  return 0;
}

int closeHandle(int handle) {
  if (::close(handle) != 0 && errno != EINTR) return failureFromErrno(errno);
  return 0;
}

DriveTable DriveTable::fromEnvironment() {
  DriveTable table;
  for (int letter = 0; letter < 26; ++letter) {
    const std::string variable = std::string("FLBANNER_DRIVE_") + static_cast<char>('A' + letter);
    if (const char* root = std::getenv(variable.c_str())) table.roots[letter] = root;
  }
  return table;
}

void useDriveTable(const DriveTable& table) {
  installedTable() = InstalledTable{table, placeCurrentFolder(table)};
}

void forgetDriveTable() { installedTable().reset(); }

void prepareFileServices() {
  ::signal(SIGXFSZ, SIG_IGN);
  useDriveTable(DriveTable::fromEnvironment());
}

}  // namespace flbanner::dos
