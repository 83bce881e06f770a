#include "areas/list_rewrite.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "areas/copy_back_record.h"
#include "areas/header_box.h"
#include "areas/sector_print.h"
#include "dos/content_hash.h"
#include "dos/dos_devices.h"
#include "dos/dos_files.h"
#include "dos/dos_names.h"
#include "dos/io_failure.h"
#include "dos/notices.h"
#include "dos/program_end.h"
#include "dos/rewrite_file.h"
#include "dos/run_file.h"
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
//
// Where the setting removes it and the record will hold the whole new text, the text is built
// in memory instead and no file is made: the file would go again at the area's end, unseen, and
// its making is sure to succeed as it would for the DOS program (its name is free, its folder
// writable, its disk has the room).
class WorkFile {
 public:
  WorkFile(const std::string& name, const dos::FileIdentity& listRead, bool inMemory)
      : file_(inMemory ? kMemoryBuffer : TextFile::kDefaultBufferSize),
        listRead_(listRead),
        inMemory_(inMemory) {
    file_.assign(name);
  }
  RewriteFile& file() { return file_; }
  // A file on the disk was made.
  bool made() const { return made_; }
  // Makes it, once; false, with nothing touched, when its name leads to the list, or to what
  // the run did not make and may not replace.
  bool make() {
    if (made_ || file_.inMemory()) return true;
    if (inMemory_) {
      file_.openInMemory();
      return true;
    }
    if (!file_.openScratch(&listRead_)) return false;
    checkIo();
    made_ = true;
    if (!file_.notice().empty()) writeNotice(file_.notice());
    return true;
  }

 private:
  // Every write goes to memory as it is made: the buffer only gathers small ones.
  static constexpr std::size_t kMemoryBuffer = 4096;

  RewriteFile file_;
  const dos::FileIdentity& listRead_;
  const bool inMemory_;
  bool made_ = false;
};

// What the steps of one list's rewrite share.
struct ListRewrite {
  ListRewrite(const Settings& theSettings, const AreaRecord& theRecord, std::int16_t theArea,
              ListLocation theLocation)
      : settings(theSettings), record(theRecord), area(theArea), location(std::move(theLocation)) {}

  const Settings& settings;
  const AreaRecord record;  // its own: a staged list outlives the driver's copy
  const std::int16_t area;
  const ListLocation location;
  RewriteFile list;
  dos::FileIdentity listRead;  // the list as it was opened
  PassPrinter oldTextRead;     // the old text's print, from the pass that reads the list
  // The hash of the list after its header lines, where they were read again for the work file.
  std::optional<std::uint64_t> restHashRead;
  std::optional<WorkFile> work;  // once the list is one to rewrite
  CopyBackRecord copyBack;       // the new text, as the record of the copy back holds it
};

enum class Built : std::uint8_t {
  changed,        // the work file holds the new text, or the record will
  headerChanged,  // only the header differs: the record will hold it and the list's size
  unchanged,      // the list holds the new text already
  workRefused,    // refused: the work file's name leads to the list, or to what is not ours
};

// The new header box, counting no files yet. The area line's width does not depend on the
// count (header_box.h), so the line is written again in place once the count is known.
struct NewHeader {
  Text areaText;
  std::string text;
  std::size_t areaLineOffset = 0;
};

NewHeader composeHeader(const ListRewrite& rewrite) {
  NewHeader header{formatInteger(rewrite.area), {}, 0};
  const auto box = composeHeaderBox(rewrite.settings.bbsName.view(),
                                    rewrite.record.sectionName.view(), header.areaText.view(), "0");
  for (std::size_t i = 0; i < box.size(); ++i) {
    if (i == kAreaLineIndex) header.areaLineOffset = header.text.size();
    header.text += box[i];
    header.text += "\r\n";
  }
  return header;
}

// Puts the count in the header; gives the new area line.
std::string countInto(NewHeader& header, std::int64_t files) {
  // Counted wide, so that a long list never wraps to a negative count.
  const Text countText = formatInteger(files);
  static_assert(kCountTextMaxWidth >= 15);
  std::string areaLine = composeAreaLine(header.areaText.view(), countText.view());
  header.text.replace(header.areaLineOffset, areaLine.size(), areaLine);
  return areaLine;
}

// The list's header lines as they stand, when they take as many bytes as the new header and the
// list may be left as it is; else empty. Only a list that could be written over on its handle
// may, so that every failure writing it would meet (a read-only list) is met the same way.
std::string listHeaderInPlace(ListRewrite& rewrite, const NewHeader& header) {
  const std::optional<std::string_view> start = rewrite.list.bytesReadSoFar();
  if (start && start->size() == header.text.size() && rewrite.list.writableInPlace() &&
      !rewrite.listRead.readOnly) {
    return std::string(*start);
  }
  return {};
}

// The work file, made if it is not yet, gets the new header as it stands, and its tail starts.
// False, with nothing written, when the work file is refused (WorkFile::make).
bool startWorkFile(ListRewrite& rewrite, const NewHeader& header) {
  WorkFile& work = *rewrite.work;
  if (!work.make()) return false;
  work.file().text().writeString(header.text);
  checkIo();
  // A text small enough to be journalled is kept whole in memory as it is written.
  const std::size_t size = header.text.size();
  work.file().startTail(size < kJournalledTextLimit ? kJournalledTextLimit - size : 0);
  return true;
}

