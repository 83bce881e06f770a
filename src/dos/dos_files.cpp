#include "dos/dos_files.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "dos/dos_names.h"
#include "dos/host_calls.h"
#include "platform/between_blocks.h"
#include "platform/failure_codes.h"

namespace flbanner::dos {
namespace {

using platform::EntryInfo;
using platform::EntryKind;
using platform::HostOutcome;
using platform::HostStatus;
using platform::OpenRequest;
using namespace host_calls;

// Opens what the name resolved to, through the folder its walk opened. A link refused at the
// open (one swapped in since the walk) is said as the walk says one.
HostStatus openHost(Resolution& where, const OpenRequest& request, FileHandle& file,
                    OpenOutcome& out) {
  const HostStatus opened = openResolved(where, request, file);
  if (!opened.ok() && !where.untrustedLink.empty() && out.refusal == Refusal::none) {
    out.refusal = Refusal::untrustedLink;
    out.notice = where.untrustedLink + " is a symbolic link of another user's";
  }
  return opened;
}

OpenRequest requestFor(OpenRequest::Access access) {
  OpenRequest request;
  request.access = access;
  return request;
}

// An open's outcome so far: where the name led, and its failure if it led nowhere.
OpenOutcome outcomeOf(const Resolution& where) {
  OpenOutcome out;
  out.failure = where.failure;
  out.hostPath = where.hostPath;
  if (!where.untrustedLink.empty()) {
    out.refusal = Refusal::untrustedLink;
    out.notice = where.untrustedLink + " is a symbolic link of another user's";
  }
  return out;
}

OpenOutcome withHandle(OpenOutcome& out, FileHandle file, bool writable) {
  out.handle = file;
  out.writable = writable;
  return std::move(out);
}

OpenOutcome failedWith(OpenOutcome& out, int failure) {
  out.failure = failure;
  return std::move(out);
}

// Closes a handle the open will not hand out. The failure the open already met is the one it
// ends with; with none (nothing was written through the handle), the close's own.
int giveUp(FileHandle file, int failure) {
  const int closed = closeHandle(file);
  return failure != 0 ? failure : closed;
}

// A folder, or a file whose owner write bit is off, may not be written or erased.
int writeRefusal(const EntryInfo& info) {
  if (info.kind == EntryKind::folder || !info.ownerWritable) return failure::kAccessDenied;
  return 0;
}

int writeRefusal(const Resolution& where) {
  EntryInfo info;
  if (const int code = failureOf(describeResolved(where, true, info)); code != 0) return code;
  return writeRefusal(info);
}

// What DOSBox answers a create, a write over or an erase on a read-only drive (a CD-ROM
// mount), where the walk reached the entry or its place: a missing file. Else 0.
int readOnlyDriveRefusal(const Resolution& where) {
  return where.onReadOnlyDrive && (where.exists || where.creatable) ? failure::kFileNotFound : 0;
}

const char* kindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::symbolicLink:
      return "symbolic link";
    case EntryKind::fifo:
      return "FIFO";
    case EntryKind::device:
      return "device";
    case EntryKind::socket:
      return "socket";
    case EntryKind::folder:
      return "folder";
    default:
      return "hard link";
  }
}

}  // namespace

FileIdentity FileIdentity::of(const EntryInfo& info) {
  FileIdentity out;
  out.device = info.device;
  out.inode = info.inode;
  out.size = info.size;
  out.regular = info.kind == EntryKind::regular;
  out.readOnly = !info.ownerWritable;
  out.links = info.links;
  out.owner = info.owner;
  out.othersMayWrite = info.othersMayWrite;
  out.modifiedNs = info.modifiedNs;
  out.changedNs = info.changedNs;
  return out;
}

bool FileIdentity::ownedByThisUser() const { return owner == os().currentUser(); }

bool FileIdentity::ownedAlone() const {
  return regular && links == 1 && ownedByThisUser() && !othersMayWrite;
}

std::string entryOwned(const EntryInfo& entry) {
  const bool file = entry.kind == EntryKind::regular && entry.links == 1;
  return std::string(file ? "file" : kindName(entry.kind)) + " of " + userNamed(entry.owner) +
         "'s" + (file && entry.othersMayWrite ? " that others may write" : "");
}

bool FileIdentity::writableByNoOneElse() const {
  return regular && links == 1 && !othersMayWrite &&
         (ownedByThisUser() || owner == platform::Host::kSuperUser);
}

