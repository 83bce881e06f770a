// A BBS of numbered areas, for the tests that run over several: area N is the section "Area N"
// in the folder C:\AN, with its list SFFILES.BBS and its work file BSFFILES.BBS there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "dos/run_file.h"
#include "support/bbs_folder.h"

namespace flbanner::testing {

inline std::string listOf(int area) { return "c/A" + std::to_string(area) + "/SFFILES.BBS"; }
inline std::string workOf(int area) { return "c/A" + std::to_string(area) + "/BSFFILES.BBS"; }

// The header box a run gives area N's list of `count` files.
inline std::string headerOf(int area, int count) {
  return headerBytes("BBS", "Area " + std::to_string(area), area, count);
}

// The area file's records of areas 1 to `count`.
inline std::vector<AreaRecord> numberedAreas(int count) {
  std::vector<AreaRecord> records;
  for (int a = 1; a <= count; ++a) {
    records.push_back(ordinaryArea("Area " + std::to_string(a), "A" + std::to_string(a)));
  }
  return records;
}

// The BBS as it stands before a run over areas 1 to `count`: the settings (so many header
// lines, backups removed or not), each area's list holding `oldList(area)`, and neither a work
// file nor the run file left from an earlier run.
template <typename OldList>
void resetNumberedAreas(const BbsFolder& bbs, int count, int headerLines, const char* removeBackups,
                        OldList oldList) {
  bbs.settings({.headerLines = std::to_string(headerLines),
                .lastArea = std::to_string(count),
                .removeBackups = removeBackups});
  for (int a = 1; a <= count; ++a) {
    bbs.write(listOf(a), oldList(a));
    std::filesystem::remove(bbs.path() / workOf(a));
  }
  std::filesystem::remove(bbs.path() / kRunFileName);
}

// The run file holds a copy back's record (not an empty slot), a record of `listName`'s copy
// back where one is named.
inline bool recordPending(const BbsFolder& bbs, const std::string& listName = "") {
  if (!bbs.exists(kRunFileName)) return false;
  const std::string slot = bbs.read(kRunFileName);
  return slot.rfind("FLBRUN03", 0) == 0 && slot.find(listName) != std::string::npos;
}

}  // namespace flbanner::testing