// As startWorkFile, and then the list's bytes from the end of its header lines up to `listUpTo`,
// read again, seen by `seen` when it is given.
bool startWorkFileWithList(ListRewrite& rewrite, const NewHeader& header, std::uint64_t listUpTo,
                           ReadTap* seen = nullptr) {
  if (!startWorkFile(rewrite, header)) return false;
  rewrite.work->file().writeBytesOf(rewrite.list, header.text.size(), listUpTo, seen);
  checkIo();
  return true;
}

// The old text's print, in cells of 4 bytes, fits the record beside a new text's head and the
// record's other fields.
bool printFitsTheRecord(std::uint64_t headSize, std::uint64_t oldSize, std::uint64_t split) {
  constexpr std::uint64_t kRoomForTheRest = 4096;
  return headSize + 4 * cellCount(oldSize, split) + kRoomForTheRest <= run_slot::kMaxRecord;
}

// Once the list is known to be rewritten, the pass that goes on reading it prints its old text
// as it goes, wherever the print may go in the record (with a head that may be a whole
// journalled text, and a split anywhere); nothing otherwise. A rerun that leaves the list as it
// is never pays for a print.
PassPrinter* printerOfThePass(ListRewrite& rewrite) {
  if (!printFitsTheRecord(kJournalledTextLimit, rewrite.listRead.size, 1)) return nullptr;
  return &rewrite.oldTextRead;
}

struct CopiedLines {
  std::int64_t lines = 0;    // the lines after the header lines
  bool asTheyStand = false;  // every one came out as it stands, and nothing is written yet
  bool workRefused = false;  // refused: nothing is written
};

// The list's lines after its header lines go to the work file after the new header, counted.
// Where the list may be left as it is (`listHeader`, its header lines, is not empty), nothing is
// written for as long as its lines come out of the one pass as they stand: the work file gets
// the header and the lines read so far (again, from the page cache as a rule) only once they
// differ. The old text's print then starts with the header lines and the lines read again.
CopiedLines copyListLines(ListRewrite& rewrite, const NewHeader& header,
                          const std::string& listHeader) {
  TextFile& text = rewrite.list.text();
  CopiedLines copied;
  PassPrinter* const printer = printerOfThePass(rewrite);
  if (!listHeader.empty()) {
    const TextFile::LinesPassed passed = text.passLinesAsTheyStand();
    checkIo();
    copied.lines = passed.lines;
    copied.asTheyStand = passed.wholeFile;
    if (copied.asTheyStand) return copied;
    if (printer != nullptr) printer->takenFromDisk(0, listHeader);
    copied.workRefused = !startWorkFileWithList(rewrite, header, text.readPosition(), printer);
    if (copied.workRefused) return copied;
    rewrite.work->file().text().writeString(passed.owed);
    checkIo();
  } else {
    copied.workRefused = !startWorkFile(rewrite, header);
    if (copied.workRefused) return copied;
  }
  text.tapReads(printer);
  copied.lines += text.copyLinesTo(rewrite.work->file().text());
  checkIo();
  return copied;
}

// Every line of the list came out as it stands: only the header can differ, or nothing, and the
// list needs writing over in its header alone, or not at all. The work file still gets the
// whole text where `textNeededInWork`: where it is kept, and wherever writing it might fail as
// it did for the DOS program.
Built judgeInPlace(ListRewrite& rewrite, NewHeader& header, const std::string& listHeader,
                   bool textNeededInWork) {
  const std::uint64_t listSize = rewrite.list.text().readPosition();
  if (textNeededInWork) {
    ContentHash rest;
    ReadTapTo hashRest([&rest](std::uint64_t, std::string_view bytes) { rest.add(bytes); });
    if (!startWorkFileWithList(rewrite, header, listSize, &hashRest)) return Built::workRefused;
    rewrite.restHashRead = rest.value();
  }
  if (listHeader == header.text) return Built::unchanged;
  CopyBackRecord& copyBack = rewrite.copyBack;
  copyBack = {};
  copyBack.listName = rewrite.location.listName;
  copyBack.workName = rewrite.location.workName;
  copyBack.listInode = rewrite.listRead.inode;
  copyBack.head = std::move(header.text);
  copyBack.removeWork = wantsBackupsRemoved(rewrite.settings);
  // The hash of the rest is taken at the point of no return (printOldText).
  copyBack.kind = HeaderInPlaceAndOldHeader{{listSize}, listHeader, 0};
  return Built::headerChanged;
}

// The record of a copy back from the work file, which holds the new text; a text small enough
// is journalled whole in the record instead.
CopyBackRecord recordOfWorkFile(ListRewrite& rewrite, std::string header) {
  const WrittenTail tail = rewrite.work->file().tail();
  checkIo();
  CopyBackRecord copyBack;
  copyBack.listName = rewrite.location.listName;
  copyBack.workName = rewrite.location.workName;
  copyBack.listInode = rewrite.listRead.inode;
  copyBack.head = std::move(header);
  copyBack.removeWork = wantsBackupsRemoved(rewrite.settings);
  // A text built in memory is journalled whatever its size: one longer than the list could
  // give comes from a list that grew while it was read, which the check at the point of no
  // return finds changed.
  if (tail.kept &&
      (rewrite.work->file().inMemory() || copyBack.head.size() + tail.size <= kJournalledTextLimit)) {
    copyBack.head += tail.bytes;
    copyBack.kind = WholeText{};
  } else {
    copyBack.kind = WholeText{tail.size, tail.hash};
  }
  return copyBack;
}

