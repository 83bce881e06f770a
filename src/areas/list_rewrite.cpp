#include "areas/list_rewrite.h"

#include "areas/copy_back.h"
#include "areas/header_box.h"
#include "dos/dos_files.h"
#include "dos/dos_names.h"
#include "dos/io_failure.h"
#include "dos/rewrite_file.h"
#include "platform/breaks.h"

namespace flbanner {
namespace {

constexpr const char* kCdRomListFolder = "c:\\sf\\display\\";

std::string boundName(const std::string& name) { return name.substr(0, dos::kMaxNameLength); }

}  // namespace

ListLocation locateList(const AreaRecord& record, std::int16_t area) {
  if (record.cdRom == area_record::kCdRomArea) {
    const std::string areaText = formatInteger(area).str();
    return {std::string(kCdRomListFolder) + "sffiles." + areaText,
            std::string(kCdRomListFolder) + "bsffiles." + areaText};
  }
  return {record.areaPath.str() + "sffiles.bbs", record.areaPath.str() + "bsffiles.bbs"};
}

namespace {

// Passes the list's header lines (the number the settings give), counting them.
std::int64_t skipHeaderLines(const Settings& settings, TextFile& text) {
  std::int64_t lines = 0;
  for (int skipped = 0; skipped < settings.headerLines; ++skipped) {
    const bool atEnd = text.atEof();
    checkIo();
    if (atEnd) break;  // skipping past the end does nothing
    text.passLine();
    checkIo();
    text.skipLine();
    checkIo();
    ++lines;
  }
  return lines;
}

// The longest new text a list of `size` bytes can give: its header box, and every byte a
// line end of its own.
std::uint64_t longestTextFor(std::uint64_t size) { return 2 * size + 4096; }

// The work file: made as the area starts or, where making it later is sure to go as it would
// then and the setting removes it again anyway, only once the new text is known to differ from
// the list's. A nightly rerun over a list with no new upload then makes no file at all.
class WorkFile {
 public:
  WorkFile(const std::string& name, const dos::FileIdentity& listRead) : listRead_(listRead) {
    file_.assign(name);
  }
  RewriteFile& file() { return file_; }
  bool made() const { return made_; }
  // Makes it, once; false, with nothing touched, when its name leads to the list.
  bool make() {
    if (made_) return true;
    if (!file_.openScratch(&listRead_)) return false;
    checkIo();
    made_ = true;
    if (!file_.notice().empty()) writeNotice(file_.notice());
    return true;
  }

 private:
  RewriteFile file_;
  const dos::FileIdentity& listRead_;
  bool made_ = false;
};

enum class Built : std::uint8_t {
  changed,        // the work file holds the new text, or the record will
  headerChanged,  // only the header differs: the record will hold it and the list's size
  unchanged,      // the list holds the new text already
  workIsTheList,  // refused: the work file's name leads to the list
};

// The work file's whole text: the header box with the count the one pass over the list finds,
// and the list's lines after its header lines. Where the list's header lines take as many
// bytes as the new box, nothing is written for as long as the list's own lines come out of the
// pass as they stand: the work file gets the new box and the lines read so far (again, from
// the page cache as a rule) only once the lines differ. If they never do, only the header can
// differ, or nothing, and the list needs writing over in its header alone, or not at all; the
// work file still gets the whole text then unless `textNeededInWork` is off: it is needed
// where it is kept, and wherever writing it might fail as it did for the DOS program. Gives
// the record of the copy back to come, and what the work file's tail was.
Built buildWorkFile(const Settings& settings, const AreaRecord& record, std::int16_t area,
                    const ListLocation& location, const dos::FileIdentity& listRead,
                    RewriteFile& list, WorkFile& work, bool textNeededInWork,
                    CopyBackRecord& copyBack, WrittenTail& tail) {
  // The area line, whose width does not depend on the count, is written again once the count
  // is known.
  const Text areaText = formatInteger(area);
  const auto box = composeHeaderBox(settings.bbsName.view(), record.sectionName.view(),
                                    areaText.view(), "0");
  std::string header;
  std::size_t areaLineOffset = 0;
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (i == kAreaLineIndex) areaLineOffset = header.size();
    header += box[i];
    header += "\r\n";
  }
  // A text small enough to be journalled is kept whole in memory as it is written.
  const std::size_t keptTail =
      header.size() < kJournalledTextLimit ? kJournalledTextLimit - header.size() : 0;

