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
// the list's lines after its header lines. Returns the lines of the list, the skipped header
// lines included, and where the area line went.
std::int64_t writeWorkFile(const Settings& settings, const AreaRecord& record,
                           std::string_view areaText, TextFile& list, TextFile& work,
                           std::uint64_t& areaLineOffset) {
  std::int64_t listLines = 0;
  for (int skipped = 0; skipped < settings.headerLines; ++skipped) {
    const bool atEnd = list.atEof();
    checkIo();
    if (atEnd) break;  // skipping past the end does nothing
    list.passLine();
    checkIo();
    list.skipLine();
    checkIo();
    ++listLines;
  }

  const auto box =
      composeHeaderBox(settings.bbsName.view(), record.sectionName.view(), areaText, "0");
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (i == kAreaLineIndex) areaLineOffset = work.writePosition();
    work.writeString(box[i]);
    work.writeEol();
    checkIo();
  }

  listLines += list.copyLinesTo(work);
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
// and the list's lines after its header lines.
void buildWorkFile(const Settings& settings, const AreaRecord& record, std::int16_t area,
                   RewriteFile& list, RewriteFile& work) {
  // One pass over the list: the lines are counted as they are copied, and the area line, whose
  // width does not depend on the count, is written again once the count is known.
  const Text areaText = formatInteger(area);
  std::uint64_t areaLineOffset = 0;
  const std::int64_t listLines =
      writeWorkFile(settings, record, areaText.view(), list.text(), work.text(), areaLineOffset);
  // Counted wide, so that a long list never wraps to a negative count; the area line keeps its
  // width for any real count (header_box.h), so it is written again in place.
  const Text countText = formatInteger(listLines - settings.headerLines);
  static_assert(kCountTextMaxWidth >= 15);
  work.overwriteAt(areaLineOffset, composeAreaLine(areaText.view(), countText.view()));
  checkIo();
}

// The work file's whole text on the disk, and the work file known to be a file apart from the
// list holding every byte written to it. Gives what it is then.
dos::FileIdentity makeWorkFileDurable(RewriteFile& work, const dos::FileIdentity& listRead) {
  work.syncToDisk();
  checkIo();
  const dos::FileIdentity written = work.identity();
  checkIo();
  if (!written.regular || written.sameFileAs(listRead) ||
      written.size != work.text().bytesWritten()) {
    recordFailure(failure::kDiskWrite, {"cannot write", work.name(), work.hostPath()});
    checkIo();
  }
  return written;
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
  if (!work.openScratch(&listRead)) {
    return refuse(area, "its work file " + location.workName + " is the list: " + work.notice());
  }
  checkIo();
  if (!work.notice().empty()) writeNotice(work.notice());

  buildWorkFile(settings, record, area, list, work);

  // The point of no return is writing over the list. Before it, the work file's whole text is
  // on the disk, the list is known to be the very file that was read and a file apart from the
  // work file, and the run file records the copy back, so that whatever cuts the copy off (a
  // kill, a full disk, a power cut), the next run finishes it.
  const dos::FileIdentity workWritten = makeWorkFileDurable(work, listRead);
  // From here the list is finished whatever comes: a break waits for the next area.
  const platform::BreaksHeldOff untilTheListIsWhole;
  const std::string listPath = list.hostPath();
  list.beginOverwrite(listRead);
  checkIo();
  noteCopyBack({location.listName, location.workName, listPath, work.hostPath(), listRead,
                workWritten, wantsBackupsRemoved(settings)});
  checkIo();
  copyBackAndClose(list, work, workWritten.size);
  clearCopyBack();
  checkIo();

  if (wantsBackupsRemoved(settings)) {
    work.text().erase();
    checkIo();
  }
  return RewriteResult::done;
}

}  // namespace flbanner
