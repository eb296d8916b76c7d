#include "serial/portpath.h"

#include "core/names.h"
#include "serial/platform.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

namespace quindrel {

QString portLinkPath(int port) {
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/AppData/Roaming");
    // Named as the port field names the port: "com1" would be the device
    // COM1 itself, in any folder.
    return QDir::fromNativeSeparators(base) + QStringLiteral("/quindrel/") + portFieldName(port);
}

QString portDevicePath(int port) {
    QFile file(portLinkPath(port));
    if (!file.open(QIODevice::ReadOnly)) return platform::systemPortName(port);
    // The port's name on the first line; a file that names no COM port
    // still names what it says, which then fails to open.
    const QString text = QString::fromLocal8Bit(file.readLine(1024)).trimmed();
    const QString name = comPortName(text);
    return name.isEmpty() ? text : name;
}

}  // namespace quindrel
