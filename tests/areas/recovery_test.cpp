// The recovery of an interrupted copy back, on every host: only a record is trusted, never the
// look of the files, and the next run makes of a record left behind what that record and the
// files it names say.
#include "areas/recovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "areas/copy_back_record.h"
#include "areas/sector_print.h"
#include "dos/content_hash.h"
#include "dos/io_failure.h"
#include "dos/run_file.h"
#include "platform/host.h"
#include "support/bbs_folder.h"
#include "support/numbered_areas.h"

namespace flbanner {
namespace {

using testing::BbsFolder;
using testing::fileLines;
using ::testing::HasSubstr;
using testing::headerBytes;
using testing::listOf;
using ::testing::Not;
using testing::ordinaryArea;
using testing::workOf;

// A record that names a copy back is trusted, never the look of the files: a list shortened by
// hand to a prefix of its kept work file stays as the sysop left it.
TEST(Kills, AShortenedListWithoutARecordIsTakenAsItStands) {
  BbsFolder bbs;
  bbs.settings({.removeBackups = "N"});
  bbs.areas({ordinaryArea("S", "A1")});
  bbs.write(listOf(1), "old\r\n" + fileLines(10));
  ASSERT_EQ(bbs.run().status, 0);
  const std::string kept = bbs.read(workOf(1));
  bbs.write(listOf(1), kept.substr(0, kept.size() - 40));
  bbs.settings({.headerLines = "6", .removeBackups = "N"});
  const auto rerun = bbs.run();
  ASSERT_EQ(rerun.status, 0);
  EXPECT_EQ(rerun.standardError, "");
  EXPECT_LT(bbs.read(listOf(1)).size(), kept.size());
}

// Puts `record` in the run file of `folder`, as a run does before it writes over a list, and
// lets the run file go as a killed run's goes: its lock ends with the handle, the record stays.
void leaveRunRecord(const std::filesystem::path& folder, const std::string& record) {
  std::filesystem::current_path(folder);
  RunFile runFile;
  std::string why;
  ASSERT_EQ(runFile.claim(why), RunClaim::claimed) << why;
  runFile.write(record);
  ASSERT_EQ(takeIoFailure(), 0);
}

// The list's inode number as the program's host tells it (on Windows, the file index).
std::uint64_t inodeOf(const std::filesystem::path& path) {
  platform::EntryInfo info;
  return platform::nativeHost().describeEntry(path.string(), false, info).ok() ? info.inode : 0;
}

// A copy back of area 1 cut off half way, after its first sector: the list half written, the
// work file whole, and the record of it, with the whole text in the record (journalled) or the
// work file's tail hashed.
struct CutOffCopyBack {
  std::string newText;
  CopyBackRecord record;
};

// Two areas, a run over area 2 alone, work files kept: what is left of area 1 is the record's.
void twoAreasRunOverTheSecond(BbsFolder& bbs) {
  bbs.settings({.headerLines = "6", .lastArea = "2", .firstArea = "2", .removeBackups = "N"});
  bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2")});
  bbs.write(listOf(2), "old\r\n");
}

CutOffCopyBack cutOffCopyBack(BbsFolder& bbs, bool journalled) {
  CutOffCopyBack out;
  const std::string header = headerBytes("BBS", "One", 1, 20);
  out.newText = header + fileLines(20);
  bbs.write(workOf(1), out.newText);
  bbs.write(listOf(1), out.newText.substr(0, kSectorSize) + "old tail\r\n");
  out.record = {"C:\\A1\\sffiles.bbs",
                "C:\\A1\\bsffiles.bbs",
                inodeOf(bbs.path() / listOf(1)),
                journalled ? out.newText : header,
                false,
                journalled ? WholeText{}
                           : WholeText{out.newText.size() - header.size(),
                                       ContentHash::of(out.newText.substr(header.size()))}};
  return out;
}

// The old file kept aside, so that the one written in its place is another file.
void keepAside(BbsFolder& bbs, const std::string& name) {
  const std::string text = bbs.read(name);
  std::filesystem::rename(bbs.path() / name, bbs.path() / "c/A1/OLD.BBS");
  bbs.write(name, text);
}

// What became of a list whose header alone was being written over, after the cut.
enum class ListSince : std::uint8_t {
  asCut,
  shorter,
  longer,
  restChangedAtTheSameSize,  // another program wrote one byte after the header
};

// A list whose header alone was being written over (the count of last night's list), cut off
// halfway through the header: the record holds the header and the list's size, and where it
// keeps the old header, that and the hash of the rest. The list is then changed as `since` says
// and the work file removed.
void headerOnly(BbsFolder& bbs, CopyBackRecord& record, std::string& slot, ListSince since,
                bool keepsOldHeader = false) {
  const std::string header = headerBytes("BBS", "One", 1, 20);
  const std::string lastNight = headerBytes("BBS", "One", 1, 19);
  ASSERT_EQ(header.size(), lastNight.size());
  const std::size_t half = header.size() / 2;
  std::string list = header.substr(0, half) + lastNight.substr(half) + fileLines(20);
  record.head = header;
  if (keepsOldHeader) {
    record.kind =
        HeaderInPlaceAndOldHeader{{list.size()}, lastNight, ContentHash::of(fileLines(20))};
  } else {
    record.kind = HeaderInPlace{list.size()};
  }
  if (since == ListSince::shorter) list.resize(list.size() - 10);
  if (since == ListSince::longer) list += fileLines(1);
  if (since == ListSince::restChangedAtTheSameSize) list[list.size() - 5] = 'X';
  bbs.write(listOf(1), list);
  std::filesystem::remove(bbs.path() / workOf(1));
  slot = encodeCopyBackRecord(record);
}

// Area 1's list as it stood before the copy back began: six header lines of the night before
// over the same file lines.
std::string oldListOfAreaOne() {
  std::string list;
  for (int line = 0; line < 6; ++line) list += "an old header line\r\n";
  return list + fileLines(20);
}

// The record made one of this version's, which keeps the print of the list's old text.
void keepTheOldPrint(CopyBackRecord& record, const std::string& oldList) {
  record.kind =
      WholeTextAndOldPrint{*record.wholeText(), SectorPrint::of(oldList, record.textSize())};
}

// A list too big for its record to hold its new text, and its work file gone: the record holds
// the new header, the size and hash of the rest and the old text's print, and the list what
// `listNow` makes of the old text (longer than the new: its header lines are) and the new one.
void bigListWithoutItsWorkFile(BbsFolder& bbs, CopyBackRecord& record,
                               std::string (*listNow)(const std::string& oldText,
                                                      const std::string& newText)) {
  std::string oldList;
  for (int line = 0; line < 6; ++line) oldList += std::string(200, '=') + "\r\n";
  oldList += fileLines(3000);
  const std::string header = headerBytes("BBS", "One", 1, 3000);
  const std::string newText = header + fileLines(3000);
  ASSERT_GT(newText.size(), kJournalledTextLimit);
  ASSERT_GT(oldList.size(), newText.size());
  bbs.write(listOf(1), listNow(oldList, newText));
  std::filesystem::remove(bbs.path() / workOf(1));
  record.head = header;
  record.kind =
      WholeText{newText.size() - header.size(), ContentHash::of(newText.substr(header.size()))};
  keepTheOldPrint(record, oldList);
}

// What is done to the files, the record or the slot before the next run; a slot left empty
// gets the record.
using Change = void (*)(BbsFolder&, CopyBackRecord&, std::string& slot);

struct RecordOutcome {
  const char* name;  // the row's name in the test's
  bool journalled;
  Change change;
  int status;
  const char* notice;
  bool listFinished;
  bool workKept;
  bool recordKept;
  // The slot holds one whole copy of the record: the other one damaged on the disk.
  bool oneCopyDamaged = false;
};

void PrintTo(const RecordOutcome& row, std::ostream* out) { *out << row.name; }

void nothing(BbsFolder&, CopyBackRecord&, std::string&) {}

constexpr const char* kFinished = "finished the interrupted copy back of C:\\A1\\sffiles.bbs";
constexpr const char* kWorkChanged = "its work file has changed since; the list was left as it is";
constexpr const char* kListChanged = "the list has changed since; the list was left as it is";
constexpr const char* kNotTheList = "the list is no longer the file that was being rewritten";
constexpr const char* kNotBegun =
    "the list does not begin with its new text; the list was left as it is";
constexpr const char* kWrittenSince = "has been written by another program since";
constexpr const char* kDamaged = "is damaged";
constexpr const char* kCheckByHand =
    "its work file is gone and the list holds neither its old text nor the new one";
// A record settled without a word: no line about a copy back at all.
constexpr const char* kQuiet = nullptr;

const RecordOutcome kRecordOutcomes[] = {
    {"HeaderWrittenOverInPlace", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string& slot) {
       headerOnly(bbs, record, slot, ListSince::asCut);
     },
     0, kFinished, true, false, false},
    {"HeaderWrittenOverInPlaceListShorterSince", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string& slot) {
       headerOnly(bbs, record, slot, ListSince::shorter);
     },
     0, kListChanged, false, false, false},
    {"HeaderWrittenOverInPlaceListLongerSince", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string& slot) {
       headerOnly(bbs, record, slot, ListSince::longer);
     },
     0, kListChanged, false, false, false},
    {"WholeRecord", false, nothing, 0, kFinished, true, true, false},
    {"JournalledRecord", true, nothing, 0, kFinished, true, true, false},
    {"RecordThatRemovesTheWorkFile", false,
     [](BbsFolder&, CopyBackRecord& record, std::string&) { record.removeWork = true; }, 0,
     kFinished, true, false, false},
    {"JournalledRecordWithoutItsWorkFile", true,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       std::filesystem::remove(bbs.path() / workOf(1));
     },
     0, kFinished, true, false, false},
    {"WorkFileCopiedToAnotherFileWithTheSameText", false,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) { keepAside(bbs, workOf(1)); }, 0, kFinished,
     true, true, false},
    {"WorkFileOfAnotherSize", false,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       std::filesystem::resize_file(bbs.path() / workOf(1), 100);
     },
     0, kWorkChanged, false, true, false},
    {"WorkFileOfTheSameSizeWithAnotherText", false,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       std::string text = bbs.read(workOf(1));
       text[text.size() - 5] = 'X';
       bbs.write(workOf(1), text);
     },
     0, kWorkChanged, false, true, false},
    {"WorkFileGone", false,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       std::filesystem::remove(bbs.path() / workOf(1));
     },
     0, "its work file is gone; the list was left as it is", false, false, false},
    {"ListReplacedSince", false,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) { keepAside(bbs, listOf(1)); }, 1,
     kNotTheList, false, true, true},
    {"ListGone", true,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       std::filesystem::remove(bbs.path() / listOf(1));
     },
     1, kNotTheList, false, true, true},
    // 1.0.0's records keep nothing of the old text: a list that does not begin with its new
    // text is not one the copy back reached, and it keeps an upload made since.
    {"RecordOverAListItNeverReached", false,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       bbs.write(listOf(1), "old\r\nold tail\r\nUPLOAD.ZIP 1 an upload\r\n");
     },
     0, kNotBegun, false, true, false},
    {"JournalledRecordOverAListItNeverReached", true,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       bbs.write(listOf(1), "old\r\nold tail\r\nUPLOAD.ZIP 1 an upload\r\n");
     },
     0, kNotBegun, false, true, false},
