// The host on Windows, through the Win32 file API. Paths reach it as the DOS layer builds them,
// UTF-8 with '/' or '\' between folders ("D:\DOSBox\c/SF/FILES/SFFILES.BBS"); they go to the
// API in UTF-16 with backslashes. The paths this host hands back (the current folder, a
// canonical path) use '/' alone, the separator the DOS layer joins and splits host paths on.
//
// What Windows has no counterpart for: owners are not compared (every file counts as this
// user's, and no other user is said to be able to write it: the folder's ACLs decide that), so
// no file at a work file's name or at the run file's is ever taken for another user's, no user
// is the all-powerful one (a run as an administrator is a run as the tree's owner), and no
// user has a name to give; and a copy in the kernel is left to the caller's buffer.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/failure_codes.h"
#include "platform/host.h"
#include "platform/windows_errors.h"
#include "platform/windows_text.h"

namespace flbanner::platform {

static_assert(std::is_same_v<DWORD, unsigned long>, "windows_errors.h names DWORD so");

// The first codes of the two tables are the same (2 file not found to 5 access denied); the rest
// are mapped by meaning.
int failureFromWindowsError(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
      return failure::kFileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return failure::kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:
      return failure::kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_DELETE_PENDING:
    case ERROR_CURRENT_DIRECTORY:
      return failure::kAccessDenied;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE:
      return failure::kDiskWrite;
    case ERROR_WRITE_PROTECT:
      return failure::kWriteProtected;
    case ERROR_NOT_READY:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NOT_CONNECTED:
      return failure::kDriveNotReady;
    default:
      return failure::kGeneralFailure;
  }
}

bool isRefusedFolderFlush(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED;
}

namespace {

HostStatus fromError(DWORD error) {
  if (error == ERROR_OPERATION_ABORTED) return HostStatus::because(HostOutcome::interrupted, 0);
  return HostStatus::failedWith(failureFromWindowsError(error));
}

HostStatus lastError() { return fromError(::GetLastError()); }

// A folder's flush that met `error` (ERROR_SUCCESS for none).
HostStatus flushOutcome(DWORD error) {
  if (error == ERROR_SUCCESS || isRefusedFolderFlush(error)) return HostStatus::success();
  return fromError(error);
}

// Every file call shares the file as a POSIX one would: others may read, write and remove it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A file whose other writers are held off (holdOthersOff) is still shared with readers and with
// a program that renames or removes it, as the hold of a POSIX host does.
constexpr DWORD kShareAllButWriting = FILE_SHARE_READ | FILE_SHARE_DELETE;

// "." for the empty path, as the current folder.
std::wstring apiPath(const std::string& path) { return widePath(path.empty() ? "." : path); }

OVERLAPPED at(std::uint64_t position) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(position >> 32);
  return where;
}

// ReadFile and WriteFile at an offset move a synchronous handle's position; it is put back.
class PositionKept {
 public:
  explicit PositionKept(HANDLE file) : file_(file) {
    kept_ = ::SetFilePointerEx(file_, LARGE_INTEGER{}, &position_, FILE_CURRENT) != 0;
  }
  ~PositionKept() {
    if (kept_) ::SetFilePointerEx(file_, position_, nullptr, FILE_BEGIN);
  }
  PositionKept(const PositionKept&) = delete;
  PositionKept& operator=(const PositionKept&) = delete;

 private:
  HANDLE file_;
  LARGE_INTEGER position_{};
  bool kept_ = false;
};

// The end of the data reads as nothing read, for files, pipes and consoles alike.
bool isEndOfData(DWORD error) { return error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE; }

DWORD chunk(std::size_t count) {
  return static_cast<DWORD>(count < 0x40000000u ? count : 0x40000000u);
}

EntryKind kindOfAttributes(DWORD attributes, DWORD reparseTag) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return EntryKind::symbolicLink;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::folder;
  return EntryKind::regular;
}

// A reparse point's tag, for a handle opened on the point itself.
DWORD reparseTagOf(HANDLE file, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag) == 0) return 0;
  return tag.ReparseTag;
}

