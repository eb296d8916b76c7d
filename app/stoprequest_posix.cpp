#include "app/stoprequest.h"

#include "core/stopsignals.h"
#include "serial/platform.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

namespace quindrel {

namespace {

int g_pipe[2] = {-1, -1};
// Waits on the pipe for the request alive now. Never destroyed at exit: an
// exit() that passes the request's end leaves it to end with the process.
std::thread* g_watch = nullptr;

constexpr char Stop = 1;
constexpr char EndWatch = 0;

// Only an async-signal-safe write here; the event loop does the rest.
void onStopSignal(int) { (void)!::write(g_pipe[1], &Stop, 1); }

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
    // A thread of its own waits on the pipe, so that the event loop watches
    // one handle less at every turn.
    g_watch = new std::thread([this] {
        for (;;) {
            char c = EndWatch;
            const ssize_t n = ::read(g_pipe[0], &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == EndWatch) return;
            QMetaObject::invokeMethod(this, &StopRequest::requested, Qt::QueuedConnection);
        }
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
    if (g_watch) {
        (void)!::write(g_pipe[1], &EndWatch, 1);
        g_watch->join();
        delete g_watch;
        g_watch = nullptr;
    }
}

void installCrashAllOff() {
    // A stack of its own for the handler, so that a thread whose stack has
    // run out (the window's, where most of the work runs) still gets there.
    static char crashStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = crashStack;
    stack.ss_size = sizeof crashStack;
    (void)::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onCrash;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
    for (int s : crashSignals()) ::sigaction(s, &action, nullptr);
}

}  // namespace quindrel
