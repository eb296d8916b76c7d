#include "pulsestops.h"

#include <windows.h>

#include <atomic>
#include <csignal>

namespace quindrel {

namespace {

HANDLE g_stopped = nullptr;
std::atomic<int> g_stop{0};

// On a thread Windows starts. Ctrl+C and Ctrl+Break are taken, and the
// pulse's wait ends; for the others Windows ends the process once this
// returns, so the handler holds on while the client switches the load off
// and exits (Windows allows it a few seconds).
BOOL WINAPI onControl(DWORD event) {
    const bool ending = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
    g_stop = event == CTRL_C_EVENT ? SIGINT : event == CTRL_BREAK_EVENT ? SIGBREAK : SIGTERM;
    SetEvent(g_stopped);
    if (ending) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void holdStopsForPulse() {
    g_stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stopped) SetConsoleCtrlHandler(onControl, TRUE);
}

int waitForStop(int ms) {
    if (!g_stopped) {
        Sleep(DWORD(ms));
        return 0;
    }
    return WaitForSingleObject(g_stopped, DWORD(ms)) == WAIT_OBJECT_0 ? g_stop.load() : 0;
}

}  // namespace quindrel
