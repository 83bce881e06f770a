// DOS's limits on a name's length (dos_names.h, resolve): a full name of 80 characters or more
// at any component, or a name of 80 characters or more after its drive, is a missing path. The
// full name starts from the current directory's components as the emulator shows them, each
// folder listed through the folders the walk opens (folder_cache.h), by descriptors from the
// drive's root down. Internal to the name lookup.
#pragma once

#include "dos/drive_table.h"

namespace flbanner::dos::names {

// Whether DOS refuses the name that starts at `start` for its length. The current directory's
// own lengths are looked up (once a table) only when its components at their longest could
// make the difference.
bool tooLongForDos(InstalledTable& table, const Start& start);

}  // namespace flbanner::dos::names
