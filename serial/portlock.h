#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quindrel {

// The UUCP lock files that serial programs leave in /run/lock and /var/lock:
// LCK..<device name>, holding the owner's process id as ASCII (often in ten
// columns) or as a binary int. A lock of a live process means the port is
// another program's; a lock of a process that is gone is stale.
class PortLock {
public:
    enum class State { Free, Stale, Held };

    // The lock folders to look in; the usual ones when none are given.
    explicit PortLock(QStringList folders = {});

    // The lock file's name for a device path: "/dev/ttyUSB0" gives
    // "LCK..ttyUSB0", "/dev/pts/3" gives "LCK..pts_3" (as Qt Serial Port names
    // its own).
    [[nodiscard]] static QString lockNameFor(const QString& devicePath);
    // The process id a lock file's bytes name; nothing when they name none.
    [[nodiscard]] static std::optional<qint64> ownerIn(const QByteArray& content);

    // How the device stands. A lock that cannot be read or understood is
    // taken as held: a port is never taken from a program on a guess.
    [[nodiscard]] State stateOf(const QString& devicePath) const;
    // Readies the device for our own lock: false when another live program
    // holds it; stale locks of processes that are gone are removed.
    [[nodiscard]] bool claim(const QString& devicePath) const;

private:
    QStringList m_folders;
};

}  // namespace quindrel
