#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace quindrel {

// Where scripts find the running console.
inline constexpr char ServiceName[] = "org.quindrel.Console";
inline constexpr char ObjectPath[] = "/Console";
inline constexpr char InterfaceName[] = "org.quindrel.Console1";
inline constexpr char ErrorPrefix[] = "org.quindrel.Console1.Error.";

// Whether the login has a session bus to use: an address in the environment
// or the user bus socket. Without either, libdbus would start a bus of its
// own for the X display, which outlives the program; the console and its
// client do without one instead.
[[nodiscard]] inline bool sessionBusConfigured() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

}  // namespace quindrel
