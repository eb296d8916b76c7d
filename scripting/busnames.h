#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>

namespace quindrel {

// Where scripts find the running console: every console owns a name of its
// own, ConsoleNamePrefix and its process id (org.quindrel.Console.i4242),
// and the first one started also ServiceName, which passes to the next in
// line when it ends.
inline constexpr char ServiceName[] = "org.quindrel.Console";
inline constexpr char ConsoleNamePrefix[] = "org.quindrel.Console.i";
inline constexpr char ObjectPath[] = "/Console";
inline constexpr char InterfaceName[] = "org.quindrel.Console1";
inline constexpr char ErrorPrefix[] = "org.quindrel.Console1.Error.";

// The name of the console that runs as process `pid`, and its part after
// ServiceName's dot ("i4242"), which quindrel-ctl --console takes too.
[[nodiscard]] inline QString consoleShortNameOf(qint64 pid) {
    return QLatin1Char('i') + QString::number(pid);
}
[[nodiscard]] inline QString consoleNameOf(qint64 pid) {
    return QLatin1String(ServiceName) + QLatin1Char('.') + consoleShortNameOf(pid);
}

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
