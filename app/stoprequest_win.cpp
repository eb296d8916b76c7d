#include "app/stoprequest.h"

#include "serial/platform.h"

#include <windows.h>

#include <csignal>
#include <mutex>

namespace quindrel {

namespace {

std::mutex g_mutex;
StopRequest* g_request = nullptr;
// Set once the program has been through its close: the request's object
// goes last. Made once and kept for the process's life.
HANDLE g_closed = nullptr;
// Windows gives a console's programs about five seconds at a close, log-off
// or shutdown before it ends them anyway; this bound is for a close
// sequence stuck past that.
constexpr DWORD CloseWaitMs = 10000;

LPTOP_LEVEL_EXCEPTION_FILTER g_previousFilter = nullptr;

// Runs on a thread Windows starts for the event: the request goes to the
// event loop.
BOOL WINAPI onControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return FALSE;
    }
    {
        const std::lock_guard lock(g_mutex);
        if (!g_request) return FALSE;  // the default: the process ends
        StopRequest* request = g_request;
        QMetaObject::invokeMethod(
            request, [request] { Q_EMIT request->requested(); }, Qt::QueuedConnection);
    }
    // After Ctrl+C and Ctrl+Break the process goes on, and its close ends it.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    // For the others Windows ends the process as soon as this returns.
    (void)::WaitForSingleObject(g_closed, CloseWaitMs);
    return TRUE;
}

LONG WINAPI onCrash(EXCEPTION_POINTERS* exception) {
    platform::writeAllOffNow();
    // Then as it would have gone: the previous filter, or Windows' report.
    return g_previousFilter ? g_previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

// abort() (an escaped C++ exception ends there too) raises no exception.
void onAbort(int) {
    platform::writeAllOffNow();
    std::signal(SIGABRT, SIG_DFL);
    std::raise(SIGABRT);
}

}  // namespace

// Console control events: Ctrl+C or Ctrl+Break where the console was started
// from a console, its console window closed, the user logging off or the
// system shutting down. (A window program is sent the session's end as
// WM_QUERYENDSESSION and WM_ENDSESSION, which Qt turns into
// commitDataRequest and aboutToQuit; the program answers both.)
StopRequest::StopRequest(QObject* parent) : QObject(parent) {
    const std::lock_guard lock(g_mutex);
    if (!g_closed) g_closed = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::ResetEvent(g_closed);
    g_request = this;
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

StopRequest::~StopRequest() {
    {
        const std::lock_guard lock(g_mutex);
        g_request = nullptr;
    }
    // First the waiting handler goes, then the handler: a later event ends
    // the process at once, as by default.
    ::SetEvent(g_closed);
    ::SetConsoleCtrlHandler(onControl, FALSE);
}

void installCrashAllOff() {
    g_previousFilter = ::SetUnhandledExceptionFilter(onCrash);
    std::signal(SIGABRT, onAbort);
}

}  // namespace quindrel