  TextFile& text = list.text();
  std::int64_t listLines = skipHeaderLines(settings, text);

  // Only a list that could be written over on its handle may be left as it is, so that every
  // failure writing it would meet (a read-only list) is met the same way.
  std::string listHeader;
  if (const std::optional<std::string_view> start = list.bytesReadSoFar();
      start && start->size() == header.size() && list.writableInPlace() && !listRead.readOnly) {
    listHeader = *start;
  }
  // The work file gets the new header as it stands and the list's lines up to `end`.
  const auto writeListLinesTo = [&](std::uint64_t end) {
    if (!work.make()) return false;
    work.file().text().writeString(header);
    checkIo();
    work.file().startTail(keptTail);
    work.file().writeBytesOf(list, header.size(), end);
    checkIo();
    return true;
  };

  bool writing = true;
  if (!listHeader.empty()) {
    const TextFile::LinesPassed passed = text.passLinesAsTheyStand();
    checkIo();
    listLines += passed.lines;
    writing = !passed.wholeFile;
    if (writing) {
      if (!writeListLinesTo(text.readPosition())) return Built::workIsTheList;
      work.file().text().writeString(passed.owed);
      checkIo();
    }
  } else {
    if (!work.make()) return Built::workIsTheList;
    work.file().text().writeString(header);
    checkIo();
    work.file().startTail(keptTail);
  }
  if (writing) {
    listLines += text.copyLinesTo(work.file().text());
    checkIo();
  }

  // Counted wide, so that a long list never wraps to a negative count; the area line keeps its
  // width for any real count (header_box.h), so it is written again in place.
  const Text countText = formatInteger(listLines - settings.headerLines);
  static_assert(kCountTextMaxWidth >= 15);
  const std::string areaLine = composeAreaLine(areaText.view(), countText.view());
  header.replace(areaLineOffset, areaLine.size(), areaLine);
  if (!writing) {
    // Every line of the list came out as it stands.
    if (textNeededInWork && !writeListLinesTo(text.readPosition())) return Built::workIsTheList;
    if (listHeader == header) return Built::unchanged;
    copyBack = {location.listName,   location.workName, listRead.inode, std::move(header), 0, 0,
                wantsBackupsRemoved(settings), text.readPosition()};
    return Built::headerChanged;
  }
  work.file().overwriteAt(areaLineOffset, areaLine);
  checkIo();

  tail = work.file().tail();
  checkIo();
  copyBack = {location.listName,
              location.workName,
              listRead.inode,
              std::move(header),
              tail.size,
              tail.hash,
              wantsBackupsRemoved(settings),
              std::nullopt};
  if (tail.kept && copyBack.textSize() <= kJournalledTextLimit) {
    copyBack.head += tail.bytes;
    copyBack.tailSize = 0;
    copyBack.tailHash = 0;
  }
  return Built::changed;
}

// Names that would make the work file the list itself, or name something else entirely: a DOS
// name ends at its first NUL byte (a CD-ROM area's names never hold one, whatever its unused
// path holds), and a long area path makes both names one file to DOS once they are cut to 79
// characters and their components to 8.3. Gives the reason, or nothing.
std::string refusedNames(const ListLocation& location) {
  if (location.listName.find('\0') != std::string::npos) return "its path holds a NUL byte";
  if (dos::sameDosFile(boundName(location.listName), boundName(location.workName))) {
    return "its path is so long that the list and the work file have one name";
  }
  return {};
}

RewriteResult refuse(std::int16_t area, const std::string& reason) {
  writeNotice("area " + formatInteger(area).str() + " refused, its list left as it is: " + reason);
  return RewriteResult::listUnavailable;
}

// Before the record relies on the work file, the work file is known to be a file apart from
// the list holding every byte written to it, and that text and the work file's name are on the
// disk. A work file that was there already may be one a killed run made and never synced the
// folder of, so its name is synced as a new one's is.
void makeWorkFileReady(RewriteFile& work, const dos::FileIdentity& listRead,
                       const CopyBackRecord& copyBack) {
  work.syncToDisk();
  checkIo();
  work.syncName();
  checkIo();
  const dos::FileIdentity written = work.identity();
  checkIo();
  if (!written.regular || written.sameFileAs(listRead) || written.size != copyBack.textSize() ||
      written.size != work.text().bytesWritten()) {
    recordFailure(failure::kDiskWrite, {"cannot write", work.name(), work.hostPath()});
    checkIo();
  }
}

}  // namespace

