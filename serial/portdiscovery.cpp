/*
 * Finds the serial devices Qt reports, tells which device each numbered port names, and makes the
 * links that change this. Devices are matched by canonical path: the by-id folder is read into a
 * map keyed by the real node, and both the listing and the linking look their device up there. The
 * map is rebuilt on each call, so a device plugged in between calls is seen. Linking checks
 * everything it can before it touches the file system, and reports refusals in the returned
 * message.
 */
#include "serial/portdiscovery.h"

#include "serial/portpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace quindrel {

namespace {

const QString ByIdFolder = QStringLiteral("/dev/serial/by-id");

// Each by-id link by the device it resolves to.
QHash<QString, QString> stableNames() {
    QHash<QString, QString> names;
    const QDir folder(ByIdFolder);
    // Sorted by name, so when two links resolve to one device the first name wins each time.
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        const QString target = link.canonicalFilePath();
        // The canonical path is empty for a link whose device is gone; such links are skipped, so
        // an empty path never finds a name.
        if (!target.isEmpty() && !names.contains(target)) names.insert(target, link.filePath());
    }
    return names;
}

[[maybe_unused]] bool isCharacterDevice(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st {};
    // stat follows links, so a by-id path is judged by the node behind it; a path that cannot be
    // examined counts as no device.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
#else
    Q_UNUSED(path);
    return false;
#endif
}

}  // namespace

QList<FoundPort> foundPorts() {
    const QHash<QString, QString> stable = stableNames();
    QList<FoundPort> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        FoundPort port{info.systemLocation(),
                       info.description(),
                       info.manufacturer(),
                       info.serialNumber(),
                       {}};
        port.byId = stable.value(QFileInfo(port.device).canonicalFilePath());
        found.append(port);
    }
    return found;
}

PortAssignment portAssignment(int port) {
    const QString link = portLinkPath(port);
    const QString device = portDevicePath(port);
    const QFileInfo info(link);
    // Tested before exists(), which follows the link and would be false for one that dangles.
    if (info.isSymLink()) {
        const QString reason = QStringLiteral("link %1 -> %2").arg(link, info.symLinkTarget());
        return {device, info.exists() ? reason : reason + QStringLiteral(" (missing)")};
    }
    if (info.exists()) return {device, QStringLiteral("file %1").arg(link)};
    return {device, QStringLiteral("default, no link at %1").arg(link)};
}

QString portListing() {
    QString text;
    const QList<FoundPort> found = foundPorts();
    if (found.isEmpty())
        text += QStringLiteral("No serial devices found.\n");
    else
        text += QStringLiteral("Device\tDescription\tManufacturer\tSerial number\tStable name\n");
    for (const FoundPort& p : found) {
        const auto field = [](const QString& value) {
            return value.isEmpty() ? QStringLiteral("-") : value;
        };
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\n")
                    .arg(p.device, field(p.description), field(p.manufacturer),
                         field(p.serialNumber), field(p.byId));
    }
    text += QStringLiteral("\nPort\tDevice\tWhy\n");
    for (int n = 1; n <= ListedPorts; ++n) {
        const PortAssignment a = portAssignment(n);
        // The two texts go in with one arg call, so a percent sign in a device path is not taken
        // for a placeholder.
        text += QStringLiteral("Comm%1\t%2\t%3\n").arg(n).arg(a.device, a.reason);
    }
    return text;
}

LinkOutcome linkPort(int port, const QString& device, bool replace) {
#ifdef Q_OS_UNIX
    if (port < 1 || port > ListedPorts)
        return {false, QStringLiteral("port %1 is not 1 to %2").arg(port).arg(ListedPorts)};
    const QFileInfo given(device);
    if (!given.exists()) return {false, QStringLiteral("%1 does not exist").arg(device)};
    if (!isCharacterDevice(device))
        return {false, QStringLiteral("%1 is not a character device").arg(device)};
    const QString real = given.canonicalFilePath();
    // Without a by-id name the absolute path is used, since a relative target would be resolved
    // from the link's own folder.
    const QString target = stableNames().value(real, given.absoluteFilePath());

    const QString link = portLinkPath(port);
    const QFileInfo old(link);
    if (old.isSymLink()) {
        // A link to a device that is gone may be replaced; one to another
        // device that is there only when asked.
        const QString oldReal = old.canonicalFilePath();
        // An empty oldReal means the old link dangles. Linking the same device again passes
        // without replace, which can move a link from /dev/ttyUSB0 to its by-id name.
        if (!oldReal.isEmpty() && oldReal != real && !replace)
            return {false, QStringLiteral("%1 already links %2; add --replace to change it")
                               .arg(link, old.symLinkTarget())};
    } else if (old.exists()) {
        return {false, QStringLiteral("%1 is not a link; move it away first").arg(link)};
    }

    if (!QDir().mkpath(old.absolutePath()))
        return {false, QStringLiteral("cannot create %1").arg(old.absolutePath())};
    // A new link beside the old one, then renamed over it: the port always
    // names one device or the other.
    const QByteArray temp = QFile::encodeName(link + QStringLiteral(".quindrel-link"));
    ::unlink(temp.constData());
    // symlink fails if the name is taken, hence the unlink before it; rename runs only once the
    // new link exists.
    if (::symlink(QFile::encodeName(target).constData(), temp.constData()) != 0 ||
        ::rename(temp.constData(), QFile::encodeName(link).constData()) != 0) {
        // Taken before the unlink below, which may overwrite errno.
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(temp.constData());
        return {false, QStringLiteral("cannot link %1: %2").arg(link, reason)};
    }
    return {true, QStringLiteral("Comm%1 -> %2").arg(port).arg(target)};
#else
    Q_UNUSED(replace);
    // One arg call fills both %1 places: port 3 gives "port 3 is COM3".
    return {false, QStringLiteral("port %1 is COM%1 on this system; %2 cannot be linked")
                       .arg(port)
                       .arg(device)};
#endif
}

}  // namespace quindrel