// The new text, from the one pass over the list: the header box with the count the pass finds,
// and the list's lines after its header lines. Sets the record of the copy back to come.
Built buildWorkFile(ListRewrite& rewrite, bool textNeededInWork) {
  NewHeader header = composeHeader(rewrite);
  const std::int64_t headerLines = skipHeaderLines(rewrite.settings, rewrite.list.text());
  const std::string listHeader = listHeaderInPlace(rewrite, header);
  const CopiedLines copied = copyListLines(rewrite, header, listHeader);
  if (copied.workRefused) return Built::workRefused;
  const std::string areaLine =
      countInto(header, headerLines + copied.lines - rewrite.settings.headerLines);
  if (copied.asTheyStand) return judgeInPlace(rewrite, header, listHeader, textNeededInWork);
  rewrite.work->file().overwriteAt(header.areaLineOffset, areaLine);
  checkIo();
  rewrite.copyBack = recordOfWorkFile(rewrite, std::move(header.text));
  return Built::changed;
}

// The work file is made now unless making it later is sure to go as it would now.
Built buildNewText(ListRewrite& rewrite) {
  const std::uint64_t longest = longestTextFor(rewrite.listRead.size);
  const bool makeWorkLater = wantsBackupsRemoved(rewrite.settings) &&
                             dos::scratchSurelyMade(rewrite.location.workName, longest);
  // A list that cannot be written over leaves the DOS program's work file behind, holding the
  // new text, as the run stops.
  const bool listWritable = rewrite.list.writableInPlace() && !rewrite.listRead.readOnly;
  rewrite.work.emplace(rewrite.location.workName, rewrite.listRead,
                       makeWorkLater && listWritable && longest <= kJournalledTextLimit);
  if (!makeWorkLater && !rewrite.work->make()) return Built::workRefused;
  return buildWorkFile(rewrite, !makeWorkLater);
}

// Names that would make the work file the list itself, or name something else entirely: a DOS
// name ends at its first NUL byte (a CD-ROM area's names never hold one, whatever its unused
// path holds), and an area path can make both names one file to DOS once they are cut to 79
// characters and their components to 8.3. DOS's create of the work file would then empty the
// list, or make an empty one where none is; where the folder is missing it finds nothing to
// create in, and DOS's own outcome (a missing path) stands. Gives the reason, or nothing.
std::optional<std::string> refusedNames(const ListLocation& location) {
  if (location.listName.find('\0') != std::string::npos) return "its path holds a NUL byte";
  const std::string listName = boundName(location.listName);
  if (!dos::sameDosFile(listName, boundName(location.workName))) return std::nullopt;
  if (dos::locate(listName).failure == failure::kPathNotFound) return std::nullopt;
  if (dos::sameDosFile(location.listName, location.workName)) {
    return "the 8.3 cut makes the list and the work file one name to DOS";
  }
  return "its path is so long that the list and the work file have one name";
}

// The notice names the list both ways: as the area record gives it, and where it is here.
std::string listNamed(const std::string& listName, const std::string& hostPath) {
  return hostPath.empty() ? listName : listName + " (" + hostPath + ")";
}

RewriteResult refuse(std::int16_t area, const std::string& reason, const std::string& listName,
                     const std::string& hostPath = {}) {
  writeNotice("area " + formatInteger(area).str() + " refused, its list " +
              listNamed(listName, hostPath) + " left as it is: " + reason);
  return RewriteResult::listUnavailable;
}

RewriteResult noteMissing(std::int16_t area, const RewriteFile& list, int code) {
  writeNotice("area " + formatInteger(area).str() + ": its list " +
              listNamed(list.name(), list.hostPath()) +
              " cannot be opened: " + describeFailure(code));
  return RewriteResult::listUnavailable;
}

// As the DOS program left a missing list: an empty work file beside it, unless what stands at
// its name is another user's that this run may not replace.
void leaveEmptyWorkFile(const std::string& workName) {
  RewriteFile work;
  work.assign(workName);
  if (!work.openScratch(nullptr)) {
    writeNotice("the work file " + workName + " was left as it is: " + work.notice());
    return;
  }
  checkIo();
  work.text().close();
  checkIo();
}

