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

  // Counted wide, so that a long list never wraps to a negative count.
  std::int64_t lineCount = 0;
  while (!list.atEof()) {
    checkIo();
    list.passLine();
    checkIo();
    ++lineCount;
    list.skipLine();
    checkIo();
  }
  checkIo();
  const Text countText = formatInteger(lineCount - settings.headerLines);

  list.openRead();
  if (takeIoFailure() != 0) return RewriteResult::listUnavailable;

  for (int skipped = 0; skipped < settings.headerLines; ++skipped) {
    list.passLine();
    checkIo();
    list.skipLine();
    checkIo();
  }

  for (const std::string& line : composeHeaderBox(settings.bbsName.view(),
                                                  record.sectionName.view(),
                                                  formatInteger(area).view(), countText.view())) {
    work.writeString(line);
    work.writeEol();
    checkIo();
  }

  while (!list.atEof()) {
    checkIo();
    list.copyLineTo(work);
    checkIo();
    list.skipLine();
    checkIo();
    work.writeEol();
    checkIo();
  }
  checkIo();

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
