#include "areas/list_rewrite.h"

#include "areas/copy_back.h"
#include "areas/header_box.h"
#include "dos/dos_files.h"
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

// Writes the header box, with a count text to be written again once the count is known, and
// the list's lines after its header lines, which are the work file's tail. Returns the lines of
// the list, the skipped header lines included; `header` gets the box as written, and
// `areaLineOffset` where its area line went. What the list holds is watched as it is read, to
// tell whether its text changes at all.
std::int64_t writeWorkFile(const Settings& settings, const AreaRecord& record,
                           std::string_view areaText, RewriteFile& list, RewriteFile& work,
                           std::string& header, std::uint64_t& areaLineOffset) {
  const auto box =
      composeHeaderBox(settings.bbsName.view(), record.sectionName.view(), areaText, "0");
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (i == kAreaLineIndex) areaLineOffset = header.size();
    header += box[i];
    header += "\r\n";
  }
  list.watchText(header.size());

  std::int64_t listLines = 0;
  TextFile& text = list.text();
  for (int skipped = 0; skipped < settings.headerLines; ++skipped) {
    const bool atEnd = text.atEof();
    checkIo();
    if (atEnd) break;  // skipping past the end does nothing
    text.passLine();
    checkIo();
    text.skipLine();
    checkIo();
    ++listLines;
  }

  work.text().writeString(header);
  checkIo();
  // A text small enough to be journalled is kept whole in memory as it is written.
  work.startTail(header.size() < kJournalledTextLimit ? kJournalledTextLimit - header.size() : 0);
  listLines += text.copyLinesTo(work.text());
  checkIo();
  return listLines;
}

// Names that would make the work file the list itself, or name something else entirely: a DOS
// name ends at its first NUL byte, and from an area path of 79 characters on both names are cut
// to the same text. Gives the reason, or nothing.
std::string refusedNames(const AreaRecord& record, const ListLocation& location) {
  if (record.areaPath.view().find('\0') != std::string_view::npos) {
    return "its path holds a NUL byte";
  }
  if (boundName(location.listName) == boundName(location.workName)) {
    return "its path is so long that the list and the work file have one name";
  }
  return {};
}

RewriteResult refuse(std::int16_t area, const std::string& reason) {
  writeNotice("area " + formatInteger(area).str() + " refused, its list left as it is: " + reason);
  return RewriteResult::listUnavailable;
}

// The work file's whole text: the header box with the count the one pass over the list finds,
// and the list's lines after its header lines. Gives the record of the copy back to come, and
// what the work file's tail was.
CopyBackRecord buildWorkFile(const Settings& settings, const AreaRecord& record, std::int16_t area,
                             const ListLocation& location, const dos::FileIdentity& listRead,
                             RewriteFile& list, RewriteFile& work, WrittenTail& tail) {
  // One pass over the list: the lines are counted as they are copied, and the area line, whose
  // width does not depend on the count, is written again once the count is known.
  const Text areaText = formatInteger(area);
  std::string header;
  std::uint64_t areaLineOffset = 0;
  const std::int64_t listLines =
      writeWorkFile(settings, record, areaText.view(), list, work, header, areaLineOffset);
  // Counted wide, so that a long list never wraps to a negative count; the area line keeps its
  // width for any real count (header_box.h), so it is written again in place.
  const Text countText = formatInteger(listLines - settings.headerLines);
  static_assert(kCountTextMaxWidth >= 15);
  const std::string areaLine = composeAreaLine(areaText.view(), countText.view());
  work.overwriteAt(areaLineOffset, areaLine);
  checkIo();
  header.replace(static_cast<std::size_t>(areaLineOffset), areaLine.size(), areaLine);

  tail = work.tail();
  checkIo();
  CopyBackRecord copyBack{location.listName,
                          location.workName,
                          listRead.inode,
                          std::move(header),
                          tail.size,
                          tail.hash,
                          wantsBackupsRemoved(settings)};
  if (tail.kept && copyBack.textSize() <= kJournalledTextLimit) {
    copyBack.head += tail.bytes;
    copyBack.tailSize = 0;
    copyBack.tailHash = 0;
  }
  return copyBack;
}

// Whether the list already holds the new text byte for byte (as read while the work file was
// written, never read again): then nothing need be written over it. Only a list that could be
// written over on its handle qualifies, so that every failure writing it would meet (a
// read-only list) is met the same way.
bool listHoldsTheText(const RewriteFile& list, const dos::FileIdentity& listRead,
                      const CopyBackRecord& copyBack, const WrittenTail& tail) {
  if (!list.writableInPlace() || listRead.readOnly) return false;
  const ReadText read = list.textRead();
  const std::size_t headerSize = copyBack.head.size() - (copyBack.journalled() ? tail.size : 0);
  return read.size == listRead.size && listRead.size == copyBack.textSize() &&
         read.head == std::string_view(copyBack.head).substr(0, headerSize) &&
         read.restSize == tail.size && read.restHash == tail.hash;
}

// Before the record relies on the work file, the work file is known to be a file apart from
// the list holding every byte written to it; and unless the record holds the whole text, that
// text and the work file's name are on the disk.
void makeWorkFileReady(RewriteFile& work, const dos::FileIdentity& listRead,
                       const CopyBackRecord& copyBack) {
  if (!copyBack.journalled()) {
    work.syncToDisk();
    checkIo();
    if (work.text().createdByOpen()) {
      work.syncName();
      checkIo();
    }
  }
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
  if (const std::string reason = refusedNames(record, location); !reason.empty()) {
    return refuse(area, reason);
  }

  RewriteFile list;
  list.assign(location.listName);
  list.openForRewrite();
  RewriteFile work;
  work.assign(location.workName);
  if (list.refusal() == dos::Refusal::untrustedLink) {
    takeIoFailure();
    return refuse(area,
                  "the way to " + location.listName + " goes through a link: " + list.notice());
  }
  if (takeIoFailure() != 0) {
    // As the DOS program left it: an empty work file beside the missing list.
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
  if (!work.openScratch(&listRead)) {
    return refuse(area, "its work file " + location.workName + " is the list: " + work.notice());
  }
  checkIo();
  if (!work.notice().empty()) writeNotice(work.notice());

  WrittenTail tail;
  const CopyBackRecord copyBack =
      buildWorkFile(settings, record, area, location, listRead, list, work, tail);

  // A nightly rerun over a list with no new upload: its text stays as it is, with its date.
  if (listHoldsTheText(list, listRead, copyBack, tail)) {
    work.text().close();
    checkIo();
    list.text().close();
    checkIo();
    if (wantsBackupsRemoved(settings)) {
      work.text().erase();
      checkIo();
    }
    return RewriteResult::done;
  }

  // The point of no return is writing over the list. Before it, the list is known to be the
  // very file that was read and a file apart from the work file, and the run file records the
  // copy back and where its whole new text is, on the disk, so that whatever cuts the copy off
  // (a kill, a full disk, a power cut), the next run finishes it.
  makeWorkFileReady(work, listRead, copyBack);
  // From here the list is finished whatever comes: a break waits for the next area.
  const platform::BreaksHeldOff untilTheListIsWhole;
  list.beginOverwrite(listRead);
  checkIo();
  noteCopyBack(copyBack);
  checkIo();
  copyBackAndClose(list, work, copyBack.textSize());
  clearCopyBack();
  checkIo();

  if (wantsBackupsRemoved(settings)) {
    work.text().erase();
    checkIo();
  }
  return RewriteResult::done;
}

}  // namespace flbanner
