// One area's file list through its work file: the old header lines out, the header box in,
// every other line kept.
#pragma once

#include <cstdint>
#include <string>

#include "areas/area_file.h"
#include "settings/settings.h"

namespace flbanner {

class RunFile;

// The DOS names of an area's list and of the work file beside it, as built (a name is cut to
// 79 characters when it is bound).
struct ListLocation {
  std::string listName;
  std::string workName;
};

ListLocation locateList(const AreaRecord& record, std::int16_t area);

enum class RewriteResult {
  rewritten,        // the list holds its new text
  headerRewritten,  // only its header differed, and was written over
  unchanged,        // it held its new text already, or is a DOS device, and was left as it was
  listUnavailable,  // missing or refused, with a line on standard error saying why
  // another program wrote it between its read and its copy back, try after try, or kept it open
  // to write it: it was left as it is, with a line on standard error
  listKeptChanging,
  // another program keeps it open to write it (an upload in progress): nothing was written,
  // and the area is to be tried again later (AreaPass::again)
  listKeptOpenForNow,
};

// Which pass over the areas a try belongs to: the run's pass, where a list kept open by a
// writer is left for later, or the one after every other area is done, its last tries.
enum class AreaPass : std::uint8_t { first, again };

// Rewrites the list: the new text is built in the work file, then copied back over the list
// byte for byte, so the list keeps its name and place. Gives back listUnavailable, with a notice
// naming the area, the list and why, when the list cannot be opened for reading (an empty work
// file then stays), or when the area's names are
// so long that list and work file would be one file, or the work file alone is a DOS device
// (then nothing is created). A list that is a DOS device (NUL) is left with no file read or
// written (unchanged), as DOS reaches the device. Every other
// failure ends the program with the run-time failure report; up to the copy back the list is
// untouched, and from then on the work file holds the whole new text. The copy back is
// recorded in `runFile` while it runs. The list is known unchanged since its read just before
// the copy back, and held off other writers over it as far as the host can; a list changed
// meanwhile is done again from its start, a few times, and then left as it is
// (listKeptChanging). One that another program keeps open to write is left for a later pass
// in the first (listKeptOpenForNow), and as it is once that pass's tries find it so too.
// Programs that only read it hold nothing up.
RewriteResult rewriteList(const Settings& settings, const AreaRecord& record, std::int16_t area,
                          RunFile& runFile, AreaPass pass = AreaPass::first);

}  // namespace flbanner
