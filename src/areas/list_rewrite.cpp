#include "areas/list_rewrite.h"

#include "areas/header_box.h"
#include "textfile/dos_files.h"
#include "textfile/io_failure.h"
#include "textfile/text_file.h"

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

// Where the area line of the header box stands in the work file, and how wide it is.
struct WorkFileLayout {
  std::int64_t listLines = 0;  // the lines of the list, the skipped header lines included
  std::uint64_t areaLineOffset = 0;
  std::size_t areaLineWidth = 0;
};

// Writes the header box, with this count text, and the list's lines after its header lines.
WorkFileLayout writeWorkFile(const Settings& settings, const AreaRecord& record,
                             std::string_view areaText, std::string_view countText, TextFile& list,
                             TextFile& work) {
  WorkFileLayout layout;
  for (int skipped = 0; skipped < settings.headerLines; ++skipped) {
    const bool atEnd = list.atEof();
    checkIo();
    if (atEnd) break;  // skipping past the end does nothing
    list.passLine();
    checkIo();
    list.skipLine();
    checkIo();
    ++layout.listLines;
  }

  const auto box =
      composeHeaderBox(settings.bbsName.view(), record.sectionName.view(), areaText, countText);
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (i == 4) layout.areaLineWidth = box[i].size();
    if (i < 4) layout.areaLineOffset += box[i].size() + 2;
    work.writeString(box[i]);
    work.writeEol();
    checkIo();
  }

  layout.listLines += list.copyLinesTo(work);
  checkIo();
  return layout;
}

}  // namespace

RewriteResult rewriteList(const Settings& settings, const AreaRecord& record, std::int16_t area) {
  const ListLocation location = locateList(record, area);
  // From an area path of 79 characters on, both names are cut to the same text: creating the
  // work file would empty the list before it is read.
  if (boundName(location.listName) == boundName(location.workName)) {
    return RewriteResult::listUnavailable;
  }

  TextFile work;
  work.assign(location.workName);
  work.openWrite();
  checkIo();

  TextFile list;
  list.assign(location.listName);
  list.openRead();
  if (takeIoFailure() != 0) return RewriteResult::listUnavailable;

  // One pass over the list: the lines are counted as they are copied, and the area line, whose
  // width does not depend on the count, is written again once the count is known.
  const Text areaText = formatInteger(area);
  WorkFileLayout layout = writeWorkFile(settings, record, areaText.view(), "0", list, work);
  // Counted wide, so that a long list never wraps to a negative count.
  const Text countText = formatInteger(layout.listLines - settings.headerLines);
  const std::string areaLine = composeAreaLine(areaText.view(), countText.view());
  if (areaLine.size() == layout.areaLineWidth) {
    work.overwriteAt(layout.areaLineOffset, areaLine);
    checkIo();
  } else {
    // A count too long for the line's fill (beyond any real list): build the work file again.
    list.openRead();
    if (takeIoFailure() != 0) return RewriteResult::listUnavailable;
    work.openWrite();
    checkIo();
    writeWorkFile(settings, record, areaText.view(), countText.view(), list, work);
  }

  // Reopening the work file writes out what it still holds; only then is the list replaced.
  work.openRead();
  checkIo();
  list.openWrite();
  checkIo();
  work.copyRestVerbatimTo(list);
  checkIo();
  work.close();
  checkIo();
  list.close();
  checkIo();

  if (wantsBackupsRemoved(settings)) {
    work.erase();
    checkIo();
  }
  return RewriteResult::done;
}

}  // namespace flbanner