// Opens the list to be rewritten and learns what it is. Gives the area's result when it is not
// one to rewrite.
std::optional<RewriteResult> openList(ListRewrite& rewrite) {
  const std::string& listName = rewrite.location.listName;
  rewrite.list.assign(listName);
  rewrite.list.openForRewrite();
  if (rewrite.list.refusal() == dos::Refusal::untrustedLink) {
    takeIoFailure();
    return refuse(rewrite.area, "the way to it goes through a link: " + rewrite.list.notice(),
                  listName, rewrite.list.hostPath());
  }
  if (const int code = takeIoFailure(); code != 0) {
    leaveEmptyWorkFile(rewrite.location.workName);
    return noteMissing(rewrite.area, rewrite.list, code);
  }
  rewrite.listRead = rewrite.list.identity();
  checkIo();
  const dos::FileIdentity& listRead = rewrite.listRead;
  if (!listRead.regular) {
    return refuse(rewrite.area, "it is not a regular file", listName, rewrite.list.hostPath());
  }
  // Another user's file may have a name in this list's folder that this program could write
  // over: only the sysop's own files are written through a second name.
  if (listRead.links > 1 && !listRead.ownedByThisUser()) {
    return refuse(rewrite.area, "it is a hard link to a file of another user", listName,
                  rewrite.list.hostPath());
  }
  return std::nullopt;
}

// Before the record relies on the work file, the work file is known to be a file apart from
// the list holding every byte written to it, and that text and the work file's name are on the
// disk. A work file that was there already may be one a killed run made and never synced the
// folder of, so its name is synced as a new one's is.
void checkWorkFileWritten(ListRewrite& rewrite);

void makeWorkFileReady(ListRewrite& rewrite) {
  RewriteFile& work = rewrite.work->file();
  work.syncToDisk();
  checkIo();
  work.syncName();
  checkIo();
  checkWorkFileWritten(rewrite);
}

// The work file, its text and name on the disk, is a file apart from the list that holds every
// byte written to it.
void checkWorkFileWritten(ListRewrite& rewrite) {
  RewriteFile& work = rewrite.work->file();
  const dos::FileIdentity written = work.identity();
  checkIo();
  if (!written.regular || written.sameFileAs(rewrite.listRead) ||
      written.size != rewrite.copyBack.textSize() || written.size != work.text().bytesWritten()) {
    recordFailure(failure::kDiskWrite, {"cannot write", work.name(), work.hostPath()});
    checkIo();
  }
}

void closeWorkFile(ListRewrite& rewrite) {
  if (!rewrite.work->made() || !rewrite.work->file().text().isOpen()) return;
  rewrite.work->file().text().close();
  checkIo();
}

// The work file, closed, goes when the settings say so.
void removeWorkFile(ListRewrite& rewrite) {
  if (!rewrite.work->made() || !wantsBackupsRemoved(rewrite.settings)) return;
  rewrite.work->file().text().erase();
  checkIo();
}

// A nightly rerun over a list with no new upload: its text stays as it is, with its date.
void leaveAsItIs(ListRewrite& rewrite) {
  closeWorkFile(rewrite);
  rewrite.list.text().close();
  checkIo();
  removeWorkFile(rewrite);
}

// The print the pass that read the list made, whole: the bytes after a Ctrl-Z, where the pass
// stopped, read now, and the sector the split falls inside hashed again in two, from the block
// at hand or read again. Nothing where the pass did not print from the list's start, or saw
// another size than the list had when it was opened (it changed: the check after will tell).
std::optional<SectorPrint> printOfThePass(ListRewrite& rewrite, std::uint64_t split) {
  PassPrinter& printer = rewrite.oldTextRead;
  rewrite.list.text().tapReads(nullptr);
  const std::uint64_t size = rewrite.listRead.size;
  if (printer.broken() || printer.size() > size) return std::nullopt;
  if (printer.size() < size) {
    rewrite.list.readRange(printer.size(), size, printer);
    checkIo();
    if (printer.broken() || printer.size() != size) return std::nullopt;
  }
  const PassPrinter::Span span = printer.sectorSplitBy(split);
  if (span.end == span.start) return printer.printSplitAt(split, {});
  if (const std::optional<std::string_view> held =
          rewrite.list.text().bytesHeld(span.start, span.end)) {
    return printer.printSplitAt(split, *held);
  }
  std::string sector;
  ReadTapTo readSector([&sector](std::uint64_t, std::string_view bytes) { sector += bytes; });
  rewrite.list.readRange(span.start, span.end, readSector);
  checkIo();
  return printer.printSplitAt(split, sector);
}

