/*
 * Builds shell commands that run DOS programs under dosbox, and reads back what they leave on the
 * drive. A run counts as finished when the shell ends with status 0 and the marker file stands on
 * drive C. Probing adds two steps: nasm assembles a small program, then a batch file runs it for
 * each probe, and its output lines are paired with the probes by order and echoed name. A run
 * beside a test is a forked process group whose exit status, once collected, is kept for later
 * questions.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "support/dos_box.h"
#include "support/temp_folder.h"

namespace flbanner::testing {

namespace {

// Writes work/dosbox.conf for these commands and gives the shell command that runs it for at
// most `seconds`. The commands end by writing C:\DONE.TXT, so that a run that reached its end
// can be told apart.
std::string dosBoxCommand(const std::filesystem::path& work, const std::filesystem::path& driveC,
                          const std::vector<std::string>& commands, const std::string& seconds) {
  std::string conf = "[sdl]\noutput=surface\n[mixer]\nnosound=true\n[autoexec]\nmount c \"" +
                     driveC.string() + "\"\nc:\n";
  for (const std::string& command : commands) conf += command + "\n";
  conf += "echo done> C:\\DONE.TXT\nexit\n";
  std::ofstream(work / "dosbox.conf", std::ios::binary) << conf;
  // A marker left by an earlier run in the same folder would make this one look finished.
  std::filesystem::remove(driveC / "DONE.TXT");
  // When `seconds` are over, timeout ends dosbox and gives a non-zero status; 5 seconds later it
  // kills one that is still there.
  return "cd '" + work.string() +
         "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " + seconds +
         " dosbox -conf dosbox.conf -noconsole > dosbox.log 2>&1";
}

}  // namespace

bool dosBoxInstalled() { return std::system("command -v dosbox > /dev/null 2>&1") == 0; }

bool nasmInstalled() { return std::system("command -v nasm > /dev/null 2>&1") == 0; }

bool assembleDosProgram(const std::filesystem::path& source, const std::filesystem::path& program,
                        const std::vector<std::string>& definitions) {
  std::string assemble = "nasm -f bin -i '" + source.parent_path().string() + "/'";
  for (const std::string& definition : definitions) assemble += " -D" + definition;
  assemble += " '" + source.string() + "' -o '" + program.string() + "'";
  return std::system(assemble.c_str()) == 0;
}

bool underCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

bool runDosBox(const std::filesystem::path& work, const std::filesystem::path& driveC,
               const std::vector<std::string>& commands) {
  // Well inside ctest's limit for a test, so that a stuck emulator is this run's failure (and
  // the test's skip or failure), not a killed test. FLBANNER_DOSBOX_SECONDS shortens it to try
  // a stuck emulator by hand.
  const char* seconds = std::getenv("FLBANNER_DOSBOX_SECONDS");
  const std::string run = dosBoxCommand(work, driveC, commands, seconds != nullptr ? seconds : "90");
  return std::system(run.c_str()) == 0 && std::filesystem::exists(driveC / "DONE.TXT");
}

std::optional<std::vector<std::string>> runProbes(const std::filesystem::path& work,
                                                  const std::filesystem::path& driveC,
                                                  const std::vector<std::string>& first,
                                                  const std::vector<DosProbe>& probes,
                                                  std::string& why) {
  if (!assembleDosProgram(FLBANNER_TEST_DATA "/probe.asm", driveC / "PROBE.COM")) {
    why = "nasm could not assemble the probe";
    return std::nullopt;
  }
  std::filesystem::create_directories(driveC / "OUT");
  // Too many for the emulator's AUTOEXEC: a batch file in the root.
  std::string batch;
  for (const DosProbe& probe : probes) {
    // The kind is one character set directly before the name. The answers are appended, so the nth
    // line belongs to the nth probe.
    batch += "C:\\PROBE " + std::string(1, probe.kind) + probe.name + " >> C:\\OUT\\CODES.TXT\r\n";
  }
  std::ofstream(driveC / "RUN.BAT", std::ios::binary) << batch;
  std::vector<std::string> commands = first;
  // Without CALL, control would not come back from the batch file to the lines that write
  // DONE.TXT.
  commands.push_back("CALL C:\\RUN.BAT");
  if (!runDosBox(work, driveC, commands)) {
    std::ifstream log(work / "dosbox.log", std::ios::binary);
    why = "dosbox failed or did not finish in time; its log: " +
          std::string(std::istreambuf_iterator<char>(log), {});
    return std::nullopt;
  }
  std::ifstream codes(driveC / "OUT/CODES.TXT", std::ios::binary);
  std::vector<std::string> answers;
  for (const DosProbe& probe : probes) {
    std::string line;
    const std::string echoed = probe.name + "\t";
    // A missing line, or one that echoes another name, ends the pairing: the answers after it
    // could not be matched to their probes.
    if (!std::getline(codes, line) || line.compare(0, echoed.size(), echoed) != 0) {
      why = "the probe's answers stop before " + probe.name;
      return std::nullopt;
    }
    // The file is read as bytes, so a DOS line end leaves its carriage return here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    answers.push_back(line.substr(echoed.size()));
  }
  return answers;
}

// Gives path=contents for a file and the bare path for a folder, without what the probing itself
// makes, so that two trees can be compared as sets. `driveC` is joined straight to the names, so
// it carries its own separator, or is empty when `root` is the drive.
std::set<std::string> probedTree(const std::filesystem::path& root, const std::string& driveC) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = std::filesystem::relative(entry.path(), root).string();
    if (path.starts_with(driveC + "OUT") || path == driveC + "PROBE.COM" ||
        path == driveC + "RUN.BAT" || path == driveC + "DONE.TXT" || path.starts_with("dosbox.")) {
      continue;
    }
    paths.insert(path + (entry.is_regular_file() ? "=" + readFile(entry.path()) : ""));
  }
  return paths;
}

// An answer that starts with ! carries a hexadecimal code, so "!12" gives 18; an answer without it
// gives 0.
int probeCode(const std::string& answer) {
  if (answer.empty() || answer.front() != '!') return 0;
  return std::stoi(answer.substr(1), nullptr, 16);
}

RunningDosBox::RunningDosBox(const std::filesystem::path& work, const std::filesystem::path& driveC,
                             const std::vector<std::string>& commands)
    : driveC_(driveC) {
  // The emulator beside a test of its own length, inside that test's limit of 300 seconds.
  const std::string run = dosBoxCommand(work, driveC, commands, "280");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);  // its own group, so that the emulator under the shell ends with it
    ::execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Both sides set the group, whichever runs first, so that the destructor's kill of -pid_ finds
  // it even when the child has barely started.
  if (pid_ > 0) ::setpgid(pid_, pid_);
}

RunningDosBox::~RunningDosBox() {
  // Once the status is collected, the number may belong to another process, so no signal is sent
  // then.
  if (pid_ > 0 && status_ < 0) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

bool RunningDosBox::exited() {
  if (pid_ <= 0) return true;
  int status = 0;
  // waitpid hands the status over once, so it is stored for wait() and the destructor; with
  // WNOHANG the call returns at once while the shell still runs.
  if (status_ < 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
  return status_ >= 0;
}

bool RunningDosBox::wait() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Not entered when exited() has already collected the status; a wait cut short by a signal
  // starts again.
  while (status_ < 0) {
    if (::waitpid(pid_, &status, 0) == pid_)
      status_ = status;
    else if (errno != EINTR)
      return false;
  }
  return WIFEXITED(status_) && WEXITSTATUS(status_) == 0 &&
         std::filesystem::exists(driveC_ / "DONE.TXT");
}

}  // namespace flbanner::testing
