// DOS names on this machine, for the POSIX file services: the drive table, the DOS current
// directory, and the walk that matches one component at a time ignoring case (dos_files.h
// gives the rules).
//
// The walk lists a folder when an exact lookup cannot answer, and keeps the listing until
// forgetFolders: the list, its work file and the erase of the work file are found in one
// listing. What the file services create or erase is noted in the listing at once, so it stays
// exact for this program's own changes. Across areas only what folders on the way show to the
// emulator (listed once a run) is kept.
#pragma once

#include <string>
#include <string_view>

namespace flbanner::dos {

struct Resolution {
  int failure = 0;
  std::string hostPath;
  bool exists = false;     // the last component names an existing entry
  unsigned char type = 0;  // its type as a folder listing gives it (DT_*), DT_UNKNOWN if not known
  bool ownFile = false;    // a file this program created since the folder was listed
};

Resolution resolve(std::string_view dosName);

// A regular file now stands at this host path, or none does.
void noteCreated(const std::string& hostPath);
void noteErased(const std::string& hostPath);

}  // namespace flbanner::dos
