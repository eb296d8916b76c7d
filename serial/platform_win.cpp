#include "serial/platform.h"

#include <QCoreApplication>

namespace quindrel::platform {

// The driver marks nothing; Qt Serial Port reports the error instead.
bool markParityErrors(qintptr) { return false; }

qint64 queuedForLine(qintptr) { return 0; }

qint64 waitingToRead(qintptr) { return -1; }

// What Qt has written is with the driver; nothing more is known here yet.
bool drainLine(qintptr, int) { return true; }

void setEmergencyLine(qintptr) {}
void writeAllOffNow() {}

qint64 ownProcessId() { return QCoreApplication::applicationPid(); }

// Windows opens a port for one program at a time by itself: no lock file
// names a process here.
bool processAlive(qint64) { return true; }

bool portsHaveLinks() { return false; }

QString systemPortName(int port) { return QStringLiteral("COM") + QString::number(port); }

bool isCharacterDevice(const QString&) { return false; }

// Ports are not linked here; nothing asks.
TerminalProbe probeTerminal(const QString&) { return {TerminalProbe::Kind::Terminal, {}, {}}; }

bool placeLink(const QString&, const QString&, QString* error) {
    if (error) *error = QStringLiteral("ports are not links on this system");
    return false;
}

}  // namespace quindrel::platform