#if !defined(_WIN32)
    // Nothing at a recorded name holds the run up: a FIFO's open would wait for a writer.
    {"FifoAtTheListsName", true,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       std::filesystem::remove(bbs.path() / listOf(1));
       ASSERT_EQ(::mkfifo((bbs.path() / listOf(1)).c_str(), 0644), 0);
     },
     1, kNotTheList, false, true, true},
    {"FifoAtTheWorkFilesName", false,
     [](BbsFolder& bbs, CopyBackRecord&, std::string&) {
       std::filesystem::remove(bbs.path() / workOf(1));
       ASSERT_EQ(::mkfifo((bbs.path() / workOf(1)).c_str(), 0644), 0);
     },
     0, "its work file is gone; the list was left as it is", false, true, false},
#endif
    // The kinds that keep what the list held before.
    // The count lies in the header's second half: cut halfway, the list is still last night's,
    // which the record knows for the list the copy back never reached.
    {"HeaderWrittenOverInPlaceKeepingTheOldHeaderNeverReached", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string& slot) {
       headerOnly(bbs, record, slot, ListSince::asCut, true);
     },
     0, kQuiet, false, false, false},
    {"HeaderWrittenOverInPlaceKeepingTheOldHeaderRestChangedAtTheSameSize", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string& slot) {
       headerOnly(bbs, record, slot, ListSince::restChangedAtTheSameSize, true);
     },
     0, kWrittenSince, false, false, false},
    {"BigListUntouchedWithoutItsWorkFile", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string&) {
       bigListWithoutItsWorkFile(
           bbs, record, [](const std::string& oldText, const std::string&) { return oldText; });
     },
     0, kQuiet, false, false, false},
    {"BigListCutOffWithoutItsWorkFile", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string&) {
       bigListWithoutItsWorkFile(bbs, record,
                                 [](const std::string& oldText, const std::string& newText) {
                                   return newText.substr(0, 4096) + oldText.substr(4096);
                                 });
     },
     1, kCheckByHand, false, false, true},
    // The BBS appended an upload to the finished list: the record cannot tell it from old text
    // the cut did not reach, and the upload is never cut off.
    {"BigListFinishedThenAnUploadWithoutItsWorkFile", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string&) {
       bigListWithoutItsWorkFile(bbs, record, [](const std::string&, const std::string& newText) {
         return newText + "UPLOAD.ZIP    1234 12-26-26 Sent after the copy back\r\n";
       });
     },
     1, kCheckByHand, false, false, true},
    {"ListFolderGone", true,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string&) {
       keepTheOldPrint(record, oldListOfAreaOne());
       std::filesystem::remove_all(bbs.path() / "c/A1");
     },
     1, kNotTheList, false, false, true},
    {"FinishedListWhoseRecordRemovesTheWorkFile", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string&) {
       keepTheOldPrint(record, oldListOfAreaOne());
       record.removeWork = true;
       bbs.write(listOf(1), bbs.read(workOf(1)));
     },
     0, kQuiet, true, false, false},
    {"DamagedRecordOverAnUntouchedList", true,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string&) {
       keepTheOldPrint(record, oldListOfAreaOne());
       bbs.write(listOf(1), oldListOfAreaOne());
     },
     0, kQuiet, false, true, false, true},
    {"DamagedRecordOverAFinishedList", true,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string&) {
       keepTheOldPrint(record, oldListOfAreaOne());
       bbs.write(listOf(1), bbs.read(workOf(1)));
     },
     1, kDamaged, true, true, true, true},
    {"DamagedRecordOfTheEarlierKind", false, nothing, 1, kDamaged, false, true, true, true},
    {"WorkFileWithAnotherHeaderOfTheSameSize", false,
     [](BbsFolder& bbs, CopyBackRecord& record, std::string&) {
       std::string text = bbs.read(workOf(1));
       ASSERT_LT(5u, record.head.size());
       text[5] = text[5] == 'X' ? 'Y' : 'X';
       bbs.write(workOf(1), text);
     },
     0, kWorkChanged, false, true, false},
    {"RecordThisVersionCannotRead", false,
     [](BbsFolder&, CopyBackRecord&, std::string& slot) { slot = "3:new;kind of record;"; }, 1,
     "its record is one this version cannot read", false, true, true},
};