std::string userNamed(std::uint32_t user) {
  const std::string name = os().userName(user);
  return name.empty() ? "uid " + std::to_string(user) : name;
}

OpenOutcome locate(std::string_view dosName) { return outcomeOf(resolve(dosName)); }

OpenOutcome openExisting(std::string_view dosName) {
  Resolution where = resolve(dosName);
  OpenOutcome out = outcomeOf(where);
  if (out.failure != 0) return out;
  FileHandle file;
  if (const HostStatus opened = openHost(where, requestFor(OpenRequest::Access::read), file, out);
      !opened.ok()) {
    return failedWith(out, opened.failure);
  }
  EntryInfo info;
  const int described = describe(file, info);
  if (described != 0 || info.kind == EntryKind::folder) {
    return failedWith(out, giveUp(file, described != 0 ? described : failure::kAccessDenied));
  }
  return withHandle(out, file, false);
}

namespace {

// Opens the file the name leads to without waiting on it (a FIFO's writer, a device) and
// describes the open handle; 0, or the failure, the handle closed again.
int openWithoutWaiting(std::string_view dosName, LinkRule links, OpenRequest::Access access,
                       OpenOutcome& out, FileHandle& file, EntryInfo& info) {
  Resolution where = resolve(dosName, links);
  out = outcomeOf(where);
  if (out.failure != 0) return out.failure;
  if (access != OpenRequest::Access::read) {
    if (const int refused = readOnlyDriveRefusal(where); refused != 0) return refused;
  }
  OpenRequest request = requestFor(access);
  request.nonBlocking = true;
  if (const HostStatus opened = openHost(where, request, file, out); !opened.ok()) {
    return opened.failure;
  }
  if (const int described = describe(file, info); described != 0) return giveUp(file, described);
  return 0;
}

}  // namespace

OpenOutcome openRegularFile(std::string_view dosName) {
  OpenOutcome out;
  FileHandle file;
  EntryInfo info;
  if (const int failed = openWithoutWaiting(dosName, LinkRule::followAny, OpenRequest::Access::read,
                                            out, file, info);
      failed != 0) {
    return failedWith(out, failed);
  }
  if (info.kind != EntryKind::regular) {
    out.refusal = Refusal::notARegularFile;
    return failedWith(out, giveUp(file, failure::kAccessDenied));
  }
  return withHandle(out, file, false);
}

namespace {

OpenOutcome createOrOpenFor(std::string_view dosName, bool emptying) {
  Resolution where = resolve(dosName);
  OpenOutcome out = outcomeOf(where);
  out.failure = 0;
  OpenRequest request = requestFor(OpenRequest::Access::write);
  request.truncate = emptying;
  if (const int refused = readOnlyDriveRefusal(where); refused != 0) {
    return failedWith(out, refused);
  }
  if (where.exists) {
    if (const int refused = writeRefusal(where); refused != 0) {
      return failedWith(out, refused);
    }
  } else if (where.creatable) {
    request.create = true;
  } else {
    return failedWith(out, where.failure);
  }
  FileHandle file;
  if (const HostStatus opened = openHost(where, request, file, out); !opened.ok()) {
    return failedWith(out, opened.failure);
  }
  if (request.create) {
    noteCreated(where.hostPath);
    out.created = true;
  }
  return withHandle(out, file, true);
}

}  // namespace

OpenOutcome createOrTruncate(std::string_view dosName) { return createOrOpenFor(dosName, true); }

OpenOutcome createOrOpen(std::string_view dosName) { return createOrOpenFor(dosName, false); }

OpenOutcome openForRewrite(std::string_view dosName) {
  Resolution where = resolve(dosName, LinkRule::protectedToTheFile);
  OpenOutcome out = outcomeOf(where);
  if (out.failure != 0) return out;
  // A regular file is opened for writing too, so that the copy back needs no second open; a
  // file the host will not let this program write, and anything that is not listed as a regular
  // file (a FIFO, a device), is opened for reading alone, as before.
  // A FIFO's open would wait for a writer, a device's for the device: the caller refuses either
  // once it has described the handle.
  FileHandle file;
  bool writable = false;
  if (where.kind == EntryKind::regular && !where.onReadOnlyDrive) {
    writable = openHost(where, requestFor(OpenRequest::Access::readWrite), file, out).ok();
  }
  if (!writable) {
    // A regular file's open waits as any open does (for a lease another process holds on it).
    OpenRequest request = requestFor(OpenRequest::Access::read);
    request.nonBlocking = where.kind != EntryKind::regular;
    if (const HostStatus opened = openHost(where, request, file, out); !opened.ok()) {
      return failedWith(out, opened.failure);
    }
  }
  return withHandle(out, file, writable);
}

