/*
 * Puts into words what keeps a device from being used: first an access problem, then the live
 * owner named by its lock file, then one holding the device itself.
 */
#include "serial/portaccess.h"

#include "serial/platform.h"
#include "serial/portlock.h"

namespace quindrel {

namespace {

QString inUseBy(qint64 pid) { return QStringLiteral("in use by PID %1").arg(pid); }

}  // namespace

QString deviceHolder(const QString& devicePath) {
    const PortLock locks;
    if (const std::optional<qint64> owner = locks.holderOf(devicePath)) return inUseBy(*owner);
    const qint64 locker = platform::deviceLockHolder(devicePath);
    if (locker > 0 && platform::processAlive(locker)) return inUseBy(locker);
    // Reached when the lock counts as held but names no process, such as a FIFO.
    if (locks.stateOf(devicePath) == PortLock::State::Held)
        return QStringLiteral("in use by another program (lock file %1)")
            .arg(locks.lockPathFor(devicePath));
    return {};
}

QString deviceAccessState(const QString& devicePath) {
    if (QString problem = platform::accessProblem(devicePath); !problem.isEmpty()) return problem;
    return deviceHolder(devicePath);
}

}  // namespace quindrel
