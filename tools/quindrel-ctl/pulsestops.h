#pragma once

namespace quindrel {

// The stops a pulse waits for instead of dying of them: on Linux every
// signal that would end the client without a crash, on Windows the console
// control events (Ctrl+C, Ctrl+Break, the console window closed, the
// session's end). Taken before any thread starts.
void holdStopsForPulse();
// The first stop to come within `ms`: its signal number (SIGINT for Ctrl+C,
// SIGBREAK for Ctrl+Break, SIGTERM for the others on Windows), or 0 when
// none came.
[[nodiscard]] int waitForStop(int ms);

}  // namespace quindrel