namespace {

OpenRequest scratchRequest() {
  OpenRequest request = requestFor(OpenRequest::Access::readWrite);
  request.noFollow = true;
  request.nonBlocking = true;
  request.othersMayWrite = false;
  return request;
}

OpenOutcome refusedAsTheList(OpenOutcome& out) {
  out.refusal = Refusal::isTheList;
  out.notice = "it is the list itself";
  return failedWith(out, failure::kAccessDenied);
}

// What stands at the scratch file's name, and may not be replaced: named with its owner.
OpenOutcome refusedAsNotOurs(OpenOutcome& out, const EntryInfo& entry) {
  out.refusal = Refusal::notOurs;
  out.notice = out.hostPath + " is a " + entryOwned(entry) + ", which this run may not replace";
  return failedWith(out, failure::kAccessDenied);
}

// The file at the scratch file's name, opened without emptying and never through a link, is
// emptied and reused only once the open file is known to be the program's own: nothing swapped
// in meanwhile is ever emptied, and no one else can write it while it is open. Gives back an
// open outcome when that settled it, or nothing when the entry must be replaced.
std::optional<OpenOutcome> reuseScratch(OpenOutcome& out, Resolution& where,
                                        const FileIdentity* mustNotBe) {
  FileHandle file;
  const HostStatus opened = openHost(where, scratchRequest(), file, out);
  if (opened.outcome == HostOutcome::isLink) return std::nullopt;
  // Another user's file this run may not open is judged by its entry (removeForScratch).
  if (!opened.ok() && opened.failure == failure::kAccessDenied) return std::nullopt;
  if (!opened.ok()) return failedWith(out, opened.failure);
  EntryInfo info;
  int failure = 0;
  if (const int described = describe(file, info); described != 0) {
    failure = described;
  } else if (const FileIdentity found = FileIdentity::of(info); found.ownedAlone()) {
    if (writeRefusal(info) != 0) {
      failure = failure::kAccessDenied;
    } else if (mustNotBe != nullptr && mustNotBe->sameFileAs(found)) {
      static_cast<void>(giveUp(file, 0));
      return refusedAsTheList(out);
    } else if (const int emptied = cutAt(file, 0); emptied != 0) {
      failure = emptied;
    } else {
      return withHandle(out, file, true);
    }
  }
  if (const int given = giveUp(file, failure); given != 0) return failedWith(out, given);
  return std::nullopt;
}

// Whatever else stands at the name goes, the entry only: a link's target, the other names of a
// file, a device stay as they are. Gives back an open outcome when that settled it (nothing
// removed), or nothing once the name is free.
std::optional<OpenOutcome> removeForScratch(OpenOutcome& out, const Resolution& where,
                                            const FileIdentity* mustNotBe) {
  EntryInfo entry;
  if (const int described = failureOf(describeResolved(where, false, entry)); described != 0) {
    return failedWith(out, described);
  }
  const FileIdentity found = FileIdentity::of(entry);
  if (entry.kind == EntryKind::folder) return failedWith(out, failure::kAccessDenied);
  // The DOS rule: a read-only file of the program's own is not created over.
  if (found.ownedAlone() && writeRefusal(entry) != 0) {
    return failedWith(out, failure::kAccessDenied);
  }
  // The list's own entry, however the names met: removing it would lose the list. (Another name
  // of the list goes like any other hard link.)
  if (mustNotBe != nullptr && entry.kind == EntryKind::regular && entry.links == 1 &&
      mustNotBe->sameFileAs(found)) {
    return refusedAsTheList(out);
  }
  if (const int removed = failureOf(removeResolved(where)); removed != 0) {
    if (removed == failure::kAccessDenied) return refusedAsNotOurs(out, entry);
    return failedWith(out, removed);
  }
  noteErased(out.hostPath);
  out.notice =
      "replaced the " + entryOwned(entry) + " at " + out.hostPath + " by a fresh work file";
  return std::nullopt;
}

}  // namespace