RewriteResult rewriteList(const Settings& settings, const AreaRecord& record, std::int16_t area) {
  // What the name lookup learned of folders in the last area is not trusted in this one.
  dos::forgetFolders();
  const ListLocation location = locateList(record, area);
  if (const std::string reason = refusedNames(location); !reason.empty()) {
    return refuse(area, reason);
  }

  RewriteFile list;
  list.assign(location.listName);
  list.openForRewrite();
  if (list.refusal() == dos::Refusal::untrustedLink) {
    takeIoFailure();
    return refuse(area,
                  "the way to " + location.listName + " goes through a link: " + list.notice());
  }
  if (takeIoFailure() != 0) {
    // As the DOS program left it: an empty work file beside the missing list.
    RewriteFile work;
    work.assign(location.workName);
    work.openScratch(nullptr);
    checkIo();
    work.text().close();
    checkIo();
    return RewriteResult::listUnavailable;
  }
  const dos::FileIdentity listRead = list.identity();
  checkIo();
  if (!listRead.regular) return refuse(area, location.listName + " is not a regular file");
  // Another user's file may have a name in this list's folder that this program could write
  // over: only the sysop's own files are written through a second name.
  if (listRead.links > 1 && !listRead.ownedByThisUser()) {
    return refuse(area, location.listName + " is a hard link to a file of another user");
  }
  WorkFile work(location.workName, listRead);
  const bool makeWorkLater =
      wantsBackupsRemoved(settings) &&
      dos::scratchSurelyMade(location.workName, longestTextFor(listRead.size));
  CopyBackRecord copyBack;
  WrittenTail tail;
  const Built built = makeWorkLater || work.make()
                          ? buildWorkFile(settings, record, area, location, listRead, list, work,
                                          !makeWorkLater, copyBack, tail)
                          : Built::workIsTheList;
  if (built == Built::workIsTheList) {
    return refuse(area,
                  "its work file " + location.workName + " is the list: " + work.file().notice());
  }

  // A nightly rerun over a list with no new upload: its text stays as it is, with its date.
  if (built == Built::unchanged) {
    if (work.made()) {
      work.file().text().close();
      checkIo();
    }
    list.text().close();
    checkIo();
    if (work.made() && wantsBackupsRemoved(settings)) {
      work.file().text().erase();
      checkIo();
    }
    return RewriteResult::done;
  }

  // The point of no return is writing over the list. Before it, the list is known to be the
  // very file that was read and a file apart from the work file, and the run file records the
  // copy back and where its whole new text is, on the disk, so that whatever cuts the copy off
  // (a kill, a full disk, a power cut), the next run finishes it.
  if (copyBack.needsWorkFile()) makeWorkFileReady(work.file(), listRead, copyBack);
  // From here the list is finished whatever comes: a break waits for the next area.
  const platform::BreaksHeldOff untilTheListIsWhole;
  list.beginOverwrite(listRead);
  checkIo();
  noteCopyBack(copyBack);
  checkIo();
  if (copyBack.needsWorkFile()) {
    copyBackAndClose(list, work.file(), copyBack.textSize());
  } else {
    // The record holds the text, or the list does but for its header.
    if (copyBack.sizeKept) {
      finishInPlace(list, copyBack.head);
    } else {
      finishWithText(list, copyBack.head);
    }
    if (work.made()) {
      work.file().text().close();
      checkIo();
    }
  }
  clearCopyBack();
  checkIo();

  if (work.made() && wantsBackupsRemoved(settings)) {
    work.file().text().erase();
    checkIo();
  }
  return RewriteResult::done;
}

}  // namespace flbanner