// What the list holds, as the record keeps it to tell the list as the copy back may leave it
// from one another program writes later: the old text's print, or the hash of what follows a
// header written over in place. From the pass that read the list where it printed it, or from
// the work file's copy of the list where it hashed the rest (the list read once, or twice where
// the work file is made anyway), else from the bytes in memory when they are the whole list,
// else by reading it again (from the page cache, as a rule).
//
// Every byte printed was read after the list's identity was taken at its open, and before the
// check at the point of no return (commit), which compares that identity with the list's as it
// is then, with other writers held off from just before it: where it finds the list unchanged,
// the bytes printed are the list's as the copy back finds them.
void printOldText(ListRewrite& rewrite) {
  CopyBackRecord& copyBack = rewrite.copyBack;
  const std::optional<std::string_view> read = rewrite.list.bytesReadSoFar();
  const bool whole = read && read->size() == rewrite.listRead.size;
  if (auto* const inPlace = std::get_if<HeaderInPlaceAndOldHeader>(&copyBack.kind)) {
    if (rewrite.restHashRead) {
      inPlace->restHash = *rewrite.restHashRead;
      return;
    }
    if (whole) {
      inPlace->restHash = ContentHash::of(read->substr(copyBack.head.size()));
      return;
    }
    std::string head;
    ContentHash rest;
    rewrite.list.readWhole(copyBack.head.size(), head, rest);
    checkIo();
    inPlace->restHash = rest.value();
    return;
  }
  // A print that would not fit the record (an old text of more than about 128 MiB) is left
  // out: the record is then of 1.0.0's kind, whose copy back the next run finishes whatever the
  // list holds.
  const std::uint64_t split = copyBack.textSize();
  if (!printFitsTheRecord(copyBack.head.size(), rewrite.listRead.size, split)) return;
  const auto printed = [&copyBack](SectorPrint print) {
    copyBack.kind = WholeTextAndOldPrint{*copyBack.wholeText(), std::move(print)};
  };
  if (std::optional<SectorPrint> print = printOfThePass(rewrite, split)) {
    printed(std::move(*print));
    return;
  }
  if (whole) {
    printed(SectorPrint::of(*read, split));
    return;
  }
  SectorPrinter printer(split);
  rewrite.list.readWhole([&printer](std::string_view bytes) { printer.add(bytes); });
  checkIo();
  printed(SectorPrint{printer.size(), printer.cells()});
}

// The text the list gets from the record: all of it, or the head over the list's own.
TextOver textFromTheRecord(ListRewrite& rewrite) {
  const CopyBackRecord& copyBack = rewrite.copyBack;
  TextOver over{&rewrite.list, copyBack.head, std::nullopt};
  if (const HeaderInPlace* inPlace = copyBack.headerInPlace()) over.keptSize = inPlace->listSize;
  return over;
}

// The list, being written over, gets its whole new text from the work file or from the record;
// it is on the disk, and both files are closed.
void copyBack(ListRewrite& rewrite) {
  const CopyBackRecord& copyBack = rewrite.copyBack;
  if (copyBack.needsWorkFile()) {
    return copyBackAndClose(rewrite.list, rewrite.work->file(), copyBack.textSize());
  }
  finishAll({textFromTheRecord(rewrite)});
  closeWorkFile(rewrite);
}

// Once the list holds its whole new text on the disk, the record is no longer needed.
void clearRecord(RunFile& runFile) {
  clearCopyBack(runFile);
  checkIo();
}

// What a try found of the list at its point of no return.
enum class ListAtCommit : std::uint8_t {
  asRead,            // written over, whole
  changed,           // another program wrote it after it was read
  othersHaveItOpen,  // another program kept it open, free to write it at any moment
  failed,            // the check failed: the failure is pending
};

// Whether the list is still the file, with the text, that was read, as its handle tells; from
// here until its close, as far as the host can, no one else writes it. A list another program
// keeps open to write cannot be held off, and what it writes would land in the middle of the
// copy back: it is not written either. Readers are no reason to wait (the copy back's end
// proves the list then). The list is read on a handle that may write it; where that one
// cannot, beginOverwrite opens it again by name, which must come before the hold (the
// program's own open would wait for it).
//
// With `failed`, a failure is left pending and `failed` given instead of the run ending.
ListAtCommit listStillAsRead(ListRewrite& rewrite, bool mayFail = false) {
  const auto stopped = [mayFail] {
    if (!mayFail) checkIo();
    return pendingFailure() != 0;
  };
  rewrite.list.beginOverwrite(rewrite.listRead);
  if (stopped()) return ListAtCommit::failed;
  const dos::Hold hold = rewrite.list.holdOthersOff();
  const dos::FileIdentity now = rewrite.list.identity();
  if (stopped()) return ListAtCommit::failed;
  if (!now.unchangedSince(rewrite.listRead)) return ListAtCommit::changed;
  return hold == dos::Hold::othersHaveItOpen ? ListAtCommit::othersHaveItOpen
                                             : ListAtCommit::asRead;
}

// The point of no return is writing over the list. Before it, the list is known to be the very
// file that was read, unchanged since, and a file apart from the work file, and the run file
// records the copy back and where its whole new text is, on the disk, so that whatever cuts the
// copy off (a kill, a full disk, a power cut), the next run finishes it. Anything but `asRead`
// with nothing written. The old text is printed (printOldText) before.
ListAtCommit commit(ListRewrite& rewrite, RunFile& runFile) {
  if (const ListAtCommit found = listStillAsRead(rewrite); found != ListAtCommit::asRead) {
    return found;
  }
  noteCopyBack(runFile, rewrite.copyBack);
  checkIo();
  copyBack(rewrite);
  clearRecord(runFile);
  return ListAtCommit::asRead;
}

// The new text is built from bytes that are no longer the list's: nothing is written, and the
// work file goes where the settings remove it, or where this try made it. A list the DOS program
// never reached (`reached` false: a batch's list after the one the run stopped at) loses only
// the work file this try made, as the DOS program had made none.
void dropThisTry(ListRewrite& rewrite, bool reached = true) {
  rewrite.list.text().close();
  checkIo();
  closeWorkFile(rewrite);
  if (rewrite.work->made() && ((reached && wantsBackupsRemoved(rewrite.settings)) ||
                               rewrite.work->file().text().createdByOpen())) {
    rewrite.work->file().text().erase();
    checkIo();
  }
}