OpenOutcome createScratch(std::string_view dosName, const FileIdentity* mustNotBe) {
  Resolution where = resolve(dosName, LinkRule::protectedOnTheWay);
  OpenOutcome out = outcomeOf(where);
  out.failure = 0;
  if (!where.exists && !where.creatable) return failedWith(out, where.failure);
  if (const int refused = readOnlyDriveRefusal(where); refused != 0) {
    return failedWith(out, refused);
  }
  if (where.exists) {
    // DOS's create answers a folder at the name as a missing file.
    if (where.kind == EntryKind::folder) return failedWith(out, failure::kFileNotFound);
    if (where.kind == EntryKind::regular) {
      if (std::optional<OpenOutcome> settled = reuseScratch(out, where, mustNotBe)) {
        return *settled;
      }
    }
    if (std::optional<OpenOutcome> settled = removeForScratch(out, where, mustNotBe)) {
      return *settled;
    }
  }
  OpenRequest request = scratchRequest();
  request.create = true;
  request.exclusive = true;
  FileHandle file;
  if (const HostStatus created = openHost(where, request, file, out); !created.ok()) {
    // Another entry took the name since: this run did not make it.
    EntryInfo entry;
    if (created.outcome == HostOutcome::exists && describeResolved(where, false, entry).ok()) {
      return refusedAsNotOurs(out, entry);
    }
    return failedWith(out, created.failure);
  }
  noteCreated(out.hostPath);
  out.created = true;
  return withHandle(out, file, true);
}

OpenOutcome openToReplace(std::string_view dosName, std::uint64_t expectedInode) {
  OpenOutcome out;
  FileHandle file;
  EntryInfo info;
  // Read too: what the copy back wrote may need reading back (holdKept).
  if (const int failed = openWithoutWaiting(dosName, LinkRule::protectedToTheFile,
                                            OpenRequest::Access::readWrite, out, file, info);
      failed != 0) {
    return failedWith(out, failed);
  }
  if (info.kind != EntryKind::regular || info.inode != expectedInode) {
    out.failure = failure::kAccessDenied;
    out.refusal = Refusal::noLongerTheFileRead;
    out.notice = "it is no longer the file that was read";
  } else {
    out.failure = writeRefusal(info);
  }
  if (out.failure != 0) return failedWith(out, giveUp(file, out.failure));
  return withHandle(out, file, true);
}

OpenOutcome erase(std::string_view dosName) {
  const Resolution where = resolve(dosName, LinkRule::protectedOnTheWay);
  OpenOutcome out = outcomeOf(where);
  if (out.failure != 0) return out;
  out.failure = readOnlyDriveRefusal(where);
  // A file this program has just created carries no read-only attribute.
  if (out.failure == 0 && !where.ownFile) out.failure = writeRefusal(where);
  if (out.failure == 0) out.failure = failureOf(removeResolved(where));
  if (out.failure == 0) noteErased(where.hostPath);
  return out;
}

int readSome(FileHandle handle, std::uint8_t* buffer, std::size_t capacity, std::size_t& got) {
  return failureOf(retried([&] { return os().read(handle, buffer, capacity, got); }));
}

namespace {

// Hands every byte to `store` (one host call, given the bytes, how many, how many are already
// out, and where to say how many it took), going on after a partial store; a store of nothing,
// or a refusal, is the failure.
template <typename Store>
int writeEvery(const std::uint8_t* bytes, std::size_t count, Store store) {
  std::uint64_t done = 0;
  while (count > 0) {
    std::size_t put = 0;
    const HostStatus status = retried([&] { return store(bytes, count, done, put); });
    if (!status.ok()) return status.failure;
    if (put == 0) return failure::kDiskWrite;
    bytes += put;
    done += put;
    count -= put;
  }
  return 0;
}

}  // namespace

int writeAll(FileHandle handle, const std::uint8_t* bytes, std::size_t count) {
  return writeEvery(bytes, count,
                    [handle](const std::uint8_t* b, std::size_t c, std::uint64_t,
                             std::size_t& put) { return os().write(handle, b, c, put); });
}

