#include "app/consoleoutput.h"

#include <windows.h>

#include <cstdio>

namespace quindrel {

namespace {

// A window program started from Explorer, or from a Command Prompt without
// a redirection, has no handle here.
bool leadsNowhere(DWORD which) {
    const HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ||
           ::GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

}  // namespace

ConsoleOutput::ConsoleOutput() {
    const bool output = leadsNowhere(STD_OUTPUT_HANDLE);
    const bool error = leadsNowhere(STD_ERROR_HANDLE);
    // A redirection (quindrel --list-ports > ports.txt) is kept as it is.
    if ((!output && !error) || !::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    m_attached = true;
    m_output = output && std::freopen("CONOUT$", "w", stdout);
    m_error = error && std::freopen("CONOUT$", "w", stderr);
}

ConsoleOutput::~ConsoleOutput() {
    if (!m_attached) return;
    std::fflush(stdout);
    std::fflush(stderr);
    // Later text leads nowhere again, as before.
    if (m_output) (void)std::freopen("NUL", "w", stdout);
    if (m_error) (void)std::freopen("NUL", "w", stderr);
    ::FreeConsole();
}

}  // namespace quindrel