// What the last try that wrote nothing learned of the list.
struct TryLeftAlone {
  std::string listNamedAs;  // the list's name as the sysop knows it
  ListAtCommit found = ListAtCommit::changed;
};

RewriteResult resultOf(Built built) {
  return built == Built::headerChanged ? RewriteResult::headerRewritten : RewriteResult::rewritten;
}

// The most a batch holds: few enough lists that the run keeps them open at once, few enough
// bytes that their record stays well within the run file's slot. A list whose own record is
// bigger is written alone.
constexpr std::size_t kBatchLists = 32;
constexpr std::uint64_t kBatchBytes = 256 * 1024;
static_assert(kBatchBytes < run_slot::kMaxRecord / 2);

// What the record of a staged list takes in the batch's, about.
std::uint64_t recordBytes(const ListRewrite& rewrite) {
  const CopyBackRecord& copyBack = rewrite.copyBack;
  std::uint64_t bytes = copyBack.head.size() + copyBack.listName.size() +
                        copyBack.workName.size() + 256;
  if (const WholeTextAndOldPrint* printed = copyBack.oldPrint()) {
    bytes += 4 * printed->oldText.cells.size();
  }
  if (const auto* oldHeader = std::get_if<HeaderInPlaceAndOldHeader>(&copyBack.kind)) {
    bytes += oldHeader->oldHead.size();
  }
  return bytes;
}

// The most text the work files of a batch's lists hold, not yet on the disk, at once.
constexpr std::uint64_t kBatchWorkBytes = 64u << 20;

// The bytes of the list's work file that a batch's sync puts on the disk: none where the
// record holds the text.
std::uint64_t workBytes(const ListRewrite& rewrite) {
  return rewrite.copyBack.needsWorkFile() ? rewrite.copyBack.textSize() : 0;
}

// A list goes into a batch where its record tells what the list held before (the recovery
// judges a batch's lists by it alone) in few enough bytes, and where its work file, if it needs
// one, holds few enough.
bool stagesInABatch(const ListRewrite& rewrite) {
  return rewrite.copyBack.knowsOldText() && recordBytes(rewrite) <= kBatchBytes &&
         workBytes(rewrite) <= kBatchWorkBytes;
}

// An area whose names are a DOS device's (NUL.SFF, say): DOS opens and creates the device, so
// no file of the drive is read or written. The list reads as empty and takes what is written:
// the area is left as it is. A device that cannot be read is a list DOS cannot open. A work
// file that is a device while the list is not would give back nothing to copy over the list,
// which DOS would empty: refused.
std::optional<RewriteResult> atDevices(std::int16_t area, const ListLocation& location) {
  const std::optional<dos::DosDevice> list = dos::deviceAt(boundName(location.listName));
  const std::optional<dos::DosDevice> work = dos::deviceAt(boundName(location.workName));
  if (!list && !work) return std::nullopt;
  const std::string device = std::string(list ? list->name : work->name);
  if (!list) {
    return refuse(area,
                  "its work file " + location.workName + " is the DOS device " + device +
                      ", which would give back nothing to copy over the list",
                  location.listName);
  }
  const std::string named = "area " + formatInteger(area).str() + ": its list " +
                            location.listName + " is the DOS device " + device;
  if (list->openFailure != 0) {
    writeNotice(named + ", which cannot be opened: " + describeFailure(list->openFailure));
    return RewriteResult::listUnavailable;
  }
  writeNotice(named +
              ": it reads as empty and takes what is written, so no file was read or "
              "written");
  return RewriteResult::unchanged;
}

// One try at the area, from its start; nothing when the list changed under it, or another
// program kept it open, before anything was written.
std::optional<RewriteResult> tryRewrite(const Settings& settings, const AreaRecord& record,
                                        std::int16_t area, RunFile& runFile,
                                        TryLeftAlone& leftAlone, ListBatch* batch) {
  // What the name lookup learned of folders in the last area, or the last try, is proven first.
  dos::recheckFolders();
  ListLocation location = locateList(record, area);
  if (const std::optional<std::string> reason = refusedNames(location)) {
    return refuse(area, *reason, location.listName);
  }
  if (const std::optional<RewriteResult> result = atDevices(area, location)) return *result;
  auto rewriting = std::make_unique<ListRewrite>(settings, record, area, std::move(location));
  ListRewrite& rewrite = *rewriting;
  if (const std::optional<RewriteResult> result = openList(rewrite)) return *result;
  // A list a staged area has too (two areas of one list), or made as its work file, is read
  // once that area's text is written, as the DOS program read it; a staged list at this area's work file's name is
  // written before this area's create empties it, as the DOS program had written it.
  if (batch != nullptr &&
      (batch->holdsList(rewrite.listRead) || batch->holdsListAt(rewrite.location.workName))) {
    rewrite.list.text().close();
    checkIo();
    batch->commitForLater();
    return tryRewrite(settings, record, area, runFile, leftAlone, batch);
  }
  leftAlone.listNamedAs = listNamed(rewrite.list.name(), rewrite.list.hostPath());
  const Built built = buildNewText(rewrite);
  if (built == Built::workRefused) {
    const RewriteFile& work = rewrite.work->file();
    const bool theList = work.refusal() == dos::Refusal::isTheList;
    return refuse(area,
                  "its work file " + rewrite.location.workName +
                      (theList ? " is the list: " + work.notice()
                               : ": " + work.notice() + "; its owner or root can remove it"),
                  rewrite.location.listName, rewrite.list.hostPath());
  }
  if (built == Built::unchanged) {
    leaveAsItIs(rewrite);
    return RewriteResult::unchanged;
  }
  // From the bytes as they were read: the check at the commit tells whether they still are.
  printOldText(rewrite);
  if (batch != nullptr && stagesInABatch(rewrite)) {
    // A work file the copy back comes from stays open until then.
    if (!rewrite.copyBack.needsWorkFile()) closeWorkFile(rewrite);
    batch->stage(std::make_unique<ListBatch::Staged>(std::move(rewriting), built));
    return RewriteResult::staged;
  }
  // The lists are written in the order of their areas: the staged ones first.
  if (batch != nullptr && !batch->empty()) batch->commitForLater();
  if (rewrite.copyBack.needsWorkFile()) makeWorkFileReady(rewrite);
  // From here the list is finished whatever comes: a break waits for the next area.
  const platform::BreaksHeldOff untilTheListIsWhole;
  leftAlone.found = commit(rewrite, runFile);
  if (leftAlone.found != ListAtCommit::asRead) {
    dropThisTry(rewrite);
    return std::nullopt;
  }
  removeWorkFile(rewrite);
  return resultOf(built);
}

