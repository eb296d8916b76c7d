/*
 * Finds the device a numbered port names: where the per-user link leads when there is one, else
 * the system's own name for that number, looked up afresh at each call.
 */
#include "serial/portpath.h"

#include "serial/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

namespace quindrel {

QString portLinkPath(int port) {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/quindrel/com") + QString::number(port);
}

QString portDevicePath(int port) {
    const QFileInfo link(portLinkPath(port));
    if (link.isSymLink()) {
        const QString resolved = link.canonicalFilePath();
        // A dangling link still names its target, which then fails to open.
        return resolved.isEmpty() ? link.symLinkTarget() : resolved;
    }
    // Something there that is not a link is itself taken as the device.
    if (link.exists()) return link.canonicalFilePath();
    return platform::systemPortName(port);
}

}  // namespace quindrel
