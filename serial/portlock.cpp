#include "serial/portlock.h"

#include "serial/platform.h"

#include <QFileInfo>

#include <cstring>

namespace quindrel {

PortLock::PortLock(QStringList folders) : m_folders(std::move(folders)) {
    if (m_folders.isEmpty()) m_folders = platform::lockFolders();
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

bool PortLock::isStale(const QByteArray& content) {
    const std::optional<qint64> owner = ownerIn(content);
    return owner && (*owner == platform::ownProcessId() || !platform::processAlive(*owner));
}

QString PortLock::lockPathFor(const QString& devicePath) const {
    const QString name = lockNameFor(devicePath);
    for (const QString& folder : m_folders) {
        const QFileInfo dir(folder);
        if (!dir.isReadable()) continue;
        const QString path = folder + QLatin1Char('/') + name;
        // Qt asks whether the lock exists; a link by that name, even one
        // that leads nowhere, counts here too, so that this folder is never
        // one Qt would pass over for a later one.
        const QFileInfo lock(path);
        if (lock.exists() || lock.isSymLink() || dir.isWritable()) return path;
    }
    return {};
}

PortLock::State PortLock::stateOf(const QString& devicePath) const {
    const QString path = lockPathFor(devicePath);
    if (path.isEmpty()) return State::Free;
    const platform::LockLook look = platform::lookAtLock(path);
    switch (look.kind) {
        case platform::LockLook::Kind::Missing: return State::Free;
        case platform::LockLook::Kind::Other: return State::Held;
        case platform::LockLook::Kind::Plain: break;
    }
    return isStale(look.content) ? State::Stale : State::Held;
}

std::optional<qint64> PortLock::holderOf(const QString& devicePath) const {
    const QString path = lockPathFor(devicePath);
    if (path.isEmpty()) return std::nullopt;
    const platform::LockLook look = platform::lookAtLock(path);
    if (look.kind != platform::LockLook::Kind::Plain || isStale(look.content)) return std::nullopt;
    return ownerIn(look.content);
}

bool PortLock::claim(const QString& devicePath) const {
    const QString path = lockPathFor(devicePath);
    if (path.isEmpty()) return true;  // no lock to take here; the open says the rest
    // A name that changes under us is looked at again, a few times.
    for (int look = 0; look < 4; ++look) {
        switch (stateOf(devicePath)) {
            case State::Free: return true;
            case State::Held: return false;
            case State::Stale: break;
        }
        switch (platform::removeIfStale(path, &PortLock::isStale)) {
            case platform::StaleRemoval::Removed: return true;
            case platform::StaleRemoval::Kept: return false;
            case platform::StaleRemoval::Changed: break;
        }
    }
    return false;
}

}  // namespace quindrel