// A list that another program writes between this program's read and its copy back, or keeps
// open then, is read again, this many times in all: in the first pass until it is found kept
// open, and the rest once the other areas are done.
constexpr int kTriesAtAList = 3;

RewriteResult tryAtMost(int tries, const Settings& settings, const AreaRecord& record,
                        std::int16_t area, RunFile& runFile, AreaPass pass, ListBatch* batch) {
  TryLeftAlone leftAlone;
  for (int tried = 0; tried < tries; ++tried) {
    if (const std::optional<RewriteResult> result =
            tryRewrite(settings, record, area, runFile, leftAlone, batch)) {
      return *result;
    }
    if (pass == AreaPass::first && leftAlone.found == ListAtCommit::othersHaveItOpen) {
      return RewriteResult::listLeftForLater;
    }
  }
  writeNotice("area " + formatInteger(area).str() + ": its list " + leftAlone.listNamedAs +
              (leftAlone.found == ListAtCommit::othersHaveItOpen
                   ? " was kept open by another program"
                   : " kept changing while it was read") +
              "; it was left as it is");
  return RewriteResult::listKeptChanging;
}

}  // namespace

RewriteResult rewriteList(const Settings& settings, const AreaRecord& record, std::int16_t area,
                          RunFile& runFile, AreaPass pass, ListBatch* batch) {
  return tryAtMost(pass == AreaPass::first ? kTriesAtAList : kTriesAtAList - 1, settings, record,
                   area, runFile, pass, batch);
}

// ---- the batch ----

struct ListBatch::Staged {
  Staged(std::unique_ptr<ListRewrite> theRewrite, Built theBuilt)
      : rewrite(std::move(theRewrite)), built(theBuilt) {}
  std::unique_ptr<ListRewrite> rewrite;
  Built built;
  bool changedSinceRead = false;  // dropped out: another program wrote it since it was read
  std::optional<dos::FileIdentity> workFile;  // the work file it made, which the commit may erase
};

ListBatch::ListBatch(RunFile& runFile) : runFile_(runFile) {}

ListBatch::~ListBatch() {
  if (!staged_.empty()) clearEndCleanup();
}

bool ListBatch::holdsList(const dos::FileIdentity& list) const {
  return std::any_of(staged_.begin(), staged_.end(), [&list](const auto& staged) {
    return staged->rewrite->listRead.sameFileAs(list) ||
           (staged->workFile && staged->workFile->sameFileAs(list));
  });
}

bool ListBatch::holdsListAt(const std::string& dosName) const {
  if (staged_.empty()) return false;
  const std::optional<dos::FileIdentity> found = dos::identityAt(dosName);
  return found && holdsList(*found);
}

void ListBatch::stage(std::unique_ptr<Staged> list) {
  const std::uint64_t bytes = recordBytes(*list->rewrite);
  const std::uint64_t work = workBytes(*list->rewrite);
  if (!staged_.empty() &&
      (stagedBytes_ + bytes > kBatchBytes || stagedWorkBytes_ + work > kBatchWorkBytes)) {
    commitForLater();
  }
  if (staged_.empty()) setEndCleanup(&ListBatch::commitAtTheEnd, this);
  if (list->rewrite->work->made()) {
    list->workFile = dos::identityAt(list->rewrite->location.workName);
  }
  stagedBytes_ += bytes;
  stagedWorkBytes_ += work;
  staged_.push_back(std::move(list));
  if (staged_.size() >= kBatchLists) commitForLater();
}

std::vector<std::unique_ptr<ListBatch::Staged>> ListBatch::takeStaged() {
  if (!staged_.empty()) clearEndCleanup();
  stagedBytes_ = 0;
  stagedWorkBytes_ = 0;
  return std::exchange(staged_, {});
}

