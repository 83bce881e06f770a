// DOS names on the host, for the file services: the drive table, the DOS current directory,
// and the walk that matches one component at a time ignoring case (dos_files.h gives the
// rules). It asks the host only to list folders and describe entries, so every host shares it.
//
// The walk lists a folder when an exact lookup cannot answer, and keeps the listing until
// forgetFolders: the list, its work file and the erase of the work file are found in one
// listing. What the file services create or erase is noted in the listing at once, so it stays
// exact for this program's own changes. Across areas only what folders on the way show to the
// emulator (listed once a run) is kept.
#pragma once

#include <cstdint>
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
  bool creatable = false;     // with failure 2: DOS would create a new file at hostPath
  std::string untrustedLink;  // with failure 5: the link the walk would not follow
};

// Which symbolic links the walk follows. A file the program will write (a list, a work file)
// is reached only through links that the kernel's protected-links rule would follow in a
// sticky folder: owned by the user running the program, by root, or by the owner of the folder
// that holds the link. Anything else could lead a run of the sysop's, or root's, to write over
// a file that the link's owner could not write themselves.
enum class LinkRule : std::uint8_t {
  followAny,             // files only read: the settings file, the area file
  protectedOnTheWay,     // the folders on the way (a work file's own name is never followed)
  protectedToTheFile,    // the folders on the way and the file itself (a list)
};

// Besides the walk, a name is held to DOS's limits: a full name (the drive's current folder
// when the name is relative, then each component in the form DOS gives it, joined by
// backslashes, without the drive) of 80 characters or more at any component is a missing path
// (3), as is a name of 80 characters or more after its drive. A new file is never made under a
// last component DOS rejects: one with a second dot is a missing file (2), one with a character
// DOS does not take a missing path (3).
Resolution resolve(std::string_view dosName, LinkRule links = LinkRule::followAny);

// Whether two names lead DOS to one file: the same drive, folders and last component once each
// is in the form DOS gives it (a list and its work file whose names meet after the 8.3 cut).
bool sameDosFile(std::string_view a, std::string_view b);

// A regular file now stands at this host path, or none does.
void noteCreated(const std::string& hostPath);
void noteErased(const std::string& hostPath);

}  // namespace flbanner::dos
