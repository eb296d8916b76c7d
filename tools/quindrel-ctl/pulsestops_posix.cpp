#include "pulsestops.h"

#include "core/stopsignals.h"

#include <cerrno>
#include <csignal>
#include <ctime>

namespace quindrel {

namespace {

sigset_t pulseStops() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int s : stopSignals()) sigaddset(&stops, s);
    return stops;
}

}  // namespace

// Blocked in every thread, so that only the pulse's wait receives them; a
// shell that started the client in the background with them ignored would
// otherwise discard them.
void holdStopsForPulse() {
    for (const int s : stopSignals()) std::signal(s, SIG_DFL);
    const sigset_t stops = pulseStops();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

int waitForStop(int ms) {
    const sigset_t stops = pulseStops();
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += ms / 1000;
    end.tv_nsec += long(ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_nsec -= 1000000000L;
        ++end.tv_sec;
    }
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0) return 0;
        const int stop = sigtimedwait(&stops, nullptr, &left);
        if (stop > 0) return stop;
        if (errno != EINTR) return 0;
    }
}

}  // namespace quindrel
