#include "settings/settings_dialog.h"

#include <string>

#include "console/screens.h"
#include "dos/io_failure.h"
#include "dos/program_end.h"

namespace flbanner {
namespace {

// Until the answers are saved, a settings file the dialog created is removed on any way out,
// so that the next start asks again instead of running with no values.
void removeUnansweredSettingsFile(void* context) {
  auto& file = *static_cast<TextFile*>(context);
  if (file.isOpen()) file.close();
  file.erase();
}

// The question a prompt asks, without its blanks and its " : ".
std::string_view questionOf(std::string_view prompt) {
  const std::size_t start = prompt.find_first_not_of(' ');
  const std::size_t end = prompt.find_last_not_of(" :");
  return start == std::string_view::npos ? prompt : prompt.substr(start, end + 1 - start);
}

void askInteger(Console& console, std::string_view prompt, std::int16_t& field) {
  console.standardOutput().writeString(prompt);
  // Blank lines are passed over: the read waits until a typed line holds a number.
  const std::int32_t value = console.standardInput().readInteger();
  if (pendingFailure() == failure::kInvalidNumber) {
    recordFailure(
        failure::kInvalidNumber,
        {"the answer to \"" + std::string(questionOf(prompt)) + "\" is not a number", "", ""});
  }
  console.standardInput().skipLine();
  checkIo();
  field = keepLow16Bits(value);
}

void askText(Console& console, std::string_view prompt, Text& field) {
  console.standardOutput().writeString(prompt);
  Text answer = console.standardInput().readString(Text::kMaxLength);
  console.standardInput().skipLine();
  checkIo();
  field = std::move(answer);
}

}  // namespace

void runSettingsDialog(Console& console, Settings& settings) {
  console.requireKeyboard("the settings questionnaire");
  console.clearScreen();
  drawBanner(console);
  console.setBackground(colour::kBlue);
  console.setForeground(colour::kWhite);

  // The file must be writable before the first question, but an old one keeps its text until
  // all five answers are in: a malformed answer, a break or a lost terminal leave it as it was.
  TextFile settingsFile;
  settingsFile.assign(kSettingsFileName);
  settingsFile.openWriteKeeping();
  checkIo();
  if (settingsFile.createdByOpen()) setEndCleanup(removeUnansweredSettingsFile, &settingsFile);

  console.moveCursor(30, 15);
  console.standardOutput().writeString("FLBANNER Configuration");
  console.standardOutput().writeEol();
  console.standardOutput().writeEol();
  console.setForeground(colour::kYellow);

  askInteger(console, " How many header lines do you want removed : ", settings.headerLines);
  askInteger(console, "       What is the First File Area (Start) : ", settings.firstArea);
  askInteger(console, "          What is the Last File Area (End) : ", settings.lastArea);
  askText(console, "              What is the Name of your BBS : ", settings.bbsName);
  askText(console, "    Do you want backup files removed <Y/N> : ", settings.removeBackups);

  writeSettings(settingsFile, settings);
  clearEndCleanup();
  console.setBackground(colour::kBlack);
  console.clearScreen();
}

}  // namespace flbanner