// One byte of the first of the slot's two copies of its record changed, the second left whole.
void damageTheFirstCopy(BbsFolder& bbs) {
  std::string slot = bbs.read(kRunFileName);
  slot[20] = static_cast<char>(slot[20] ^ 0x40);
  bbs.write(kRunFileName, slot);
}

// What the next run makes of a record left by a copy back cut off in area 1, in a run over
// area 2 alone: each record gives its own outcome, and only the record is trusted.
class EachKindOfRecord : public ::testing::TestWithParam<RecordOutcome> {};

TEST_P(EachKindOfRecord, GivesItsOwnOutcome) {
  const RecordOutcome& c = GetParam();
  BbsFolder bbs;
  twoAreasRunOverTheSecond(bbs);
  CutOffCopyBack cutOff = cutOffCopyBack(bbs, c.journalled);
  std::string slot;
  c.change(bbs, cutOff.record, slot);
  leaveRunRecord(bbs.path(), slot.empty() ? encodeCopyBackRecord(cutOff.record) : slot);
  if (c.oneCopyDamaged) damageTheFirstCopy(bbs);
  // A FIFO left there is not read: its open would wait for a writer.
  const bool listThere = std::filesystem::is_regular_file(bbs.path() / listOf(1));
  const std::string listBefore = listThere ? bbs.read(listOf(1)) : "";

  const auto rerun = bbs.run();
  EXPECT_EQ(rerun.status, c.status) << rerun.standardError;
  if (c.notice != kQuiet) {
    EXPECT_THAT(rerun.standardError, HasSubstr(c.notice));
  } else {
    EXPECT_THAT(rerun.standardError, Not(HasSubstr("copy back")));
  }
  if (listThere) {
    // A list not finished is left exactly as it was found.
    const std::string list = bbs.read(listOf(1));
    EXPECT_TRUE(list == (c.listFinished ? cutOff.newText : listBefore))
        << (c.listFinished ? "the list was not finished" : "the list was written");
  }
  EXPECT_EQ(bbs.exists(workOf(1)), c.workKept);
  EXPECT_EQ(bbs.exists(kRunFileName), c.recordKept);
  // A run stopped to keep a record touches no list; one that settled it goes on.
  EXPECT_EQ(bbs.read(listOf(2)), c.status == 0 ? headerBytes("BBS", "Two", 2, -5) : "old\r\n");
}

