#include "serial/portlock.h"

#include "serial/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace quindrel {

PortLock::PortLock(QStringList folders) : m_folders(std::move(folders)) {
    if (m_folders.isEmpty()) m_folders = {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
}

QString PortLock::lockNameFor(const QString& devicePath) {
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/"))) name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

std::optional<qint64> PortLock::ownerIn(const QByteArray& content) {
    // Kermit and some older programs write the id as a binary int.
    if (content.size() == qsizetype(sizeof(int))) {
        int pid = 0;
        std::memcpy(&pid, content.constData(), sizeof pid);
        if (pid > 0) return pid;
    }
    const QByteArray first = content.left(content.indexOf('\n')).trimmed();
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    if (ok && pid > 0) return pid;
    return std::nullopt;
}

PortLock::State PortLock::stateOf(const QString& devicePath) const {
    const QString name = lockNameFor(devicePath);
    State state = State::Free;
    for (const QString& folder : m_folders) {
        QFile lock(folder + QLatin1Char('/') + name);
        if (!lock.exists()) continue;
        if (!lock.open(QIODevice::ReadOnly)) return State::Held;
        const std::optional<qint64> owner = ownerIn(lock.read(256));
        if (!owner) return State::Held;
        if (*owner != platform::ownProcessId() && platform::processAlive(*owner))
            return State::Held;
        state = State::Stale;
    }
    return state;
}

bool PortLock::claim(const QString& devicePath) const {
    if (stateOf(devicePath) == State::Held) return false;
    const QString name = lockNameFor(devicePath);
    for (const QString& folder : m_folders) {
        QFile lock(folder + QLatin1Char('/') + name);
        if (!lock.open(QIODevice::ReadOnly)) continue;
        // Read again right before it goes, so only a lock still naming a
        // process that is gone is removed.
        const std::optional<qint64> owner = ownerIn(lock.read(256));
        lock.close();
        if (!owner || (*owner != platform::ownProcessId() && platform::processAlive(*owner)) ||
            !lock.remove())
            return false;
    }
    return true;
}

}  // namespace quindrel
