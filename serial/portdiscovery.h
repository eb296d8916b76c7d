#pragma once

#include <QList>
#include <QString>

namespace quindrel {

// A serial device the system knows of.
struct FoundPort {
    QString device;  // the device node, /dev/ttyUSB0, or the COM port, COM7
    QString description;
    QString manufacturer;
    QString serialNumber;
    QString byId;  // its stable /dev/serial/by-id/ name, if it has one
};
[[nodiscard]] QList<FoundPort> foundPorts();

// What port n names today and why.
struct PortAssignment {
    QString device;
    QString reason;
};
[[nodiscard]] PortAssignment portAssignment(int port);

// The listing of --list-ports: the devices found, then ports 1 to 4.
[[nodiscard]] QString portListing();

// Makes port n's per-user link point to `device` (its by-id name when it has
// one). Only a terminal device is linked (one the user may not open yet is
// linked with a note), and a link to another device that exists is replaced
// only when asked. On Windows the file for port n names a COM port that
// Windows has, on the same terms. The line to print either way.
struct LinkOutcome {
    bool ok = false;
    QString message;
    QString note;  // for standard error beside a link made
};
[[nodiscard]] LinkOutcome linkPort(int port, const QString& device, bool replace);

}  // namespace quindrel
