// What a terminal's terminfo entry says, read from the compiled file as ncurses keeps it, so
// that no curses library is needed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace flbanner::terminfo {

// The `colors` number of a compiled entry, in the legacy format or the one with 32-bit
// numbers: -1 when the entry gives none; nullopt when the bytes are no compiled entry.
std::optional<int> coloursOfEntry(std::string_view compiled);

// The compiled entry for the terminal `name`, where ncurses looks for it: $TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS (an empty part standing for the system's folders), then
// /etc/terminfo, /lib/terminfo and /usr/share/terminfo. Empty when there is none.
std::string findEntry(std::string_view name);

}  // namespace flbanner::terminfo
