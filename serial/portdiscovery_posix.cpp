/*
 * Lists the serial devices the system has, tells which device each numbered port leads to and why,
 * and makes the per-user link that gives a port its device. Listing and linking both resolve a
 * path to its canonical form and look that up in one map of by-id links, so a device is matched
 * whichever name it was given by. No state is kept between calls; links and folders are read
 * afresh. linkPort makes its checks first and changes the file system only once they have passed.
 */
#include "serial/portdiscovery.h"

#include "core/names.h"
#include "serial/deviceidentity.h"
#include "serial/platform.h"
#include "serial/portaccess.h"
#include "serial/portpath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSerialPortInfo>

namespace quindrel {

namespace {

// Each by-id link by the device it resolves to.
QHash<QString, QString> stableNames() {
    QHash<QString, QString> names;
    const QDir folder(ByIdFolder);
    for (const QFileInfo& link : folder.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        const QString target = link.canonicalFilePath();
        // A link that leads nowhere has an empty canonical path and is passed over. The folder is
        // read in name order and the first link to a device wins, so a device with two links gets
        // the same name each time.
        if (!target.isEmpty() && !names.contains(target)) names.insert(target, link.filePath());
    }
    return names;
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
        // The map is keyed by canonical path, so the device's path is resolved before the look-up.
        // A device without a link gets an empty byId.
        port.byId = stable.value(QFileInfo(port.device).canonicalFilePath());
        found.append(port);
    }
    return found;
}

// The device comes from portDevicePath; the reason is worked out here by a look of its own at the
// link. The two must go through the same cases: a link, something else at that path, nothing.
PortAssignment portAssignment(int port) {
    const QString link = portLinkPath(port);
    const QString device = portDevicePath(port);
    const QFileInfo info(link);
    if (info.isSymLink()) {
        const QString reason = QStringLiteral("link %1 -> %2").arg(link, info.symLinkTarget());
        // exists() follows the link while isSymLink() does not, so a link whose target has gone
        // lands here and is marked missing.
        return {device, info.exists() ? reason : reason + QStringLiteral(" (missing)")};
    }
    // portDevicePath takes a file that is not a link as the device itself, so it is reported as
    // such.
    if (info.exists()) return {device, QStringLiteral("file %1").arg(link)};
    return {device, QStringLiteral("default, no link at %1").arg(link)};
}

namespace {

// An empty column as "-".
QString shown(const QString& value) { return value.isEmpty() ? QStringLiteral("-") : value; }

}  // namespace

// Two tables with tabs between the columns: the devices found, then the numbered ports. The second
// is written even when no device was found.
QString portListing() {
    QString text;
    const QList<FoundPort> found = foundPorts();
    if (found.isEmpty())
        text += QStringLiteral("No serial devices found.\n");
    else
        text += QStringLiteral(
            "Device\tDescription\tManufacturer\tSerial number\tStable name\tState\n");
    // The state is what can be seen without opening the device: missing,
    // permission denied or in use by PID n; "-" when none of them holds.
    for (const FoundPort& p : found) {
        // One arg() call fills all the places in a single pass, so a "%1" inside a device's
        // description is not taken for a place to fill.
        text += QStringLiteral("%1\t%2\t%3\t%4\t%5\t%6\n")
                    .arg(p.device, shown(p.description), shown(p.manufacturer),
                         shown(p.serialNumber), shown(p.byId), shown(deviceAccessState(p.device)));
    }
    text += QStringLiteral("\nPort\tDevice\tWhy\tState\n");
    for (int n = 1; n <= FieldPorts; ++n) {
        const PortAssignment a = portAssignment(n);
        text += portFieldName(n) + QStringLiteral("\t%1\t%2\t%3\n")
                                       .arg(a.device, a.reason, shown(deviceAccessState(a.device)));
    }
    return text;
}

namespace {
LinkOutcome refused(const QString& why) { return {false, why, {}}; }
}  // namespace

// Checks the port number, the device and then what is at the link's path. The first check that
// fails returns its reason, with nothing written.
LinkOutcome linkPort(int port, const QString& device, bool replace) {
    if (port < 1 || port > FieldPorts)
        return refused(QStringLiteral("port %1 is not 1 to %2").arg(port).arg(FieldPorts));
    // QFileInfo follows links here, so a by-id link may be given as the device as long as its
    // target is there.
    const QFileInfo given(device);
    if (!given.exists()) return refused(QStringLiteral("%1 does not exist").arg(device));
    if (!platform::isCharacterDevice(device))
        return refused(QStringLiteral("%1 is not a character device").arg(device));
    // The resolved path is what is probed, looked up among the stable names and compared with the
    // old link's target, so two names of one device count as the same.
    const QString real = given.canonicalFilePath();
    QString note;
    const platform::TerminalProbe probe = platform::probeTerminal(real);
    switch (probe.kind) {
        case platform::TerminalProbe::Kind::Terminal: break;
        case platform::TerminalProbe::Kind::NotTerminal:
            return refused(
                QStringLiteral("%1 is not a serial port (not a terminal device)").arg(device));
        case platform::TerminalProbe::Kind::Indirect:
            return refused(QStringLiteral("%1 is not a serial port (%2, which names no one "
                                          "terminal)")
                               .arg(device, probe.reason));
        case platform::TerminalProbe::Kind::Failed:
            return refused(QStringLiteral("cannot open %1: %2").arg(device, probe.reason));
        case platform::TerminalProbe::Kind::NotPermitted:
            // Linked all the same: the usual cure, joining the device's
            // group, takes effect only at the next login.
            note = QStringLiteral("you may not open %1 now (%2)").arg(device, probe.reason);
            if (!probe.group.isEmpty())
                note += QStringLiteral("; join the group %1 and log in again").arg(probe.group);
            break;
    }
    // A by-id link is preferred, as it stays with the device when its number changes. Without one
    // the path is used as given but made absolute, since a relative target would be read from the
    // link's own folder: "ttyS1" given in /dev becomes "/dev/ttyS1".
    const QString target = stableNames().value(real, given.absoluteFilePath());

    const QString link = portLinkPath(port);
    const QFileInfo old(link);
    if (old.isSymLink()) {
        // A link to a device that is gone may be replaced; one to another
        // device that is there only when asked.
        const QString oldReal = old.canonicalFilePath();
        // A link that already leads to this device passes without replace and is written again,
        // which can turn a plain device path into the stable name.
        if (!oldReal.isEmpty() && oldReal != real && !replace)
            return refused(QStringLiteral("%1 already links %2; add --replace to change it")
                               .arg(link, old.symLinkTarget()));
    } else if (old.exists()) {
        // Asking to replace does not help here: only links are replaced, so a user's own file at
        // that path is kept.
        return refused(QStringLiteral("%1 is not a link; move it away first").arg(link));
    }

    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(old.absolutePath()))
        return refused(QStringLiteral("cannot create %1").arg(old.absolutePath()));
    // The port always names one device or the other.
    QString reason;
    if (!platform::placeLink(link, target, &reason))
        return refused(QStringLiteral("cannot link %1: %2").arg(link, reason));
    // The note is empty unless the probe was not permitted; the link is made in both cases.
    return {true, portFieldName(port) + QStringLiteral(" -> ") + target, note};
}

}  // namespace quindrel
