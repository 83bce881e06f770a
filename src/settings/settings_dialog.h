// The questionnaire that creates the settings file.
#pragma once

#include "console/console.h"
#include "settings/settings.h"

namespace flbanner {

// Asks the five questions on the console, puts the answers into `settings` and saves them to
// "flbanner.cfg". The screen is cleared on return.
//
// Without a keyboard the program ends (status 1) before the settings file is touched. Once the
// dialog has emptied the settings file, any end before the answers are saved (a typed number
// that is not valid, a break, a lost terminal) removes it, so that the next start asks again.
void runSettingsDialog(Console& console, Settings& settings);

}  // namespace flbanner
