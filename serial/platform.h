#pragma once

#include <QString>
#include <QtGlobal>

// What the serial layer asks of the operating system, one file per
// platform: the line's queues and its drain, how received errors are
// marked, processes for port locks, and how ports are named.
namespace quindrel::platform {

// Has the system mark bytes received with a parity or framing error in the
// stream (a "\377\0" before each), where it would drop them otherwise.
[[nodiscard]] bool markParityErrors(qintptr handle);
// Bytes the system holds for the line and has not yet sent; 0 when unknown.
[[nodiscard]] qint64 queuedForLine(qintptr handle);
// Bytes the system has received and not yet handed over; -1 when unknown.
[[nodiscard]] qint64 waitingToRead(qintptr handle);
// Waits, at most `timeoutMs`, until what the system holds for the line has
// left the UART. The wait never holds the caller past its time: should the
// line be stuck, it is left to a thread of its own.
[[nodiscard]] bool drainLine(qintptr handle, int timeoutMs);

// The open line a crash still writes the all-off frame to, straight from
// its signal handler: the handle while a port is open, or -1.
void setEmergencyLine(qintptr handle);
// Writes T0000 to that line with nothing but async-signal-safe calls.
void writeAllOffNow();

[[nodiscard]] qint64 ownProcessId();
// Whether a process with this id runs (ours to signal or not).
[[nodiscard]] bool processAlive(qint64 pid);

// Whether port n is named by a per-user link to its device; where not, it
// is always the system's own name for it.
[[nodiscard]] bool portsHaveLinks();
// The system's own name for port n: COMn, or /dev/ttyS<n-1>.
[[nodiscard]] QString systemPortName(int port);
[[nodiscard]] bool isCharacterDevice(const QString& path);
// Whether a device is a terminal, as a serial port is: opened for reading
// without waiting for a carrier and without becoming the controlling
// terminal, and asked for its line settings.
struct TerminalProbe {
    enum class Kind {
        Terminal,
        NotTerminal,
        // The user may not open it (not in its group) or another program
        // holds it: what it is cannot be told.
        NotPermitted,
        Failed,  // no device behind the node, or another error
    };
    Kind kind = Kind::Failed;
    QString reason;  // the system's words for why it could not be opened
    QString group;   // the device's group, for NotPermitted
};
[[nodiscard]] TerminalProbe probeTerminal(const QString& path);
// Makes `link` a symbolic link to `target` in one step: the link names the
// old target or the new one at every moment. False with the reason.
[[nodiscard]] bool placeLink(const QString& link, const QString& target, QString* error);

}  // namespace quindrel::platform
