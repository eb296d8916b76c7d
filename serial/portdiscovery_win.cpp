/*
 * Lists the COM ports Windows reports, tells which one each numbered port stands for and why, and
 * writes the small file that maps a port to a COM name. An empty result from comPortName means
 * throughout that a text names no COM port. portListing and linkPort each take one list of the
 * present ports and use it for the whole call, so their answers agree with each other. linkPort
 * makes its checks before it touches the mapping, and then replaces the file as a whole.
 */
#include "serial/portdiscovery.h"

#include "core/names.h"
#include "serial/platform.h"
#include "serial/portpath.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSerialPortInfo>

#include <algorithm>
#include <limits>
#include <utility>

namespace quindrel {

namespace {

// COM3 before COM10; names without a number (rare drivers) last, by name.
bool byNumber(const FoundPort& a, const FoundPort& b) {
    const auto number = [](const QString& name) {
        const QString com = comPortName(name);
        // mid(3) skips the letters COM, so "COM10" gives 10 and comes after "COM3", where plain
        // text order would put it first. The largest int sends a name without a number to the end.
        return com.isEmpty() ? std::numeric_limits<int>::max() : com.mid(3).toInt();
    };
    const int na = number(a.device);
    const int nb = number(b.device);
    // Equal numbers fall back to the names; two equal entries give false either way round, as
    // std::sort requires.
    return na != nb ? na < nb : a.device < b.device;
}

// Whether Windows has the COM port now.
bool isPresent(const QList<FoundPort>& ports, const QString& name) {
    return std::any_of(ports.cbegin(), ports.cend(), [&](const FoundPort& p) {
        // Case is ignored because the name may be text straight from a mapping file, and Windows
        // takes "com3" and "COM3" as one port.
        return p.device.compare(name, Qt::CaseInsensitive) == 0;
    });
}

QString shown(const QString& value) { return value.isEmpty() ? QStringLiteral("-") : value; }

QString nativePath(const QString& path) { return QDir::toNativeSeparators(path); }

LinkOutcome refused(const QString& why) { return {false, why, {}}; }

}  // namespace

// The ports Windows knows (its device map of serial ports and its Ports
// class), by the names the open takes.
QList<FoundPort> foundPorts() {
    QList<FoundPort> found;
    // The last field, the by-id name, stays empty here.
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        found.append(
            {info.portName(), info.description(), info.manufacturer(), info.serialNumber(), {}});
    std::sort(found.begin(), found.end(), byNumber);
    return found;
}

// The device comes from portDevicePath, and the reason from whether the file exists and whether
// that device is a COM name.
PortAssignment portAssignment(int port) {
    const QString file = portLinkPath(port);
    const QString device = portDevicePath(port);
    if (!QFileInfo::exists(file))
        return {device, QStringLiteral("default, no mapping in %1").arg(nativePath(file))};
    // The device is then the file's first line as it stands, which may be empty.
    if (comPortName(device).isEmpty())
        return {device, QStringLiteral("%1 names no COM port").arg(nativePath(file))};
    return {device, QStringLiteral("mapped in %1").arg(nativePath(file))};
}

QString portListing() {
    const QList<FoundPort> ports = foundPorts();
    QString text;
    if (ports.isEmpty())
        text += QStringLiteral("No serial ports found.\n");
    else
        text += QStringLiteral("Port\tDescription\tManufacturer\tSerial number\n");
    for (const FoundPort& p : ports)
        text +=
            QStringLiteral("%1\t%2\t%3\t%4\n")
                .arg(p.device, shown(p.description), shown(p.manufacturer), shown(p.serialNumber));
    text += QStringLiteral("\nPort\tDevice\tWhy\tPresent\n");
    for (int n = 1; n <= FieldPorts; ++n) {
        const PortAssignment a = portAssignment(n);
        // A mapping whose port is unplugged is still listed, with "no" as its presence, and an
        // empty first line in the file shows as "-".
        text += portFieldName(n) +
                QStringLiteral("\t%1\t%2\t%3\n")
                    .arg(shown(a.device), a.reason,
                         isPresent(ports, a.device) ? QStringLiteral("yes") : QStringLiteral("no"));
    }
    return text;
}

LinkOutcome linkPort(int port, const QString& device, bool replace) {
    if (port < 1 || port > FieldPorts)
        return refused(QStringLiteral("port %1 is not 1 to %2").arg(port).arg(FieldPorts));
    // From here on the name comPortName gives is used, not the text as typed: it is what is
    // compared, stored and reported.
    const QString name = comPortName(device);
    if (name.isEmpty())
        return refused(
            QStringLiteral("%1 is not a COM port (COM1 to COM%2)").arg(device).arg(MaxComPort));
    // One list serves for both the new port and the one mapped before.
    const QList<FoundPort> ports = foundPorts();
    if (!isPresent(ports, name))
        return refused(QStringLiteral("Windows has no %1 now (--list-ports lists the COM ports "
                                      "it has)")
                           .arg(name));
    const QString file = portLinkPath(port);
    // A mapping to another port that is there is replaced only when asked;
    // one to a port that has gone may be.
    if (QFileInfo::exists(file)) {
        // A file that names no COM port, or already names this one, is overwritten without asking.
        // With COM5 mapped and present, a change to COM7 needs replace; once COM5 is unplugged it
        // does not.
        const QString old = comPortName(portDevicePath(port));
        if (!old.isEmpty() && old != name && isPresent(ports, old) && !replace)
            return refused(QStringLiteral("%1 already names %2; add --replace to change it")
                               .arg(nativePath(file), old));
    }
    const QString folder = QFileInfo(file).absolutePath();
    // QSaveFile does not create folders, so the folder has to be there before the open.
    if (!QDir().mkpath(folder))
        return refused(QStringLiteral("cannot create %1").arg(nativePath(folder)));
    // Written beside it and put in its place: the port names one COM port
    // or the other at every moment.
    QSaveFile out(file);
    // The first step that fails skips the rest. Without a successful commit the temporary file is
    // thrown away and the old mapping stays as it was. The line end suits portDevicePath, which
    // reads one line and trims it.
    if (!out.open(QIODevice::WriteOnly) || out.write(name.toLatin1() + "\r\n") < 0 || !out.commit())
        return refused(
            QStringLiteral("cannot write %1: %2").arg(nativePath(file), out.errorString()));
    return {true, portFieldName(port) + QStringLiteral(" -> ") + name, {}};
}

}  // namespace quindrel
