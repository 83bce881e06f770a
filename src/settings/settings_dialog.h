// The questionnaire that creates the settings file.
#pragma once

#include "console/console.h"
#include "settings/settings.h"

namespace flbanner {

// Asks the five questions on the console, puts the answers into `settings` and saves them to
// "flbanner.cfg". The screen is cleared on return.
//
// Without a keyboard the program ends (status 1) before the settings file is touched. An old
// settings file keeps its text until all five answers are in, and is then written over whole.
// Any end before that (a typed number that is not valid, a break, a lost terminal) leaves an
// old file as it was, and removes one the dialog created, so that the next start asks again.
void runSettingsDialog(Console& console, Settings& settings);

}  // namespace flbanner
