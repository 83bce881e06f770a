// The copy back's record, byte for byte: a later version and the other host's build must read
// what this one wrote, so the bytes of each kind are written down here, not made by the code.
#include "areas/copy_back_record.h"

#include <gtest/gtest.h>

#include <string>

namespace flbanner {
namespace {

using namespace std::string_literals;

CopyBackRecord named(std::uint64_t listInode, std::string head) {
  CopyBackRecord record;
  record.listName = "C:\\A\\SFFILES.BBS";
  record.workName = "C:\\A\\BSFFILES.BBS";
  record.listInode = listInode;
  record.head = std::move(head);
  return record;
}

struct Golden {
  const char* kind;
  CopyBackRecord record;
  std::string bytes;
};

std::vector<Golden> goldenRecords() {
  CopyBackRecord journalled = named(1234567, "HEAD\r\nfile\r\n");
  CopyBackRecord fromWorkFile = named(42, "HEAD\r\n");
  const WholeText tail{70000, 0xFEDCBA9876543210ull};
  fromWorkFile.kind = tail;
  fromWorkFile.removeWork = true;
  CopyBackRecord inPlace = named(7, "HEAD\r\n");
  inPlace.removeWork = true;
  inPlace.kind = HeaderInPlace{5000};
  // What this version writes: the same, with what the list held before. A whole copy: the old
  // text's size and the hashes of its cells split at the new text's end, 4 bytes each,
  // little-endian; in place: the old header and the hash of the rest.
  CopyBackRecord printedJournal = journalled;
  printedJournal.kind =
      WholeTextAndOldPrint{{}, SectorPrint{1000, {0x04030201u, 0x0A0B0C0Du, 0xFFFFFFFFu}}};
  CopyBackRecord printedWorkFile = fromWorkFile;
  printedWorkFile.kind = WholeTextAndOldPrint{tail, SectorPrint{512, {0x12345678u}}};
  CopyBackRecord printedInPlace = inPlace;
  printedInPlace.kind = HeaderInPlaceAndOldHeader{{5000}, "head\r\n", 99};
  // What the recovery writes for a cut-off copy back with an upload after it: the bytes to add
  // after the new text, and the print of the list as found, split after them.
  CopyBackRecord uploadJournal = journalled;
  WholeTextAndUpload upload;
  upload.oldText = SectorPrint{20, {0x11223344u, 0x55667788u}};
  upload.appended = "UP\r\n";
  uploadJournal.kind = upload;
  CopyBackRecord uploadWorkFile = fromWorkFile;
  static_cast<WholeText&>(upload) = tail;
  upload.oldText = SectorPrint{600, {0x01010101u, 0x02020202u}};
  uploadWorkFile.kind = upload;
  const std::string names = "16:C:\\A\\SFFILES.BBS;17:C:\\A\\BSFFILES.BBS;";
  return {
      {"journalled, with the old text's print", printedJournal,
       "11:copy back 4;" + names + "7:1234567;12:HEAD\r\nfile\r\n;1:0;1:0;1:0;4:1000;12:" +
           "\x01\x02\x03\x04\x0D\x0C\x0B\x0A\xFF\xFF\xFF\xFF;"s},
      {"from the work file, with the old text's print", printedWorkFile,
       "11:copy back 4;" + names +
           "2:42;6:HEAD\r\n;5:70000;20:18364758544493064720;1:1;3:512;4:\x78\x56\x34\x12;"},
      {"journalled, with an upload after it", uploadJournal,
       "11:copy back 6;" + names + "7:1234567;12:HEAD\r\nfile\r\n;1:0;1:0;1:0;2:20;8:" +
           "\x44\x33\x22\x11\x88\x77\x66\x55;4:UP\r\n;"s},
      {"from the work file, with an upload after it", uploadWorkFile,
       "11:copy back 6;" + names + "2:42;6:HEAD\r\n;5:70000;20:18364758544493064720;1:1;3:600;8:" +
           "\x01\x01\x01\x01\x02\x02\x02\x02;4:UP\r\n;"s},
      {"in place, with the old header and the rest's hash", printedInPlace,
       "11:copy back 5;" + names + "1:7;6:HEAD\r\n;1:0;1:0;1:1;4:5000;6:head\r\n;2:99;"},
      {"journalled", journalled,
       "11:copy back 2;" + names + "7:1234567;12:HEAD\r\nfile\r\n;1:0;1:0;1:0;"},
      {"from the work file", fromWorkFile,
       "11:copy back 2;" + names + "2:42;6:HEAD\r\n;5:70000;20:18364758544493064720;1:1;"},
      {"in place", inPlace, "11:copy back 3;" + names + "1:7;6:HEAD\r\n;1:0;1:0;1:1;4:5000;"},
  };
}

TEST(CopyBackRecord, EachKindIsWrittenAsWrittenDownAndReadBack) {
  for (const Golden& golden : goldenRecords()) {
    SCOPED_TRACE(golden.kind);
    EXPECT_EQ(encodeCopyBackRecord(golden.record), golden.bytes);
    EXPECT_EQ(decodeCopyBackRecord(golden.bytes), golden.record);
  }
}

// Any byte of a host path passes, a colon, a semicolon and a NUL among them.
TEST(CopyBackRecord, FieldsHoldAnyBytes) {
  CopyBackRecord record = named(1, "a;b:c\0d"s);
  record.listName = "x;1:y"s;
  EXPECT_EQ(encodeCopyBackRecord(record).substr(15, 8), "5:x;1:y;");
  EXPECT_EQ(decodeCopyBackRecord(encodeCopyBackRecord(record)), record);
}

// A record that is not whole and right is no record: the recovery then keeps it and stops.
TEST(CopyBackRecord, AnythingElseIsRefused) {
  const std::string names = "16:C:\\A\\SFFILES.BBS;17:C:\\A\\BSFFILES.BBS;";
  const std::string fields = "1:7;6:HEAD\r\n;1:0;1:0;1:1;";
  for (const std::string& bytes : {
           ""s,
           "11:copy back 1;" + names + fields,                     // an earlier version's kind
           "11:copy back 7;" + names + fields,                     // a later version's kind
           "11:copy back 4;" + names + fields,                     // no old text's print
           "11:copy back 4;" + names + fields + "4:1000;4:abcd;",  // cells short of its size
           "11:copy back 4;" + names + fields + "4:1000;16:abcdabcdabcdabcd;",  // and too many
           "11:copy back 4;" + names + fields + "3:512;3:abc;",    // a cell not 4 bytes
           "11:copy back 6;" + names + fields + "1:4;4:abcd;",     // no upload
           "11:copy back 6;" + names + fields + "1:4;4:abcd;0:;",  // an empty upload
           // cells split at the new text's end, not after the upload
           "11:copy back 6;" + names + "1:7;6:HEAD\r\n;1:0;1:0;1:1;1:8;8:abcdabcd;4:UP\r\n;",
           "11:copy back 5;" + names + fields + "4:5000;",                // no old header
           "11:copy back 5;" + names + fields + "4:5000;5:head\r;2:99;",  // old header too short
           "11:copy back 5;" + names + fields + "4:5000;6:head\r\n;",     // no hash of the rest
           "11:copy back 2;" + names + fields + "x",                   // bytes after the last field
           "11:copy back 2;" + names + "1:7;6:HEAD\r\n;1:0;1:0;1:2;",  // removeWork is 0 or 1
           "11:copy back 2;" + names + "1:7;6:HEAD\r\n;1:0;1:0;",      // a field missing
           "11:copy back 2;" + names + "1:7;9:HEAD\r\n;1:0;1:0;1:1;",  // a length too long
           "11:copy back 2;" + names + "2:-7;6:HEAD\r\n;1:0;1:0;1:1;",  // a number with a sign
           "11:copy back 3;" + names + fields,                          // no size kept
           "11:copy back 3;" + names + fields + "1:5;",  // a size kept shorter than the head
           "11:copy back 3;" + names + "1:7;6:HEAD\r\n;1:9;1:0;1:1;4:5000;",  // and a tail
           "11:copy back 2;" + names + "1:7;6:HEAD\r\n;1:0;2:0x;1:1;",        // a number then not
           "11:copy back 2;" + names + "1:7;6:HEAD\r\n;1:0;1:0;1:1",          // its ';' missing
           "11copy back 2;"s,                                                 // no ':' at all
           "11x:copy back 2;" + names + fields,                               // a length then not
           "99999999999999999999999:copy back 2;" + names + fields,           // a length too big
       }) {
    EXPECT_EQ(decodeCopyBackRecord(bytes), std::nullopt) << bytes;
  }
}

// A record cut off anywhere before its end, as a write cut off leaves it, is no record: each
// field missing in turn, and each cut inside one.
TEST(CopyBackRecord, EveryPartOfARecordIsRefused) {
  for (const Golden& golden : goldenRecords()) {
    for (std::size_t size = 0; size < golden.bytes.size(); ++size) {
      EXPECT_EQ(decodeCopyBackRecord(std::string_view(golden.bytes).substr(0, size)), std::nullopt)
          << golden.kind << ", its first " << size << " bytes";
    }
  }
}

// A batch's record: its name, the number of its lists, and each list's record as a field of
// its own, in the order the lists are written; one list's record is written as itself.
TEST(CopyBackRecords, ABatchIsWrittenAsWrittenDownAndReadBack) {
  const std::vector<Golden> golden = goldenRecords();
  const CopyBackRecord& journalled = golden[0].record;
  const CopyBackRecord& inPlace = golden[4].record;
  const std::string batch = "12:copy backs 1;1:2;" + std::to_string(golden[0].bytes.size()) +
                            ":" + golden[0].bytes + ";" + std::to_string(golden[4].bytes.size()) +
                            ":" + golden[4].bytes + ";";
  EXPECT_EQ(encodeCopyBackRecords({&journalled, &inPlace}), batch);
  EXPECT_EQ(decodeCopyBackRecords(batch), (std::vector<CopyBackRecord>{journalled, inPlace}));
  EXPECT_EQ(encodeCopyBackRecords({&inPlace}), golden[4].bytes);
  // Every record of 1.0.0's and of this version's reads as a batch of one.
  for (const Golden& one : golden) {
    EXPECT_EQ(decodeCopyBackRecords(one.bytes), std::vector<CopyBackRecord>{one.record}) << one.kind;
  }
}

TEST(CopyBackRecords, ABatchNotWholeAndRightIsRefused) {
  const std::vector<Golden> golden = goldenRecords();
  const auto field = [](const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + bytes + ";";
  };
  const std::string first = field(golden[0].bytes);
  const std::string second = field(golden[4].bytes);
  for (const std::string& bytes : {
           "12:copy backs 1;1:2;" + first,                           // a record missing
           "12:copy backs 1;1:1;" + first,                           // a batch of one
           "12:copy backs 1;1:0;"s,                                  // of none
           "12:copy backs 1;1:3;" + first + second,                  // a count too high
           "12:copy backs 1;1:2;" + first + second + "x",            // bytes after the last
           "12:copy backs 1;1:2;" + first + field("11:copy back 9;"),  // a record unknown
           // 1.0.0's kinds keep nothing of the old text: never in a batch
           "12:copy backs 1;1:2;" + first + field(golden[5].bytes),
           "12:copy backs 2;1:2;" + first + second,                  // a later version's batch
           "12:copy backs 1;20:99999999999999999999;" + first + second,  // a count too big
       }) {
    EXPECT_EQ(decodeCopyBackRecords(bytes), std::nullopt) << bytes;
  }
  const std::string whole = "12:copy backs 1;1:2;" + first + second;
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_EQ(decodeCopyBackRecords(std::string_view(whole).substr(0, size)), std::nullopt)
        << "its first " << size << " bytes";
  }
}

}  // namespace
}  // namespace flbanner
