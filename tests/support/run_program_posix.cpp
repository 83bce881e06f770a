/*
 * Forks a child for each run of the binary and turns how it ended into one number. Both ways in,
 * runFlbanner and RunningProgram, have the child leave the suite's session, redirect descriptors 0
 * to 2 and end in execFlbanner, which never comes back to the test's code. runFlbanner waits at
 * once and collects the output through two temporary files; RunningProgram keeps the pid, so that
 * a test can signal the program before it waits.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/run_program.h"
#include "support/temp_folder.h"

namespace flbanner::testing {

namespace {

[[noreturn]] void execFlbanner(const std::filesystem::path& folder,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const std::vector<std::string>& wrapper,
                               const std::vector<int>& ignored = {}) {
  // A folder that can't be entered ends the child with 127, the same status as a failed exec
  // below.
  if (::chdir(folder.c_str()) != 0) ::_exit(127);
  // The program starts as from a login shell, whatever the suite inherited: a suite started as
  // a shell script's background job has SIGINT and SIGQUIT ignored, which the program would
  // keep ignored (a test that wants that asks for it).
  for (int number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) ::signal(number, SIG_DFL);
  // The mask of blocked signals survives an exec too, so one blocked in the suite would otherwise
  // never reach the program.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Must follow the reset to SIG_DFL above, which would undo it for SIGINT and the others named
  // there.
  for (int number : ignored) ::signal(number, SIG_IGN);
  ::alarm(kHangSeconds);  // outlives the exec
  std::vector<std::string> args = wrapper;
  args.push_back(FLBANNER_BINARY);
  args.insert(args.end(), arguments.begin(), arguments.end());
  // Holds pointers into the strings of `args`, so `args` must be complete by now: a later
  // push_back could move them.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  env.insert(env.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  // A wrapper is looked up on the test's own PATH.
  ::execvpe(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace

int exitStatusOf(int status) {
  // A program killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void execInBackground(const std::filesystem::path& folder,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      const std::vector<int>& ignored) {
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  ::dup2(null, 2);
  execFlbanner(folder, arguments, environment, {}, ignored);
}

RunningProgram::RunningProgram(const std::filesystem::path& folder,
                               const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment,
                               const std::vector<int>& ignored) {
  pid_ = ::fork();
  if (pid_ == 0) execInBackground(folder, arguments, environment, ignored);
}

RunningProgram::~RunningProgram() {
  // A negative status_ means the child was not waited for yet, so its pid is still its own; after
  // the kill, wait() reaps it.
  if (status_ < 0 && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

void RunningProgram::signal(int number) const { ::kill(pid_, number); }

int RunningProgram::wait() {
  // A child can be reaped only once, so later calls give back the status kept here.
  if (status_ < 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = exitStatusOf(status);
  }
  return status_;
}

void setTestEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

int makeSampleBbs(const std::filesystem::path& folder) {
  return std::system(
      (std::string(FLBANNER_SAMPLE_MAKER) + " " + folder.string() + " >/dev/null").c_str());
}

ProgramRun runFlbanner(const std::filesystem::path& folder,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment,
                       const std::vector<std::string>& wrapper) {
  // Named before the fork, so parent and child agree, and by the test's pid, so suites running
  // side by side don't share files.
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("flbanner-run-" + std::to_string(::getpid()) + ".out");
  const std::filesystem::path err = out.string() + ".err";
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();  // no controlling terminal
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(o, 1);
    ::dup2(e, 2);
    execFlbanner(folder, arguments, environment, wrapper);
  }
  ProgramRun run;
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = exitStatusOf(status);
  // Read only after the child has ended; files, unlike pipes, can't fill up and block it
  // meanwhile.
  run.standardOutput = readFile(out);
  run.standardError = readFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

}  // namespace flbanner::testing
