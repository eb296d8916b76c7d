#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace quindrel {

// The UUCP lock files that serial programs leave in /run/lock and /var/lock:
// LCK..<device name>, holding the owner's process id as ASCII (often in ten
// columns) or as a binary int. A lock of a live process means the port is
// another program's; a lock of a process that is gone is stale.
//
// One lock file counts for a device: the one Qt Serial Port takes when it
// opens it, in the first of its folders that can be read and either holds
// that lock already or can be written (/var/lock, which is /run/lock on
// Debian; /tmp when that cannot be written). Lock files are looked at without
// blocking and without following links, and only plain files are read: a
// FIFO, a link or anything else by that name means the port is held.
class PortLock {
public:
    enum class State { Free, Stale, Held };

    // The lock folders in the order they are tried; Qt Serial Port's own
    // when none are given (none at all where ports have no lock files).
    explicit PortLock(QStringList folders = {});

    // The lock file's name for a device path: "/dev/ttyUSB0" gives
    // "LCK..ttyUSB0", "/dev/pts/3" gives "LCK..pts_3" (as Qt Serial Port names
    // its own).
    [[nodiscard]] static QString lockNameFor(const QString& devicePath);
    // The process id a lock file's bytes name; nothing when they name none.
    [[nodiscard]] static std::optional<qint64> ownerIn(const QByteArray& content);
    // Whether a lock with these bytes may be taken over: it names this
    // process or one that is gone.
    [[nodiscard]] static bool isStale(const QByteArray& content);

    // The one lock file that counts for the device; empty when no folder
    // can hold one.
    [[nodiscard]] QString lockPathFor(const QString& devicePath) const;
    // How the device stands. A lock that cannot be read or understood is
    // taken as held: a port is never taken from a program on a guess.
    [[nodiscard]] State stateOf(const QString& devicePath) const;
    // The process that another program's lock of the device names, while it
    // runs; nothing when the port is free or stale, or when what holds it
    // names no process (a lock in a form not understood, or not a file).
    [[nodiscard]] std::optional<qint64> holderOf(const QString& devicePath) const;
    // Readies the device for our own lock: false when another live program
    // holds it. A stale lock is removed in one step against other takers:
    // of two consoles taking it over at the same moment, one removes it and
    // the other finds the winner's lock.
    [[nodiscard]] bool claim(const QString& devicePath) const;

private:
    QStringList m_folders;
};

}  // namespace quindrel
