#include "serial/platform.h"

#include <QCoreApplication>
#include <QFile>

namespace quindrel::platform {

// The driver marks nothing; Qt Serial Port reports the error instead.
bool markParityErrors(qintptr) { return false; }

qint64 queuedForLine(qintptr) { return 0; }

qint64 waitingToRead(qintptr) { return -1; }

// Qt Serial Port's overlapped reads take the bytes in; the layer reads its buffer.
bool readsFromHandle() { return false; }
bool readsSayWhenEmpty(qintptr) { return false; }
qint64 readSome(qintptr, char*, qint64) { return -1; }
bool hasFailed(qintptr) { return false; }

// What Qt has written is with the driver; nothing more is known here yet.
bool drainLine(qintptr, int) { return true; }

// Qt Serial Port's overlapped writes queue every byte; the layer hands them
// over whole.
bool writesToHandle() { return false; }
qint64 writeSome(qintptr, const char*, qint64) { return -1; }
bool waitWritable(qintptr, int) { return true; }
// Windows opens a port for one program at a time by itself.
bool lockDevice(qintptr) { return true; }

void setEmergencyLine(qintptr) {}
void writeAllOffNow() {}

// A COM port is not a file to look at: the open says why it fails.
QString accessProblem(const QString&) { return {}; }
qint64 deviceLockHolder(const QString&) { return 0; }

qint64 ownProcessId() { return QCoreApplication::applicationPid(); }

// Windows opens a port for one program at a time by itself: no lock file
// names a process here.
bool processAlive(qint64) { return true; }

// No lock files name the owners of ports here.
QStringList lockFolders() { return {}; }

LockLook lookAtLock(const QString& path) {
    QFile file(path);
    if (!file.exists()) return {};
    if (!file.open(QIODevice::ReadOnly)) return {LockLook::Kind::Other, {}};
    return {LockLook::Kind::Plain, file.read(256)};
}

StaleRemoval removeIfStale(const QString& path,
                           const std::function<bool(const QByteArray&)>& stale) {
    const LockLook look = lookAtLock(path);
    if (look.kind == LockLook::Kind::Missing) return StaleRemoval::Changed;
    if (look.kind != LockLook::Kind::Plain || !stale(look.content)) return StaleRemoval::Kept;
    return QFile::remove(path) ? StaleRemoval::Removed : StaleRemoval::Kept;
}

bool portsHaveLinks() { return false; }

QString systemPortName(int port) { return QStringLiteral("COM") + QString::number(port); }

bool isCharacterDevice(const QString&) { return false; }

bool placeLink(const QString&, const QString&, QString* error) {
    if (error) *error = QStringLiteral("ports are not links on this system");
    return false;
}

}  // namespace quindrel::platform