HostStatus describeHandle(HANDLE file, std::uint32_t user, EntryInfo& info) {
  info = EntryInfo{};
  info.owner = user;
  const DWORD type = ::GetFileType(file);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    info.kind = type == FILE_TYPE_CHAR ? EntryKind::device : EntryKind::fifo;
    info.links = 1;
    info.ownerWritable = true;
    return HostStatus::success();
  }
  BY_HANDLE_FILE_INFORMATION about{};
  if (::GetFileInformationByHandle(file, &about) == 0) return lastError();
  info.kind = kindOfAttributes(about.dwFileAttributes, reparseTagOf(file, about.dwFileAttributes));
  info.device = about.dwVolumeSerialNumber;
  info.inode = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
  info.size = (static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow;
  info.links = about.nNumberOfLinks;
  info.ownerWritable = (about.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  // In 100-nanosecond steps since 1601.
  FILE_BASIC_INFO times{};
  if (::GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times) != 0) {
    info.modifiedNs = times.LastWriteTime.QuadPart * 100;
    info.changedNs = times.ChangeTime.QuadPart * 100;
  }
  return HostStatus::success();
}

// Which file a handle is on: its volume's serial number and its index on the volume.
struct FileId {
  DWORD volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};

std::optional<FileId> fileIdOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION about{};
  if (::GetFileInformationByHandle(file, &about) == 0) return std::nullopt;
  return FileId{about.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow};
}

// A file opened anew through a handle on it (ReOpenFile) never through a reparse point.
constexpr DWORD kReopenFlags = FILE_FLAG_OPEN_REPARSE_POINT;

