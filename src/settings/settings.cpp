#include "settings/settings.h"

#include <algorithm>

#include "dos/io_failure.h"
#include "dos/notices.h"

namespace flbanner {
namespace {

// A settings file saved by a Unix editor ends its lines with LF alone, which DOS reads as no
// line end at all: its first number runs into the next line and is malformed.
void noteDosLineEnds(const TextFile& file) {
  writeNotice(file.name() + " (" + file.hostPath() +
              ") holds a malformed number; DOS text files need CR LF line ends, and a file "
              "saved with LF alone reads as one line");
}

void readIntegerField(TextFile& file, std::int16_t& field) {
  while (!file.atEol()) {
    checkIo();
    field = keepLow16Bits(file.readInteger());
    if (pendingFailure() == failure::kInvalidNumber) noteDosLineEnds(file);
    checkIo();
  }
  checkIo();
}

void readTextField(TextFile& file, Text& field) {
  while (!file.atEol()) {
    checkIo();
    field = file.readString(Text::kMaxLength);
    checkIo();
  }
  checkIo();
}

void skipToNextLine(TextFile& file) {
  file.skipLine();
  checkIo();
}

}  // namespace

bool wantsBackupsRemoved(const Settings& settings) {
  return settings.removeBackups == Text("Y") || settings.removeBackups == Text("y");
}

int openSettings(TextFile& file) {
  file.assign(kSettingsFileName);
  file.openRead();
  return takeIoFailure();
}

int readSettings(TextFile& file, Settings& settings) {
  constexpr int kLines = 5;
  int linesHeld = 0;
  bool firstPass = true;
  // Only the first pass counts: a sixth line and on read over the values again.
  const auto lineHeld = [&] {
    if (firstPass && !file.atEof()) ++linesHeld;
    checkIo();
  };
  while (!file.atEof()) {
    checkIo();
    lineHeld();
    readIntegerField(file, settings.headerLines);
    skipToNextLine(file);
    lineHeld();
    readIntegerField(file, settings.lastArea);
    skipToNextLine(file);
    lineHeld();
    readIntegerField(file, settings.firstArea);
    skipToNextLine(file);
    lineHeld();
    readTextField(file, settings.bbsName);
    skipToNextLine(file);
    lineHeld();
    readTextField(file, settings.removeBackups);
    firstPass = false;
  }
  checkIo();
  return std::min(linesHeld, kLines);
}

void writeSettings(TextFile& file, const Settings& settings) {
  file.writeInteger(settings.headerLines);
  file.writeEol();
  file.writeInteger(settings.lastArea);
  file.writeEol();
  file.writeInteger(settings.firstArea);
  file.writeEol();
  file.writeString(settings.bbsName.view());
  file.writeEol();
  file.writeString(settings.removeBackups.view());
  file.writeEol();
  checkIo();
  file.cutHere();  // an old file written over ends here
  checkIo();
  file.close();
  checkIo();
}

}  // namespace flbanner
