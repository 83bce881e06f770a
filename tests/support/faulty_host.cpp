/*
 * A host that passes calls on to a real one while it counts them, makes chosen ones fail and can
 * act out a machine crash. A counted call first asks planned() whether a fault is due. Before a
 * file changes, its last synced text is kept under its device and inode, and a successful sync
 * drops that record; names made and removed are noted in the same way until their folder is
 * synced. A crash uses these records to put the disk back. The twin's own bookkeeping goes
 * straight to the real host, so it is neither counted nor failed.
 */
#include "support/faulty_host.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/failure_codes.h"

namespace flbanner::platform {

// The table is indexed by the enum's value, so its order must follow CallKind, and a new kind
// needs a name here.
const char* callKindName(CallKind kind) {
  static constexpr const char* kNames[kCallKinds] = {
      "open",       "close",    "read", "write",  "copy", "cut", "sync",
      "syncFolder", "describe", "list", "remove", "lock", "hold"};
  return kNames[static_cast<std::size_t>(kind)];
}

void FaultyHost::failCall(CallKind kind, int nth, HostStatus status) {
  failKind_ = kind;
  failNth_ = nth;
  failStatus_ = status;
}

// The status is shared with failCall: when both are set, the later one decides what either failure
// returns.
void FaultyHost::failAtCall(int nth, HostStatus status) {
  failAt_ = nth;
  failStatus_ = status;
}

void FaultyHost::crashAtCall(int nth, std::vector<Survival> survival) {
  crashAt_ = nth;
  survival_ = std::move(survival);
}

void FaultyHost::breakHoldsAtCall(int nth, std::string upload) {
  breakHoldsAt_ = nth;
  uploadAtTheBreak_ = std::move(upload);
}

// Counts the call and gives the status it must return in place of its work, or nothing when it may
// go on. The order matters: another program's turn comes first, then the break of the holds, then
// the crash, and a plain failure last.
std::optional<HostStatus> FaultyHost::planned(CallKind kind) {
  ++calls_;
  if (beforeCall) beforeCall(calls_, kind);
  if (calls_ == breakHoldsAt_ && !held_.empty()) {
    faultMet_ = true;
    // The handles stay in held_ as well; it is broken_ that makes holdKept answer busy from now
    // on.
    broken_.insert(held_.begin(), held_.end());
    const auto* upload = reinterpret_cast<const std::uint8_t*>(uploadAtTheBreak_.data());
    for (const std::intptr_t handle : held_) {
      if (uploadAtTheBreak_.empty()) break;
      const FileHandle file{handle};
      EntryInfo info;
      std::size_t put = 0;
      // The upload is a change like the program's own, so the synced text must be kept before it
      // is written.
      beforeChange(file);
      // The writer's own failure would prove nothing.
      if (!real_.describe(file, info).ok() ||
          !real_.writeAt(file, info.size, upload, uploadAtTheBreak_.size(), put).ok() ||
          put != uploadAtTheBreak_.size()) {
        std::abort();
      }
    }
  }
  const int nthOfKind = ++byKind_[static_cast<std::size_t>(kind)];
  // The disk is put back just once, at the crash call itself. If onCrash returns, that call and
  // the later ones get a drive failure.
  if (crashAt_ > 0 && calls_ >= crashAt_) {
    if (calls_ == crashAt_) {
      faultMet_ = true;
      // Counted here because dropUnsyncedChanges empties the map.
      unsyncedAtCrash_ = static_cast<int>(unsynced_.size());
      dropUnsyncedChanges(survival_);
      if (!onCrash) std::_Exit(kCrashedStatus);
      onCrash();
    }
    // A machine that has stopped does nothing more.
    return HostStatus::failedWith(failure::kDriveNotReady);
  }
  if ((failKind_ == kind && nthOfKind == failNth_) || calls_ == failAt_) {
    faultMet_ = true;
    if (onFailure) onFailure();
    return failStatus_;
  }
  return std::nullopt;
}

// Gives a path the one spelling under which the twin's maps know it: with /bbs as the current
// folder, "a/./b/../c/" becomes /bbs/a/c, and an empty path /bbs. This works on the text alone and
// follows no links.
std::string FaultyHost::absolute(const std::string& path) {
  std::filesystem::path full(path.empty() ? "." : path);
  if (full.is_relative()) full = std::filesystem::path(real_.currentFolder()) / full;
  // Without a separator at the end (either host's), so that a folder has one spelling.
  std::filesystem::path normal = full.lexically_normal();
  // A path that ends in a separator has no file name. The root has none either, but it has no
  // relative part, so it stays whole.
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  return normal.string();
}

std::string FaultyHost::folderOf(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

// Device and inode stay the same when a file is renamed, which a path does not. They are taken
// from the real host, so deviceOffset is not in them.
std::optional<FaultyHost::FileKey> FaultyHost::keyOf(FileHandle file) {
  EntryInfo info;
  if (!real_.describe(file, info).ok()) return std::nullopt;
  return FileKey{info.device, info.inode};
}

std::optional<FaultyHost::FileKey> FaultyHost::keyOfPath(const std::string& path) {
  EntryInfo info;
  if (!real_.describeEntry(path, true, info).ok() || info.kind != EntryKind::regular) {
    return std::nullopt;
  }
  return FileKey{info.device, info.inode};
}

// Reads the whole file through a handle of its own, so the program's handles keep their positions.
// Gives nothing when the file cannot be opened; a read that fails ends the text there.
std::optional<std::string> FaultyHost::textAt(const std::string& path) {
  FileHandle file;
  OpenRequest request;
  request.nonBlocking = true;
  if (!real_.open(path, request, file).ok()) return std::nullopt;
  std::string text;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    std::size_t got = 0;
    // The length read so far is also the next position to read from.
    if (!real_.readAt(file, text.size(), buffer, sizeof buffer, got).ok() || got == 0) break;
    text.append(reinterpret_cast<const char*>(buffer), got);
  }
  static_cast<void>(real_.close(file));  // read from alone: its close has nothing to lose
  return text;
}

void FaultyHost::keepDurableText(const FileKey& key, const std::string& path, bool isNew) {
  // The first change since the last sync has kept the right text; a later one would see bytes that
  // were never synced.
  if (unsynced_.count(key) != 0) return;
  std::optional<std::string> text;
  // The text read when the hold was taken is used first, so the file need not be opened again
  // under the hold. A new file has no text, which differs from an empty one.
  if (const auto held = textsAtHold_.find(key); held != textsAtHold_.end()) {
    text = held->second;
  } else if (!isNew) {
    text = textAt(path);
  }
  // The order number decides which entry of the survival list the file gets: the file changed
  // first takes the first.
  unsynced_[key] = Durable{path, std::move(text), changeOrder_++};
}

void FaultyHost::beforeChange(FileHandle file) {
  const auto path = openPaths_.find(file.value);
  const std::optional<FileKey> key = keyOf(file);
  // A handle that was not opened through the twin has no path here, and its changes are not
  // tracked.
  if (path == openPaths_.end() || !key) return;
  keepDurableText(*key, path->second, false);
}

void FaultyHost::restore(const std::string& path, const std::string& bytes) {
  FileHandle file;
  OpenRequest request;
  request.access = OpenRequest::Access::write;
  request.create = true;
  request.truncate = true;
  if (!real_.open(path, request, file).ok()) return;
  std::size_t done = 0;
  // A write may take fewer bytes than it was given, so the loop goes on from where the last one
  // stopped.
  while (done < bytes.size()) {
    std::size_t put = 0;
    if (!real_
             .write(file, reinterpret_cast<const std::uint8_t*>(bytes.data()) + done,
                    bytes.size() - done, put)
             .ok() ||
        put == 0)
      break;
    done += put;
  }
  // A twin that cannot put a file back as the crash left it no longer stands for a crash.
  if (!real_.close(file).ok()) std::abort();
}

// Leaves the disk as a crash at this moment would: first the contents of the unsynced files, each
// by its fate, then the names that no folder sync has made durable.
void FaultyHost::dropUnsyncedChanges(const std::vector<Survival>& survival) {
  // What these files hold is put back below; their closes have nothing left to lose.
  for (const auto& [handle, path] : openPaths_) static_cast<void>(real_.close(FileHandle{handle}));
  openPaths_.clear();
  textsAtHold_.clear();
  held_.clear();
  broken_.clear();
  std::vector<const std::pair<const FileKey, Durable>*> inOrder;
  for (const auto& file : unsynced_) inOrder.push_back(&file);
  // The map is sorted by key, not by time, while the survival list speaks of the files in the
  // order they were first changed.
  std::sort(inOrder.begin(), inOrder.end(),
            [](const auto* a, const auto* b) { return a->second.order < b->second.order; });
  for (std::size_t i = 0; i < inOrder.size(); ++i) {
    const auto& [key, durable] = *inOrder[i];
    const Survival fate = i < survival.size() ? survival[i] : Survival::lost;
    // A path that now leads to another file, or to none, is left alone: writing there would damage
    // something else.
    if (fate == Survival::kept || keyOfPath(durable.path) != key) continue;
    // A new file that is lost becomes empty here; its name goes only with the name changes below.
    const std::string synced = durable.text.value_or("");
    if (fate == Survival::lost) {
      restore(durable.path, synced);
      continue;
    }
    // Torn halfway through what changed (from the first byte that differs to the last one, or
    // to the end of the longer text when the size changed), rounded down to a sector boundary:
    // a disk writes whole sectors, so a torn file holds each sector as it stands or as synced.
    const std::string now = textAt(durable.path).value_or("");
    // For 1000 synced bytes grown to 3000 by appending, first is 1000 and end 3000. The middle,
    // 2000, is rounded down to 1536, so the torn file holds the first 1536 of the new bytes.
    std::size_t first = 0;
    while (first < now.size() && first < synced.size() && now[first] == synced[first]) ++first;
    std::size_t end = std::max(now.size(), synced.size());
    if (now.size() == synced.size()) {
      while (end > first && now[end - 1] == synced[end - 1]) --end;
    }
    constexpr std::size_t kSector = 512;
    const std::size_t half = (first + (end - first) / 2) / kSector * kSector;
    // The new text may be shorter than half: for 3000 synced bytes cut to 1000, half is 1536, but
    // 1000 bytes are taken and the synced rest is added. A change within the first sector gives a
    // half of 0, and the synced text comes back whole.
    std::string torn = now.substr(0, std::min(half, now.size()));
    if (synced.size() > torn.size()) torn += synced.substr(torn.size());
    restore(durable.path, torn);
  }
  unsynced_.clear();
  if (namesNeedFolderSync) {
    // Undone from the last to the first: for a name removed and then made again, the new one must
    // go before the old one is put back.
    for (auto change = nameChanges_.rbegin(); change != nameChanges_.rend(); ++change) {
      if (change->made) {
        if (!real_.remove(change->path).ok()) std::abort();
      } else {
        restore(change->path, change->text.value_or(""));
      }
    }
  }
  nameChanges_.clear();
}

template <typename RealOpen>
HostStatus FaultyHost::openKept(const std::string& full, const OpenRequest& request,
                                FileHandle& file, RealOpen realOpen) {
  // Asked before the real open, as afterwards a file just made looks like one that was there
  // before.
  const std::optional<FileKey> before = keyOfPath(full);
  // A truncating open destroys the text before any write comes, so it has to be kept now.
  if (before && request.truncate && request.access != OpenRequest::Access::read) {
    keepDurableText(*before, full, false);
  }
  const HostStatus status = realOpen();
  if (!status.ok()) return status;
  openPaths_[file.value] = full;
  if (!before && request.create) {
    // Recorded as new, so there is no synced text to go back to until the first sync.
    if (const std::optional<FileKey> made = keyOf(file)) keepDurableText(*made, full, true);
    if (namesNeedFolderSync) nameChanges_.push_back({full, true, std::nullopt});
  }
  return status;
}

HostStatus FaultyHost::open(const std::string& path, const OpenRequest& request, FileHandle& file) {
  if (auto fault = planned(CallKind::open)) return *fault;
  // The real host gets the path as the program gave it; the absolute form is for the records.
  return openKept(absolute(path), request, file, [&] { return real_.open(path, request, file); });
}

// A close that fails, or is cut short by a signal, has closed the handle all the same (as Linux
// and Windows close it whatever they report), or a later hold would meet a handle the program
// no longer has.
HostStatus FaultyHost::close(FileHandle file) {
  const std::optional<HostStatus> fault = planned(CallKind::close);
  // The key is read through the handle, so this must come before the real close.
  if (const std::optional<FileKey> key = keyOf(file)) textsAtHold_.erase(*key);
  openPaths_.erase(file.value);
  held_.erase(file.value);
  broken_.erase(file.value);
  const HostStatus closed = real_.close(file);
  return fault ? *fault : closed;
}

HostStatus FaultyHost::read(FileHandle file, std::uint8_t* buffer, std::size_t capacity,
                            std::size_t& got) {
  // Set before the fault is asked for, so that a failed call reports no bytes. The other reads,
  // the writes and the copy do the same.
  got = 0;
  if (auto fault = planned(CallKind::read)) return *fault;
  return real_.read(file, buffer, capacity, got);
}

HostStatus FaultyHost::readAt(FileHandle file, std::uint64_t position, std::uint8_t* buffer,
                              std::size_t capacity, std::size_t& got) {
  got = 0;
  if (auto fault = planned(CallKind::read)) return *fault;
  return real_.readAt(file, position, buffer, capacity, got);
}

HostStatus FaultyHost::write(FileHandle file, const std::uint8_t* bytes, std::size_t count,
                             std::size_t& put) {
  put = 0;
  if (auto fault = planned(CallKind::write)) return *fault;
  // After the planned fault, so that a write that never happens leaves no record, and before the
  // real write, while the old text can still be read.
  beforeChange(file);
  return real_.write(file, bytes, count, put);
}

HostStatus FaultyHost::writeAt(FileHandle file, std::uint64_t position, const std::uint8_t* bytes,
                               std::size_t count, std::size_t& put) {
  put = 0;
  if (auto fault = planned(CallKind::write)) return *fault;
  beforeChange(file);
  return real_.writeAt(file, position, bytes, count, put);
}

HostStatus FaultyHost::copyRange(FileHandle from, std::uint64_t fromPosition, FileHandle to,
                                 std::uint64_t toPosition, std::uint64_t count,
                                 std::uint64_t& copied) {
  copied = 0;
  if (auto fault = planned(CallKind::copy)) return *fault;
  // The source is only read, so just the target needs its text kept.
  beforeChange(to);
  return real_.copyRange(from, fromPosition, to, toPosition, count, copied);
}

HostStatus FaultyHost::cut(FileHandle file, std::uint64_t size) {
  if (auto fault = planned(CallKind::cut)) return *fault;
  beforeChange(file);
  return real_.cut(file, size);
}

int FaultyHost::firstSyncOf(const std::string& path) {
  const auto found = firstSyncs_.find(absolute(path));
  return found == firstSyncs_.end() ? 0 : found->second;
}

HostStatus FaultyHost::sync(FileHandle file) {
  if (auto fault = planned(CallKind::sync)) return *fault;
  if (const auto path = openPaths_.find(file.value); path != openPaths_.end()) {
    // emplace leaves an earlier entry alone, so the first sync is the one remembered. A sync
    // failed by plan does not get this far, but one that the real host fails is noted.
    firstSyncs_.emplace(path->second, calls_);
  }
  // With passSyncsOn off the disk is not asked, yet the file counts as synced in the twin's
  // records.
  const HostStatus status = passSyncsOn ? real_.sync(file) : HostStatus::success();
  if (status.ok()) {
    if (const std::optional<FileKey> key = keyOf(file)) unsynced_.erase(*key);
  }
  return status;
}

// The whole batch is one counted call, and a planned fault stops it before any file is synced.
// namesSynced stays false, so the caller still has the folders to sync.
HostStatus FaultyHost::syncAll(const std::vector<FileHandle>& files, std::size_t& failed,
                               bool& namesSynced) {
  failed = files.size();
  namesSynced = false;
  if (auto fault = planned(CallKind::sync)) return *fault;
  for (const FileHandle file : files) {
    if (const auto path = openPaths_.find(file.value); path != openPaths_.end()) {
      firstSyncs_.emplace(path->second, calls_);
    }
    const HostStatus status = passSyncsOn ? real_.sync(file) : HostStatus::success();
    // The files before this one stay marked as synced; this one and those after it keep their
    // records.
    if (!status.ok()) return status;
    if (const std::optional<FileKey> key = keyOf(file)) unsynced_.erase(*key);
  }
  return HostStatus::success();
}

void FaultyHost::folderSynced(const std::string& folder) {
  // A folder's sync covers the names directly in it: for /bbs/c, a change to /bbs/c/A.TXT is
  // dropped and one to /bbs/c/SUB/B.TXT stays.
  std::erase_if(nameChanges_,
                [&folder](const NameChange& change) { return folderOf(change.path) == folder; });
}

HostStatus FaultyHost::syncFolder(const std::string& path) {
  if (auto fault = planned(CallKind::syncFolder)) return *fault;
  const HostStatus status = passSyncsOn ? real_.syncFolder(path) : HostStatus::success();
  if (status.ok()) folderSynced(absolute(path));
  return status;
}

void FaultyHost::keepFirstTimes(const HostStatus& status, EntryInfo& info) {
  if (!clockStandsStill || !status.ok()) return;
  // try_emplace stores the times at the first look at a file and gives back those stored ones
  // later, so a change to the file does not show in its times.
  const auto [first, _] =
      firstTimes_.try_emplace(FileKey{info.device, info.inode}, info.modifiedNs, info.changedNs);
  info.modifiedNs = first->second.first;
  info.changedNs = first->second.second;
}

HostStatus FaultyHost::describe(FileHandle file, EntryInfo& info) {
  if (auto fault = planned(CallKind::describe)) return *fault;
  const HostStatus status = real_.describe(file, info);
  keepFirstTimes(status, info);
  // Added for the caller alone, after the times were looked up under the real device number.
  info.device += deviceOffset;
  return status;
}

HostStatus FaultyHost::describeEntry(const std::string& path, bool followLink, EntryInfo& info) {
  if (auto fault = planned(CallKind::describe)) return *fault;
  const HostStatus status = real_.describeEntry(path, followLink, info);
  keepFirstTimes(status, info);
  info.device += deviceOffset;
  return status;
}

HostStatus FaultyHost::listFolder(const std::string& path, std::vector<FolderEntry>& entries) {
  if (auto fault = planned(CallKind::list)) return *fault;
  return real_.listFolder(path, entries);
}

// A question about a folder, counted with the other descriptions.
HostStatus FaultyHost::roomForFile(const std::string& folder, std::uint64_t size) {
  if (auto fault = planned(CallKind::describe)) return *fault;
  return real_.roomForFile(folder, size);
}

template <typename RealRemove>
HostStatus FaultyHost::removeKept(const std::string& full, RealRemove realRemove) {
  EntryInfo entry;
  std::optional<FileKey> key;
  // The link itself is described, not what it leads to: removing a link takes no text away, so it
  // gets no key.
  if (real_.describeEntry(full, false, entry).ok() && entry.kind == EntryKind::regular) {
    key = FileKey{entry.device, entry.inode};
  }
  std::optional<std::string> durableText;
  if (key) {
    const auto unsynced = unsynced_.find(*key);
    // A file with unsynced changes must come back as last synced, not as it reads now. The text
    // has to be fetched before the removal.
    durableText = unsynced != unsynced_.end() ? unsynced->second.text : textAt(full);
  }
  const HostStatus status = realRemove();
  if (!status.ok()) return status;
  // The removed file no longer counts among the unsynced ones at a crash.
  if (key) unsynced_.erase(*key);
  if (namesNeedFolderSync) {
    // A name made since the folder's last sync and removed again leaves nothing to undo.
    const auto made =
        std::find_if(nameChanges_.begin(), nameChanges_.end(),
                     [&full](const NameChange& c) { return c.made && c.path == full; });
    if (made != nameChanges_.end()) {
      nameChanges_.erase(made);
    } else {
      nameChanges_.push_back({full, false, durableText});
    }
  }
  return status;
}

HostStatus FaultyHost::remove(const std::string& path) {
  if (auto fault = planned(CallKind::remove)) return *fault;
  return removeKept(absolute(path), [&] { return real_.remove(path); });
}

// Counted as a remove, since it takes away whatever stood at `to`; removeKept keeps that file's
// text for a crash.
HostStatus FaultyHost::rename(const std::string& from, const std::string& to) {
  if (auto fault = planned(CallKind::remove)) return *fault;
  const std::string fromFull = absolute(from);
  const std::string toFull = absolute(to);
  const HostStatus status = removeKept(toFull, [&] { return real_.rename(from, to); });
  if (!status.ok()) return status;
  // Open handles and unsynced records follow the file to its new name, or a crash would look for
  // it under the old one.
  for (auto& [handle, path] : openPaths_) {
    if (path == fromFull) path = toFull;
  }
  for (auto& [key, durable] : unsynced_) {
    if (durable.path == fromFull) durable.path = toFull;
  }
  return status;
}

HostStatus FaultyHost::lock(FileHandle file) {
  if (auto fault = planned(CallKind::lock)) return *fault;
  return real_.lock(file);
}

HostStatus FaultyHost::holdOthersOff(FileHandle file) {
  if (auto fault = planned(CallKind::hold)) return *fault;
  const auto path = openPaths_.find(file.value);
  const std::optional<FileKey> key = keyOf(file);
  // Read before the hold is asked for, as textAt opens the file. A file that already has unsynced
  // changes has its synced text on record.
  if (path != openPaths_.end() && key && unsynced_.count(*key) == 0) {
    if (const std::optional<std::string> text = textAt(path->second)) textsAtHold_[*key] = *text;
  }
  const HostStatus status = real_.holdOthersOff(file);
  if (status.ok()) held_.insert(file.value);
  return status;
}

HostStatus FaultyHost::holdKept(FileHandle file) {
  if (auto fault = planned(CallKind::hold)) return *fault;
  // Once broken, a hold stays broken until the handle is closed, and the real host is not asked.
  if (broken_.count(file.value) != 0) return HostStatus::because(HostOutcome::busy, 0);
  return real_.holdKept(file);
}

// A handle that openFolder or openFolderAt did not record stands for the current folder. An empty
// name gives the folder itself, which syncFolderAt uses.
std::string FaultyHost::pathAt(FolderHandle at, const std::string& name) {
  const auto folder = folderPaths_.find(at.value);
  const std::string base = folder != folderPaths_.end() ? folder->second : real_.currentFolder();
  return name.empty() ? base : absolute(base + "/" + name);
}

HostStatus FaultyHost::openFolder(const std::string& path, FolderHandle& folder) {
  if (auto fault = planned(CallKind::open)) return *fault;
  const HostStatus status = real_.openFolder(path, folder);
  if (status.ok()) folderPaths_[folder.value] = absolute(path);
  return status;
}

HostStatus FaultyHost::openFolderAt(FolderHandle at, const std::string& name,
                                    FolderHandle& folder) {
  if (auto fault = planned(CallKind::open)) return *fault;
  const HostStatus status = real_.openFolderAt(at, name, folder);
  // Never through a link, so the path stands for the folder opened.
  if (status.ok()) folderPaths_[folder.value] = pathAt(at, name);
  return status;
}

HostStatus FaultyHost::closeFolder(FolderHandle folder) {
  // As with close, the folder is closed even when a fault is planned, and the fault is what the
  // caller sees.
  const std::optional<HostStatus> fault = planned(CallKind::close);
  folderPaths_.erase(folder.value);
  const HostStatus closed = real_.closeFolder(folder);
  return fault ? *fault : closed;
}

HostStatus FaultyHost::openAt(FolderHandle at, const std::string& name, const OpenRequest& request,
                              FileHandle& file) {
  if (auto fault = planned(CallKind::open)) return *fault;
  // Shares openKept with open, so a file made through a folder handle is tracked under the same
  // absolute path.
  return openKept(pathAt(at, name), request, file,
                  [&] { return real_.openAt(at, name, request, file); });
}

HostStatus FaultyHost::describeAt(FolderHandle at, const std::string& name, bool followLink,
                                  EntryInfo& info) {
  if (auto fault = planned(CallKind::describe)) return *fault;
  const HostStatus status = real_.describeAt(at, name, followLink, info);
  keepFirstTimes(status, info);
  info.device += deviceOffset;
  return status;
}

HostStatus FaultyHost::readLinkAt(FolderHandle at, const std::string& name, std::string& target,
                                  EntryInfo& link) {
  // Reading a link counts as a describe, so it moves the count that failCall uses for that kind.
  if (auto fault = planned(CallKind::describe)) return *fault;
  const HostStatus status = real_.readLinkAt(at, name, target, link);
  link.device += deviceOffset;
  return status;
}

HostStatus FaultyHost::listFolderAt(FolderHandle folder, std::vector<FolderEntry>& entries) {
  if (auto fault = planned(CallKind::list)) return *fault;
  return real_.listFolderAt(folder, entries);
}

HostStatus FaultyHost::removeAt(FolderHandle at, const std::string& name) {
  if (auto fault = planned(CallKind::remove)) return *fault;
  return removeKept(pathAt(at, name), [&] { return real_.removeAt(at, name); });
}

HostStatus FaultyHost::syncFolderAt(FolderHandle folder) {
  if (auto fault = planned(CallKind::syncFolder)) return *fault;
  const HostStatus status = passSyncsOn ? real_.syncFolderAt(folder) : HostStatus::success();
  if (status.ok()) folderSynced(pathAt(folder, ""));
  return status;
}

}  // namespace flbanner::platform