int writeAt(FileHandle handle, std::uint64_t position, const std::uint8_t* bytes,
            std::size_t count) {
  return writeEvery(bytes, count,
                    [handle, position](const std::uint8_t* b, std::size_t c, std::uint64_t done,
                                       std::size_t& put) {
                      return os().writeAt(handle, position + done, b, c, put);
                    });
}

int cutAt(FileHandle handle, std::uint64_t size) {
  return failureOf(retried([&] { return os().cut(handle, size); }));
}

int readAt(FileHandle handle, std::uint64_t position, std::uint8_t* buffer, std::size_t capacity,
           std::size_t& got) {
  return failureOf(retried([&] { return os().readAt(handle, position, buffer, capacity, got); }));
}

namespace {

// Through this process's memory, for hosts (or pairs of files) that cannot copy on their own.
int copyThroughBuffer(FileHandle from, FileHandle to, std::uint64_t done, std::uint64_t size) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (done < size) {
    std::size_t got = 0;
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
    if (const int code = readAt(from, done, buffer.data(), want, got); code != 0) return code;
    if (got == 0) return failure::kGeneralFailure;  // the source ended early
    if (const int code = writeAt(to, done, buffer.data(), got); code != 0) return code;
    done += got;
  }
  return 0;
}

}  // namespace

int copyData(FileHandle from, FileHandle to, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    std::uint64_t copied = 0;
    const HostStatus status = os().copyRange(from, done, to, done, size - done, copied);
    if (status.outcome == HostOutcome::interrupted) continue;
    if (status.outcome == HostOutcome::unsupported) return copyThroughBuffer(from, to, done, size);
    if (!status.ok()) return failureOf(status);
    if (copied == 0) return failure::kGeneralFailure;  // the source ended early
    done += copied;
  }
  return 0;
}

// A sync may take seconds: a continue or a resize noted meanwhile is answered as it returns,
// before the next step (the order of the syncs stays as it is).
int syncData(FileHandle handle) {
  const int code = failureOf(retried([&] { return os().sync(handle); }));
  platform::betweenBlocks();
  return code;
}

int syncAllData(const std::vector<FileHandle>& handles, std::size_t& failed, bool& namesSynced) {
  const int code = failureOf(retried([&] { return os().syncAll(handles, failed, namesSynced); }));
  platform::betweenBlocks();
  return code;
}

int identify(FileHandle handle, FileIdentity& identity) {
  EntryInfo info;
  if (const int code = failureOf(retried([&] { return os().describe(handle, info); })); code != 0) {
    return code;
  }
  identity = FileIdentity::of(info);
  return 0;
}

Hold holdOthersOff(FileHandle handle) {
  switch (os().holdOthersOff(handle).outcome) {
    case HostOutcome::done:
      return Hold::held;
    case HostOutcome::busy:
      return Hold::othersHaveItOpen;
    default:
      return Hold::notPossible;
  }
}

HoldKept holdKept(FileHandle handle) {
  switch (retried([&] { return os().holdKept(handle); }).outcome) {
    case HostOutcome::done:
      return HoldKept::kept;
    case HostOutcome::busy:
      return HoldKept::broken;
    default:
      return HoldKept::none;
  }
}

int closeHandle(FileHandle handle) {
  // A close cut short has closed all the same.
  const HostStatus status = os().close(handle);
  return status.outcome == HostOutcome::interrupted ? 0 : failureOf(status);
}

namespace {

std::string folderOfHostPath(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? "." : hostPath.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int syncFolderOf(const std::string& hostPath) {
  const int code = failureOf(syncFolderHolding(hostPath));
  platform::betweenBlocks();
  return code;
}

bool scratchSurelyMade(std::string_view dosName, std::uint64_t size) {
  const Resolution where = resolve(dosName, LinkRule::protectedOnTheWay);
  if (where.exists || !where.creatable || where.onReadOnlyDrive) return false;
  const std::string folder = folderOfHostPath(where.hostPath);
  return retried([&] { return os().roomForFile(folder, size); }).ok();
}

std::optional<FileIdentity> identityAt(std::string_view dosName) {
  const Resolution where = resolve(dosName, LinkRule::protectedOnTheWay);
  EntryInfo entry;
  if (!where.exists || !describeResolved(where, false, entry).ok()) return std::nullopt;
  return FileIdentity::of(entry);
}

void prepareFileServices() {
  platform::prepareNativeHost();
  useDriveTable(DriveTable::fromEnvironment());
}

}  // namespace flbanner::dos