INSTANTIATE_TEST_SUITE_P(Recovery, EachKindOfRecord, ::testing::ValuesIn(kRecordOutcomes),
                         [](const ::testing::TestParamInfo<RecordOutcome>& row) {
                           return std::string(row.param.name);
                         });

// The record names its files by their DOS names, found again through the drive table of the
// run that reads it: the copy back is finished whatever host path leads to the drive now.
TEST(Recovery, ARecordFollowsTheDriveNamedAnotherWayAndTheTreeMoved) {
  struct Case {
    const char* what;
    // Gives the BBS folder to run in and the drive variable, after changing what it must.
    std::function<std::pair<std::filesystem::path, std::string>(const BbsFolder&)> rename;
  };
  const Case cases[] = {
    {"the drive named by a relative path",
     [](const BbsFolder& bbs) { return std::make_pair(bbs.path(), std::string("c")); }},
#if !defined(_WIN32)
    // The cross build's library makes no symbolic link, and wine none by its own call.
    {"the drive named through a symbolic link",
     [](const BbsFolder& bbs) {
       std::filesystem::create_directory_symlink(bbs.path() / "c", bbs.path() / "drive");
       return std::make_pair(bbs.path(), (bbs.path() / "drive").string());
     }},
#endif
    {"the whole tree moved",
     [](const BbsFolder& bbs) {
       std::filesystem::path moved = bbs.path().string() + "-moved";
       // Windows moves no folder that a process works in.
       std::filesystem::current_path(bbs.path().parent_path());
       std::filesystem::rename(bbs.path(), moved);
       return std::make_pair(moved, (moved / "c").string());
     }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    twoAreasRunOverTheSecond(bbs);
    const CutOffCopyBack cutOff = cutOffCopyBack(bbs, false);
    leaveRunRecord(bbs.path(), encodeCopyBackRecord(cutOff.record));
    const auto [folder, drive] = c.rename(bbs);
    const auto rerun = testing::runFlbanner(folder, {"XQJ"}, {"FLBANNER_DRIVE_C=" + drive});
    EXPECT_EQ(rerun.status, 0) << rerun.standardError;
    EXPECT_THAT(rerun.standardError, HasSubstr("finished the interrupted copy back"));
    EXPECT_TRUE(testing::readFile(folder / listOf(1)) == cutOff.newText);
    if (folder != bbs.path()) std::filesystem::rename(folder, bbs.path());
    std::filesystem::current_path(bbs.path());
  }
}

// A record left behind when its clear did not reach the disk (a power cut on a disk without a
// journal), after the area was done: the work file at its name is another text of the same size
// (or the next area's work file, whose inode it shares, here a hard link of it, which no copy
// back reads from). The hash tells them apart, and the list, whole, is left as it is.
TEST(Recovery, AStaleRecordNeverCopiesAnotherTextIn) {
  for (const bool sharedInode : {false, true}) {
    SCOPED_TRACE(sharedInode ? "the next area's work file" : "another text of the same size");
    BbsFolder bbs;
    twoAreasRunOverTheSecond(bbs);
    const CutOffCopyBack cutOff = cutOffCopyBack(bbs, false);
    bbs.write(listOf(1), cutOff.newText);  // the copy back had finished
    std::string other = cutOff.newText;
    other.replace(other.size() - 30, 10, "XXXXXXXXXX");
    if (sharedInode) {
      bbs.write(workOf(2), other);
      std::filesystem::remove(bbs.path() / workOf(1));
      std::filesystem::create_hard_link(bbs.path() / workOf(2), bbs.path() / workOf(1));
    } else {
      bbs.write(workOf(1), other);
    }
    leaveRunRecord(bbs.path(), encodeCopyBackRecord(cutOff.record));
    const auto rerun = bbs.run();
    EXPECT_EQ(rerun.status, 0) << rerun.standardError;
    EXPECT_THAT(rerun.standardError, HasSubstr(sharedInode ? "its work file is not flbanner's own"
                                                           : "its work file has changed since"));
    EXPECT_TRUE(bbs.read(listOf(1)) == cutOff.newText);
  }
}

// A slot with no whole copy of its record (neither hash matches) is a record cut off in its own
// write, before anything it names was touched: it is dropped without a word.
TEST(Recovery, ATornSlotIsDroppedWithoutAWord) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "6", .removeBackups = "N"});
  bbs.areas({ordinaryArea("One", "A1")});
  bbs.write(listOf(1), "old\r\n");
  CopyBackRecord record;
  record.listName = "C:\\A1\\sffiles.bbs";
  record.workName = "C:\\A1\\bsffiles.bbs";
  record.head = "text";
  leaveRunRecord(bbs.path(), encodeCopyBackRecord(record));
  std::string slot = bbs.read(kRunFileName);
  slot[20] = static_cast<char>(slot[20] ^ 0x40);
  slot[slot.size() / 2 + 20] = static_cast<char>(slot[slot.size() / 2 + 20] ^ 0x40);
  bbs.write(kRunFileName, slot);
  const auto rerun = bbs.run();
  EXPECT_EQ(rerun.status, 0);
  EXPECT_EQ(rerun.standardError, "");
  EXPECT_EQ(bbs.read(listOf(1)), headerBytes("BBS", "One", 1, -5));
  EXPECT_FALSE(bbs.exists(kRunFileName));
}