// Opened to be described or named only: no data access, folders too.
HANDLE openForAttributes(const std::string& path, bool followLink) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!followLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(apiPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// The final path of an open file, "D:/DOSBox/c/SF", without the "\\?\" the API puts first.
std::string finalPathOf(HANDLE file) {
  std::wstring name(512, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(
        file, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(length + 1);
  }
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    name = L"\\\\" + name.substr(8);
  } else if (name.rfind(L"\\\\?\\", 0) == 0) {
    name = name.substr(4);
  }
  return slashedPath(name);
}

// Locked far past any data (a list is never that long): Windows locks are mandatory, so a lock
// over the data would stop this program's own other handles from reading it; one out here is
// the run's token alone.
constexpr std::uint64_t kLockOffset = 0x7FFFFFFF00000000ull;

class WindowsHost final : public Host {
 public:
  HostStatus open(const std::string& path, const OpenRequest& request, FileHandle& file) override {
    DWORD access = 0;
    switch (request.access) {
      case OpenRequest::Access::read:
        access = GENERIC_READ;
        break;
      case OpenRequest::Access::write:
        access = GENERIC_WRITE;
        break;
      case OpenRequest::Access::readWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    DWORD disposition = OPEN_EXISTING;
    if (request.create && request.exclusive) {
      disposition = CREATE_NEW;
    } else if (request.create) {
      disposition = request.truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
    } else if (request.truncate) {
      disposition = TRUNCATE_EXISTING;
    }
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    if (request.noFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE opened = ::CreateFileW(apiPath(path).c_str(), access, kShareAll, nullptr,
                                        disposition, flags, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      if (request.exclusive && (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)) {
        return HostStatus::because(HostOutcome::exists, failure::kAccessDenied);
      }
      return fromError(error);
    }
    if (request.noFollow) {
      EntryInfo info;
      if (describeHandle(opened, currentUser(), info).ok() &&
          info.kind == EntryKind::symbolicLink) {
        ::CloseHandle(opened);
        return HostStatus::because(HostOutcome::isLink, failure::kPathNotFound);
      }
    }
    file = adopt(opened, access);
    return HostStatus::success();
  }

  HostStatus close(FileHandle file) override {
    const auto open = files_.find(file.value);
    if (open == files_.end()) return fromError(ERROR_INVALID_HANDLE);
    const HANDLE handle = open->second.handle;
    files_.erase(open);
    if (handle != nullptr && ::CloseHandle(handle) == 0) return lastError();
    return HostStatus::success();
  }

  HostStatus read(FileHandle file, std::uint8_t* buffer, std::size_t capacity,
                  std::size_t& got) override {
    got = 0;
    DWORD n = 0;
    if (::ReadFile(handleOf(file), buffer, chunk(capacity), &n, nullptr) == 0) {
      const DWORD error = ::GetLastError();
      return isEndOfData(error) ? HostStatus::success() : fromError(error);
    }
    got = n;
    return HostStatus::success();
  }

  HostStatus readAt(FileHandle file, std::uint64_t position, std::uint8_t* buffer,
                    std::size_t capacity, std::size_t& got) override {
    got = 0;
    PositionKept kept(handleOf(file));
    OVERLAPPED where = at(position);
    DWORD n = 0;
    if (::ReadFile(handleOf(file), buffer, chunk(capacity), &n, &where) == 0) {
      const DWORD error = ::GetLastError();
      return isEndOfData(error) ? HostStatus::success() : fromError(error);
    }
    got = n;
    return HostStatus::success();
  }

  HostStatus write(FileHandle file, const std::uint8_t* bytes, std::size_t count,
                   std::size_t& put) override {
    put = 0;
    DWORD n = 0;
    if (::WriteFile(handleOf(file), bytes, chunk(count), &n, nullptr) == 0) return lastError();
    put = n;
    return HostStatus::success();
  }

  HostStatus writeAt(FileHandle file, std::uint64_t position, const std::uint8_t* bytes,
                     std::size_t count, std::size_t& put) override {
    put = 0;
    PositionKept kept(handleOf(file));
    OVERLAPPED where = at(position);
    DWORD n = 0;
    if (::WriteFile(handleOf(file), bytes, chunk(count), &n, &where) == 0) return lastError();
    put = n;
    return HostStatus::success();
  }

  HostStatus copyRange(FileHandle, std::uint64_t, FileHandle, std::uint64_t, std::uint64_t,
                       std::uint64_t& copied) override {
    copied = 0;
    return HostStatus::because(HostOutcome::unsupported, 0);
  }

  HostStatus cut(FileHandle file, std::uint64_t size) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    if (::SetFileInformationByHandle(handleOf(file), FileEndOfFileInfo, &end, sizeof end) == 0) {
      return lastError();
    }
    return HostStatus::success();
  }

  HostStatus sync(FileHandle file) override {
    if (::FlushFileBuffers(handleOf(file)) == 0) return lastError();
    return HostStatus::success();
  }

  // NTFS has no flush of a whole volume that a program without administrator rights may ask for.
  HostStatus syncAll(const std::vector<FileHandle>& files, std::size_t& failed,
                     bool& namesSynced) override {
    namesSynced = false;
    return syncEach(*this, files, failed);
  }

  // Windows has no call that makes a folder's names durable apart from its files: NTFS writes
  // them to its journal, which the flush of a file in the folder commits. The folder's handle
  // is flushed too where the system allows; where it refuses (isRefusedFolderFlush) the names
  // are left to the journal and the call succeeds. Any other failure is a failure.
  HostStatus syncFolder(const std::string& path) override {
    const HANDLE folder =
        ::CreateFileW(apiPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return flushOutcome(::GetLastError());
    const DWORD flushError = ::FlushFileBuffers(folder) != 0 ? ERROR_SUCCESS : ::GetLastError();
    const DWORD closeError = ::CloseHandle(folder) != 0 ? ERROR_SUCCESS : ::GetLastError();
    return flushOutcome(flushError != ERROR_SUCCESS ? flushError : closeError);
  }

  // Whether a folder takes new files is a matter of its access control list, which only an
  // attempt answers for sure.
  HostStatus roomForFile(const std::string&, std::uint64_t) override {
    return HostStatus::because(HostOutcome::unsupported, 0);
  }

  HostStatus describe(FileHandle file, EntryInfo& info) override {
    return describeHandle(handleOf(file), currentUser(), info);
  }

  HostStatus describeEntry(const std::string& path, bool followLink, EntryInfo& info) override {
    const HANDLE entry = openForAttributes(path, followLink);
    if (entry == INVALID_HANDLE_VALUE) return lastError();
    const HostStatus described = describeHandle(entry, currentUser(), info);
    ::CloseHandle(entry);
    return described;
  }

  // In the order FindFirstFileExW gives, which is the order DOSBox for Windows reads a folder
  // in (on NTFS, by name).
  HostStatus listFolder(const std::string& path, std::vector<FolderEntry>& entries) override {
    entries.clear();
    std::wstring pattern = apiPath(path);
    if (pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                           FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? HostStatus::success() : fromError(error);
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      entries.push_back(
          {utf8Of(name), kindOfAttributes(found.dwFileAttributes, found.dwReserved0)});
    } while (::FindNextFileW(search, &found) != 0);
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) return fromError(error);
    return HostStatus::success();
  }

  // Replacing: an open handle on the file at `to` must have let others delete it
  // (FILE_SHARE_DELETE), or the move is a sharing violation.
  HostStatus rename(const std::string& from, const std::string& to) override {
    if (::MoveFileExW(apiPath(from).c_str(), apiPath(to).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
      return HostStatus::success();
    }
    return lastError();
  }

  HostStatus remove(const std::string& path) override {
    const std::wstring name = apiPath(path);
    if (::DeleteFileW(name.c_str()) != 0) return HostStatus::success();
    // A symbolic link to a folder is removed as a folder, the link alone.
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) && ::RemoveDirectoryW(name.c_str()) != 0) {
      return HostStatus::success();
    }
    return fromError(error);
  }

  HostStatus lock(FileHandle file) override {
    OVERLAPPED where = at(kLockOffset);
    if (::LockFileEx(handleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &where) != 0) {
      return HostStatus::success();
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      return HostStatus::because(HostOutcome::busy, 0);
    }
    return fromError(error);
  }

  // A share mode belongs to an open, and an open that denies writers meets this handle's own
  // write access. So the handle's HANDLE is closed and the file opened anew with the same
  // access and a share mode that denies writers; the new HANDLE goes behind the same FileHandle,
  // at the same position. The file is opened anew through a handle kept on it across the gap,
  // one without access to its data (which no share mode meets), not by its name.
  //
  // In the gap no handle of this process has the file's data open, and another program may:
  // - open it for writing and keep it open: the new open meets a sharing violation, the file is
  //   opened anew as before, and the hold is `busy`, as when the other had it open already;
  // - open it, write and close it: the new open is granted, and what the other wrote shows in
  //   the size and times that the caller compares with those of its read (the identity check
  //   that follows the hold), just as a write before the hold would. The gap lets in no change
  //   that the time between the read and the hold did not, and none after the new open;
  // - rename the file or put another at its name: the file reopened is the one that was open
  //   however the names change. Where the system goes by the name after all (wine reopens the
  //   Unix path), a file other than the one closed is `busy`, the handle then on that other
  //   file, whose identity the caller's check sees to differ from the one it read;
  // - open it denying writers itself: neither open is granted, the handle is lost (every later
  //   call on it fails but its close) and so does this call. The hold comes before anything is
  //   written, so the caller's next call fails with nothing half done.
  HostStatus holdOthersOff(FileHandle file) override {
    return heldOnceOthersLetGo([&] { return holdOnce(file); });
  }

  // A share mode lasts as long as its open: no one breaks it while the handle is open.
  HostStatus holdKept(FileHandle file) override {
    const auto found = files_.find(file.value);
    if (found == files_.end() || found->second.handle == nullptr) {
      return fromError(ERROR_INVALID_HANDLE);
    }
    if (!found->second.othersHeldOff) return HostStatus::because(HostOutcome::unsupported, 0);
    return HostStatus::success();
  }

  // A hold as above, tried once: nothing where another program has the file open for writing.
  std::optional<HostStatus> holdOnce(FileHandle file) {
    const auto found = files_.find(file.value);
    if (found == files_.end() || found->second.handle == nullptr) {
      return fromError(ERROR_INVALID_HANDLE);
    }
    OpenFile& open = found->second;
    if (open.othersHeldOff) return HostStatus::success();
    if (::GetFileType(open.handle) != FILE_TYPE_DISK) {
      return HostStatus::because(HostOutcome::unsupported, 0);
    }
    const std::optional<FileId> closed = fileIdOf(open.handle);
    LARGE_INTEGER position{};
    if (!closed || ::SetFilePointerEx(open.handle, LARGE_INTEGER{}, &position, FILE_CURRENT) == 0) {
      return lastError();
    }
    const HANDLE across = ::ReOpenFile(open.handle, FILE_READ_ATTRIBUTES, kShareAll, kReopenFlags);
    if (across == INVALID_HANDLE_VALUE) return HostStatus::because(HostOutcome::unsupported, 0);
    ::CloseHandle(open.handle);
    std::optional<HostStatus> held;
    open.handle = openAnew(across, open.access, *closed, held);
    ::CloseHandle(across);
    if (open.handle == nullptr) return held;
    open.othersHeldOff = held && held->ok();
    if (::SetFilePointerEx(open.handle, position, nullptr, FILE_BEGIN) == 0) return lastError();
    return held;
  }

  // A folder is held by a handle that lets no one rename or remove it (no FILE_SHARE_DELETE)
  // while it is open, and names in it are opened by its path: Win32 has no open relative to a
  // folder's handle (NtCreateFile's does, outside the documented API). So a folder on the way
  // cannot be swapped while it is held; what remains is a reparse point made at a name inside
  // a held folder between the look and the open, which the opens that must not follow one
  // (FILE_FLAG_OPEN_REPARSE_POINT) refuse.
  HostStatus openFolder(const std::string& path, FolderHandle& folder) override {
    return holdFolder(path, true, folder);
  }

  HostStatus openFolderAt(FolderHandle at, const std::string& name, FolderHandle& folder) override {
    return holdFolder(pathAt(at, name), false, folder);
  }

  HostStatus closeFolder(FolderHandle folder) override {
    heldFolders_.erase(folder.value);
    if (::CloseHandle(reinterpret_cast<HANDLE>(folder.value)) == 0) return lastError();
    return HostStatus::success();
  }

  HostStatus openAt(FolderHandle at, const std::string& name, const OpenRequest& request,
                    FileHandle& file) override {
    return open(pathAt(at, name), request, file);
  }

  HostStatus describeAt(FolderHandle at, const std::string& name, bool followLink,
                        EntryInfo& info) override {
    if (name.empty())
      return describeHandle(reinterpret_cast<HANDLE>(at.value), currentUser(), info);
    return describeEntry(pathAt(at, name), followLink, info);
  }

  // Reading a reparse point's target is FSCTL_GET_REPARSE_POINT's undocumented layout; the
  // caller lets the system follow the link instead.
  HostStatus readLinkAt(FolderHandle, const std::string&, std::string&, EntryInfo&) override {
    return HostStatus::because(HostOutcome::unsupported, 0);
  }

  HostStatus listFolderAt(FolderHandle folder, std::vector<FolderEntry>& entries) override {
    return listFolder(pathAt(folder, ""), entries);
  }

  HostStatus removeAt(FolderHandle at, const std::string& name) override {
    return remove(pathAt(at, name));
  }

  HostStatus syncFolderAt(FolderHandle folder) override { return syncFolder(pathAt(folder, "")); }

  Clock clock() override {
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // NTFS takes the times of changes from the system time, updated once a timer interrupt
    // (15.6 ms unless a program asks for less).
    return Clock{static_cast<std::int64_t>(ticks.QuadPart) * 100, 20000000};
  }

  // Owners are not compared on Windows: any number but the super user's will do.
  std::uint32_t currentUser() override { return 1; }

  std::string userName(std::uint32_t) override { return {}; }

  std::string currentFolder() override {
    const DWORD length = ::GetCurrentDirectoryW(0, nullptr);
    std::wstring here(length, L'\0');
    const DWORD got = ::GetCurrentDirectoryW(length, here.data());
    if (got == 0 || got >= length) return ".";
    here.resize(got);
    const std::string canonical = canonicalPath(slashedPath(here));
    return canonical.empty() ? slashedPath(here) : canonical;
  }

  std::string canonicalPath(const std::string& path) override {
    const HANDLE entry = openForAttributes(path, true);
    if (entry == INVALID_HANDLE_VALUE) return {};
    std::string out = finalPathOf(entry);
    ::CloseHandle(entry);
    // A drive's root keeps its slash ("D:/"); no other path ends with one.
    while (out.size() > 3 && out.back() == '/') out.pop_back();
    return out;
  }

 private:
  std::string pathAt(FolderHandle at, const std::string& name) const {
    const auto held = heldFolders_.find(at.value);
    const std::string folder = held != heldFolders_.end() ? held->second : ".";
    if (name.empty()) return folder;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
  }

  HostStatus holdFolder(const std::string& path, bool followLink, FolderHandle& folder) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLink) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    const HANDLE held =
        ::CreateFileW(apiPath(path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (held == INVALID_HANDLE_VALUE) return lastError();
    EntryInfo info;
    const HostStatus described = describeHandle(held, currentUser(), info);
    if (!described.ok() || info.kind != EntryKind::folder) {
      ::CloseHandle(held);
      if (!described.ok()) return described;
      if (info.kind == EntryKind::symbolicLink) {
        return HostStatus::because(HostOutcome::isLink, failure::kPathNotFound);
      }
      return HostStatus::failedWith(failure::kPathNotFound);
    }
    folder.value = reinterpret_cast<std::intptr_t>(held);
    heldFolders_[folder.value] = path;
    return HostStatus::success();
  }

  // A FileHandle names an entry here rather than a HANDLE, so that the hold can put a new
  // HANDLE behind it; numbers are never given twice, so a closed one names nothing.
  struct OpenFile {
    HANDLE handle = nullptr;  // none once lost (holdOthersOff could not open the file anew)
    DWORD access = 0;         // as opened: the hold opens the file anew with it
    bool othersHeldOff = false;
  };

  // The file `across` is on, opened anew for `access` with a share mode that denies others'
  // writing, `held` done; where another has it open for writing (`held` empty) or the file
  // opened is not `closed` (`held` busy), opened as before instead; none where it cannot be
  // opened at all, `held` saying why.
  static HANDLE openAnew(HANDLE across, DWORD access, const FileId& closed,
                         std::optional<HostStatus>& held) {
    held = HostStatus::success();
    HANDLE reopened = ::ReOpenFile(across, access, kShareAllButWriting, kReopenFlags);
    if (reopened == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      held = std::nullopt;
      if (error != ERROR_SHARING_VIOLATION) held = fromError(error);
    } else if (fileIdOf(reopened) != closed) {
      ::CloseHandle(reopened);
      held = HostStatus::because(HostOutcome::busy, 0);
    } else {
      return reopened;
    }
    reopened = ::ReOpenFile(across, access, kShareAll, kReopenFlags);
    if (reopened != INVALID_HANDLE_VALUE) return reopened;
    held = lastError();
    return nullptr;
  }

  FileHandle adopt(HANDLE handle, DWORD access) {
    const FileHandle file{++lastFile_};
    files_.emplace(file.value, OpenFile{handle, access});
    return file;
  }

  // None, which every call refuses as an invalid handle, for a file that is not open here.
  HANDLE handleOf(FileHandle file) const {
    const auto open = files_.find(file.value);
    return open != files_.end() ? open->second.handle : nullptr;
  }

  std::unordered_map<std::intptr_t, OpenFile> files_;
  std::intptr_t lastFile_ = 0;
  // The path each held folder was opened by.
  std::map<std::intptr_t, std::string> heldFolders_;
};

}  // namespace

Host& nativeHost() {
  static WindowsHost native;
  return native;
}

// No dialog box for a drive that is not ready (an empty CD-ROM drive): the call fails instead,
// and the failure is reported as DOS reports it. Standard output in binary mode: the run-time
// error report ends in its own CR LF, which text mode would make CR CR LF.
void prepareNativeHost() {
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  ::_setmode(::_fileno(stdout), _O_BINARY);
}

}  // namespace flbanner::platform
