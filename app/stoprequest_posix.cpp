#include "app/stoprequest.h"

#include "core/stopsignals.h"
#include "serial/platform.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace quindrel {

namespace {

int g_pipe[2] = {-1, -1};

// Only an async-signal-safe write here; the event loop does the rest.
void onStopSignal(int) {
    const char c = 1;
    (void)!::write(g_pipe[1], &c, 1);
}

void onCrash(int s) {
    platform::writeAllOffNow();
    // The default action ends the process as it would have.
    std::signal(s, SIG_DFL);
    ::raise(s);
}

}  // namespace

StopRequest::StopRequest(QObject* parent) : QObject(parent) {
    std::signal(SIGPIPE, SIG_IGN);
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char c;
        (void)!::read(g_pipe[0], &c, 1);
        Q_EMIT requested();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : stopSignals()) ::sigaction(s, &action, nullptr);
}

StopRequest::~StopRequest() {
    // Back to the default: a later signal ends the process at once.
    for (int s : stopSignals()) std::signal(s, SIG_DFL);
}

void installCrashAllOff() {
    struct sigaction action {};
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS})
        ::sigaction(s, &action, nullptr);
}

}  // namespace quindrel
