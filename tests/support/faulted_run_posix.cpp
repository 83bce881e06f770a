// The faulted run in a forked child: cheaper than starting a program, which the sanitizers'
// builds feel.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/faulted_run.h"

namespace flbanner::testing {

FaultedRun runThroughTwin(const std::filesystem::path& bbs, const FaultPlan& plan) {
  // Beside the BBS folder, not in it, so that the report does not show among the run's files.
  const std::filesystem::path report = bbs.string() + ".fault-report";
  const pid_t child = ::fork();
  if (child == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    const int told = plan.standardErrorTo.empty()
                         ? quiet
                         : ::open(plan.standardErrorTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(told, STDERR_FILENO);
    // The groups go first: once the user is no longer root, the process may not change them.
    if (plan.asUser != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(plan.asUser) != 0 ||
                             ::setuid(plan.asUser) != 0)) {
      ::_exit(123);
    }
    runPlanned(bbs, plan, report);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return {};
  // A child ended by signal 9 gives 137, as a shell would report it. When fork or waitpid fails,
  // the result keeps its default status of -1.
  return readReport(report, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace flbanner::testing
