// Signal handlers as a well-behaved POSIX program installs them.
#pragma once

namespace flbanner::platform {

// Installs `handler` with `flags` unless the signal was ignored when the program started
// (nohup ignores SIGHUP, a shell ignores SIGINT for a script's background job): that choice is
// the caller's. Gives back whether the handler is in place.
bool installUnlessIgnoredAtStart(int signal, void (*handler)(int), int flags);

}  // namespace flbanner::platform