void ListBatch::commitAtTheEnd(void* batch) {
  auto& self = *static_cast<ListBatch*>(batch);
  std::vector<std::unique_ptr<Staged>> lists = self.takeStaged();
  self.writeStaged(lists);
}

void ListBatch::commitForLater() {
  const std::vector<RewriteResult> results = commit();
  committed_.insert(committed_.end(), results.begin(), results.end());
}

std::vector<RewriteResult> ListBatch::commit() {
  std::vector<std::unique_ptr<Staged>> lists = takeStaged();
  std::vector<RewriteResult> results = writeStaged(lists);
  // A list another program wrote since it was read is done again at once, alone, as the DOS
  // program did it before the next area: that area may read the same list, or make its work
  // file where the list is. One kept open is left for later, as it is alone.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i]->changedSinceRead) continue;
    const ListRewrite& dropped = *lists[i]->rewrite;
    areaAtWork_ = dropped.area;
    results[i] = tryAtMost(kTriesAtAList - 1, dropped.settings, dropped.record, dropped.area,
                           runFile_, AreaPass::first, nullptr);
  }
  areaAtWork_.reset();
  return results;
}

namespace {

// The lists found as they were read: one record, their texts, one sync, each proven and
// closed, the record cleared, their work files gone where the settings say.
void writeAsRead(RunFile& runFile, const std::vector<ListRewrite*>& asRead,
                 std::optional<std::int16_t>& areaAtWork) {
  std::vector<const CopyBackRecord*> records;
  std::vector<TextOver> texts;
  std::vector<RewriteFile*> files;
  std::vector<ListRewrite*> fromWorkFiles;
  std::vector<RewriteFile*> workFiles;
  for (ListRewrite* rewrite : asRead) {
    records.push_back(&rewrite->copyBack);
    files.push_back(&rewrite->list);
    if (rewrite->copyBack.needsWorkFile()) {
      texts.push_back(TextOver::fromWorkFile(rewrite->list, rewrite->work->file(),
                                             rewrite->copyBack.textSize()));
      fromWorkFiles.push_back(rewrite);
      workFiles.push_back(&rewrite->work->file());
    } else {
      texts.push_back(textFromTheRecord(*rewrite));
    }
  }
  // The work files' texts, and their names, reach the disk before the record relies on them.
  areaAtWork = asRead.front()->area;
  if (!workFiles.empty()) {
    const bool namesSynced = syncAllToDisk(workFiles);
    checkIo();
    for (ListRewrite* rewrite : fromWorkFiles) {
      areaAtWork = rewrite->area;
      if (!namesSynced) {
        rewrite->work->file().syncName();
        checkIo();
      }
      checkWorkFileWritten(*rewrite);
    }
  }
  areaAtWork = asRead.front()->area;
  noteCopyBacks(runFile, records);
  checkIo();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    areaAtWork = asRead[i]->area;
    writeTextOver(texts[i]);
  }
  areaAtWork = asRead.front()->area;
  syncAllToDisk(files);
  checkIo();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    areaAtWork = asRead[i]->area;
    closeProven(texts[i]);
  }
  clearRecord(runFile);
  for (ListRewrite* rewrite : asRead) removeWorkFile(*rewrite);
}

}  // namespace

// The commit itself: every staged list checked and held, one record for those still as read,
// their texts written, one sync of them all, each proven and closed, the record cleared. A list
// that changed, or that a writer keeps open, is left for later.
std::vector<RewriteResult> ListBatch::writeStaged(std::vector<std::unique_ptr<Staged>>& lists) {
  std::vector<RewriteResult> results(lists.size());
  const platform::BreaksHeldOff untilEveryListIsWhole;
  std::vector<ListRewrite*> asRead;
  // A list whose check fails stops the run there: the lists before it are written first, as the
  // DOS program had written them, and the failure is told of that list's area.
  std::optional<std::pair<int, FailureDetail>> stoppedAt;
  std::int16_t stoppedArea = 0;
  std::size_t i = 0;
  for (; i < lists.size() && !stoppedAt; ++i) {
    ListRewrite& rewrite = *lists[i]->rewrite;
    const ListAtCommit found = listStillAsRead(rewrite, true);
    if (found == ListAtCommit::asRead) {
      asRead.push_back(&rewrite);
      results[i] = resultOf(lists[i]->built);
    } else if (found == ListAtCommit::failed) {
      stoppedArea = rewrite.area;
      stoppedAt.emplace(pendingFailure(), pendingFailureDetail());
      takeIoFailure();
    } else {
      dropThisTry(rewrite);
      results[i] = RewriteResult::listLeftForLater;
      lists[i]->changedSinceRead = found == ListAtCommit::changed;
    }
  }
  for (; i < lists.size(); ++i) dropThisTry(*lists[i]->rewrite, false);
  if (!asRead.empty()) writeAsRead(runFile_, asRead, areaAtWork_);
  if (stoppedAt) {
    areaAtWork_ = stoppedArea;
    recordFailure(stoppedAt->first, std::move(stoppedAt->second));
    checkIo();
  }
  areaAtWork_.reset();
  return results;
}

}  // namespace flbanner