// Damage to the first copy of a cut-off copy back's record, its second copy whole, is damage:
// the run stops keeping every file, never going on over the cut-off list.
TEST(Recovery, DamageToTheFirstCopyOfTheRecordKeepsEveryFile) {
  const auto zeroed = [](std::size_t from, std::size_t count) {
    return [=](std::string& slot) { slot.replace(from, count, count, '\0'); };
  };
  const struct {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"its first 12 bytes zeroed", zeroed(0, 12)},
      {"its first 512 bytes zeroed", zeroed(0, 512)},
      {"zeros over its first mark", zeroed(0, 8)},
      {"bytes cut out of its first copy", [](std::string& slot) { slot.erase(40, 100); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BbsFolder bbs;
    twoAreasRunOverTheSecond(bbs);
    const CutOffCopyBack cutOff = cutOffCopyBack(bbs, true);
    const std::string listBefore = bbs.read(listOf(1));
    leaveRunRecord(bbs.path(), encodeCopyBackRecord(cutOff.record));
    std::string slot = bbs.read(kRunFileName);
    ASSERT_GT(slot.size() / 2, 512u);
    c.damage(slot);
    bbs.write(kRunFileName, slot);
    const auto rerun = bbs.run();
    EXPECT_EQ(rerun.status, 1) << rerun.standardError;
    EXPECT_THAT(rerun.standardError, HasSubstr("is damaged"));
    EXPECT_EQ(bbs.read(listOf(1)), listBefore);
    EXPECT_EQ(bbs.read(listOf(2)), "old\r\n");
    EXPECT_EQ(bbs.read(kRunFileName), slot);
  }
}

#if !defined(_WIN32)
// A batch's record: each list judged and finished as one list's, in order. Where the first list's
// copy back was cut off and an upload appended after it, the record that keeps the upload keeps
// the second list's too: the recovery stopped at that second list (a FIFO stands at its name)
// leaves both in the run file, and once the FIFO is gone the next run finishes the second list
// from the record. The first list has its new text and the upload after it, once.
TEST(Recovery, ABatchKeepsTheListsNotJudgedYetWhenItKeepsAnUpload) {
  BbsFolder bbs;
  bbs.settings({.headerLines = "6", .lastArea = "3", .firstArea = "3"});
  bbs.areas({ordinaryArea("One", "A1"), ordinaryArea("Two", "A2"), ordinaryArea("Three", "A3")});
  bbs.write(listOf(3), "old\r\n");
  const std::string upload = "UPLOAD.ZIP  4711 an upload\r\n";
  std::vector<CopyBackRecord> records;
  std::vector<std::string> newTexts;
  std::vector<std::string> cutOffs;
  for (int area = 1; area <= 2; ++area) {
    const std::string section = area == 1 ? "One" : "Two";
    const std::string oldList = oldListOfAreaOne();
    const std::string newText = headerBytes("BBS", section, area, 20) + fileLines(20);
    ASSERT_GT(newText.size(), kSectorSize);
    CopyBackRecord record{"C:\\A" + std::to_string(area) + "\\sffiles.bbs",
                          "C:\\A" + std::to_string(area) + "\\bsffiles.bbs",
                          0,
                          newText,
                          true,
                          WholeText{}};
    keepTheOldPrint(record, oldList);
    records.push_back(record);
    newTexts.push_back(newText);
    cutOffs.push_back(newText.substr(0, kSectorSize) + oldList.substr(kSectorSize));
  }
  bbs.write(listOf(1), cutOffs[0] + upload);
  std::filesystem::create_directories((bbs.path() / listOf(2)).parent_path());
  ASSERT_EQ(::mkfifo((bbs.path() / listOf(2)).c_str(), 0644), 0);
  leaveRunRecord(bbs.path(), encodeCopyBackRecords({&records[0], &records[1]}));

  const auto stopped = bbs.run();
  EXPECT_EQ(stopped.status, 1) << stopped.standardError;
  EXPECT_TRUE(bbs.read(listOf(1)) == newTexts[0] + upload);
  std::filesystem::remove(bbs.path() / listOf(2));
  bbs.write(listOf(2), cutOffs[1]);
  const auto finished = bbs.run();
  EXPECT_EQ(finished.status, 0) << finished.standardError;
  EXPECT_THAT(finished.standardError, HasSubstr("finished the interrupted copy back of C:\\A2"));
  EXPECT_TRUE(bbs.read(listOf(1)) == newTexts[0] + upload);
  EXPECT_TRUE(bbs.read(listOf(2)) == newTexts[1]);
  EXPECT_FALSE(bbs.exists(kRunFileName));
  EXPECT_EQ(bbs.read(listOf(3)), headerBytes("BBS", "Three", 3, -5));
}
#endif

}  // namespace
}  // namespace flbanner
