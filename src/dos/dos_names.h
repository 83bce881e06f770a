// DOS names on the host, for the file services: the drive table, the DOS current directory,
// and the walk that matches one component at a time ignoring case (dos_files.h gives the
// rules). It asks the host only to open, list and describe folders and entries, so every host
// shares it.
//
// The walk goes by descriptors: the drive's folder is opened by its path (the sysop's own
// setting) and each folder below it is opened from the one before it, never through a link; a
// link is read and judged by the protected-links rule against the folder it stands in, then
// followed by the walk itself. The entry a name resolves to is opened, described, removed and
// its folder synced through the folder the walk opened (openResolved and the calls beside it),
// so what the checks judged is what the opens get, however the names change meanwhile.
//
// The walk lists a folder when an exact lookup cannot answer, and keeps the listing, and the
// folders it opened, while they are proven to hold (folder_cache.h): the list, its work file
// and the erase of the work file are found in one listing, and the lists of a run's areas in one
// folder (the CD-ROM areas') in one listing while nothing changes it. What the file services
// create or erase is noted in the listing at once, so it stays exact for this program's own
// changes within the area.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host.h"

namespace flbanner::dos {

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

struct Resolution {
  int failure = 0;
  std::string hostPath;
  bool exists = false;  // the last component names an existing entry
  platform::EntryKind kind = platform::EntryKind::unknown;  // as a folder listing gives it
  bool ownFile = false;       // a file this program created since the folder was listed
  bool creatable = false;     // with failure 2: DOS would create a new file at hostPath
  std::string untrustedLink;  // with failure 5: the link the walk would not follow
  // Where the last component stands (with `exists` or `creatable`): the open folder that the
  // walk looked in, kept at least until the next area (or the next name resolved without a drive
  // table), and the entry's host name in it. The opens below go through these, never through
  // hostPath again, so what the walk judged is what they reach.
  platform::FolderHandle folder;
  std::string entryName;
  LinkRule links = LinkRule::followAny;  // the rule it was resolved under
  bool onReadOnlyDrive = false;          // its drive is marked read-only (DriveTable::readOnly)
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

// The entry a resolution found, or the place of a new one, through the folder the walk opened.
// A link at the entry's name is followed by this program (never by the host's open), under the
// rule the name was resolved by, every folder of its target opened from the one before it; an
// open whose request says `noFollow` gives `isLink` there. A refused link is access denied (5)
// and named in where.untrustedLink.
platform::HostStatus openResolved(Resolution& where, const platform::OpenRequest& request,
                                  platform::FileHandle& file);
// A link at the name is described itself unless `followLink` (the host follows it then: for a
// question about attributes alone).
platform::HostStatus describeResolved(const Resolution& where, bool followLink,
                                      platform::EntryInfo& info);
// Removes the entry itself (a link, never what it leads to).
platform::HostStatus removeResolved(const Resolution& where);
// Syncs the folder that holds `hostPath`: the folder the walk opened where one is open under
// that path, else the folder at that path.
platform::HostStatus syncFolderHolding(const std::string& hostPath);

// A regular file now stands at this host path, or none does.
void noteCreated(const std::string& hostPath);
void noteErased(const std::string& hostPath);

}  // namespace flbanner::dos
