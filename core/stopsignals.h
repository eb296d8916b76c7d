#pragma once

#include <csignal>
#include <vector>

namespace quindrel {

// The POSIX signals whose default action ends the process without a crash:
// the console turns each into its close sequence, and a pulse of
// quindrel-ctl into switching its load off early. Not for Windows.
[[nodiscard]] inline std::vector<int> stopSignals() {
    std::vector<int> stops{SIGTERM,   SIGHUP,  SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGVTALRM, SIGPROF, SIGIO,  SIGPWR,  SIGXCPU, SIGXFSZ, SIGSTKFLT};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) stops.push_back(s);
    return stops;
}

// The POSIX signals of a crash, whose default action dumps the core: the
// console runs no close sequence then, but its last act is the all-off
// frame. A breakpoint or trace trap (SIGTRAP) with no debugger there to
// take it is one. Not for Windows.
[[nodiscard]] inline std::vector<int> crashSignals() {
    return {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
}

}  // namespace quindrel
