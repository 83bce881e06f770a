// DOS names on the host, for the file services: the drive table, the DOS current directory,
// and the walk that matches one component at a time ignoring case (dos_files.h gives the
// rules). It asks the host only to list folders and describe entries, so every host shares it.
//
// The walk lists a folder when an exact lookup cannot answer, and keeps the listing until
// forgetFolders: the list, its work file and the erase of the work file are found in one
// listing. What the file services create or erase is noted in the listing at once, so it stays
// exact for this program's own changes; nothing learned is kept across areas.
#pragma once

#include <string>
#include <string_view>

#include "platform/host.h"

namespace flbanner::dos {

struct Resolution {
  int failure = 0;
  std::string hostPath;
  bool exists = false;  // the last component names an existing entry
  platform::EntryKind kind = platform::EntryKind::unknown;  // as a folder listing gives it
  bool ownFile = false;  // a file this program created since the folder was listed
};

Resolution resolve(std::string_view dosName);

// A regular file now stands at this host path, or none does.
void noteCreated(const std::string& hostPath);
void noteErased(const std::string& hostPath);

}  // namespace flbanner::dos
