// Owns the sysop's lines on standard error: notices of what the sysop should know, and their
// holding while the screen is on the terminal.
#pragma once

#include <string_view>

namespace flbanner {

// One line on standard error, "flbanner: " and the text: something the sysop should know that
// does not end the run.
void writeNotice(std::string_view text);
// While the screen is on the terminal that standard error also reaches, a line written there
// would land in the middle of the screen: from now on notices wait, in order, until the
// program ends and the terminal is handed back.
void holdNoticesUntilExit();

// For the ways out (dos/program_end.h), once the terminal is handed back: writes what waited,
// and lets later notices through.
void writeHeldNotices();

}  // namespace flbanner
