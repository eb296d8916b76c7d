#pragma once

#include <QString>

namespace quindrel {

// Failure codes of the serial layer and of the console's commands. Callers
// tell AlreadyOpen (8005), NotOpen (8012) and SettingsRefused (8015) apart;
// the others are ours.
// clang-format off
enum class [[nodiscard]] CommError : int {
    None = 0,
    InvalidValue = 380,        // a port number below 1 or above MaxPort
    NoDevice = 8002,           // nothing answers to that port number
    AlreadyOpen = 8005,
    DeviceUnavailable = 8010,  // in use elsewhere, or access denied
    NotOpen = 8012,
    SettingsRefused = 8015,    // the line settings cannot be applied; the port stays closed
    PortClosed = 8018,         // a write while the port is closed
    DeviceError = 8020,        // any other failure of the device
    LineBusy = 8030,           // a script's write refused: too much waits for a slow line
    CommandTooLong = 8031,     // a script's command longer than one command may be
    Interlocked = 8032,        // a request for two loads of an interlocked group at once
    Ended = 8090,              // the console has closed: nothing is opened or switched
};
// clang-format on

[[nodiscard]] constexpr int codeOf(CommError e) { return static_cast<int>(e); }
// What went wrong, in a few words for standard error and the session log.
[[nodiscard]] QString describe(CommError e);
// Marks a failure that the caller's rule says to skip.
constexpr void ignoreFailure(CommError) {}

}  // namespace quindrel
