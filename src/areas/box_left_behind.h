// A list whose old header box outlives each run: with fewer header lines removed than the box
// holds, the rest of the old box stays below the new one and the list grows every night.
#pragma once

#include <cstdint>

#include "areas/area_file.h"
#include "settings/settings.h"

namespace flbanner {

inline constexpr std::int16_t kHeaderBoxLines = 6;

// Whether the area's list, just rewritten, holds below its new box the lines of an old box of
// this program's that the settings did not remove: the new box's lines from `headerLines` on,
// the area line with any count. Reads the list's first lines only; a list that cannot be read
// is no such list, and any failure is dropped (nothing is pending afterwards).
bool oldBoxLeftBehind(const Settings& settings, const AreaRecord& record, std::int16_t area);

}  // namespace flbanner
