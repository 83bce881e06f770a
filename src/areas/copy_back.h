// The record of a copy back in progress, written to the run file before a list is written over and
// cleared once the list holds its whole new text; and the finishing of a copy back that a
// crash, a kill, a full disk or a power cut cut off.
//
// Only the record is trusted, never the contents of the files: a list shorter than its work
// file may be one the sysop shortened by hand.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/dos_files.h"

namespace flbanner {

struct CopyBackRecord {
  std::string listName;  // the DOS names, as the run built them
  std::string workName;
  std::string listPath;  // where they led on the host
  std::string workPath;
  dos::FileIdentity list;  // the list as it was read
  dos::FileIdentity work;  // the work file, whole and on the disk
  bool removeWork = false;
};

std::string encodeCopyBackRecord(const CopyBackRecord& record);
std::optional<CopyBackRecord> decodeCopyBackRecord(std::string_view bytes);

// Before the list is written over: the record is in the run file and on the disk. A failure is
// recorded.
void noteCopyBack(const CopyBackRecord& record);
// Once the list holds its whole text and is on the disk.
void clearCopyBack();

// At the start of every run, with the run file held: when a copy back was cut off and its work
// file is still the one recorded, the list gets the work file's whole text again; a line on
// standard error says what was done, or why nothing could be. A failure while copying ends
// the program with the run-time failure report, and the record stays for the next run.
void finishInterruptedCopyBack();

}  // namespace flbanner
