#pragma once

#include "serial/platform.h"

#include <QString>

namespace quindrel {

// The folder of the system's stable names for serial adapters, each a link
// named after the adapter's maker, model and serial number.
inline const QString ByIdFolder = QStringLiteral("/dev/serial/by-id");

// Which device a port had open, enough to tell it later from whatever its
// name leads to by then: a link re-pointed, a pty's number given to another
// pty, another adapter plugged into the socket.
struct DeviceIdentity {
    // The device node opened, links followed: /dev/ttyUSB0, /dev/pts/3, COM1.
    QString path;
    // The node itself, as it was opened.
    platform::NodeId node;
    // Its stable name in the by-id folder, where it has one: the adapter
    // under that name is this one, whichever node it has now.
    QString byId;

    [[nodiscard]] bool isValid() const { return !path.isEmpty(); }
    // The same adapter by its stable name when both have one, or else the
    // same node at the same path.
    [[nodiscard]] bool isSameAs(const DeviceIdentity& other) const;
};

// Where the device of an identity is now.
struct DeviceWhereabouts {
    enum class Kind {
        Here,     // at `path`: open that
        Gone,     // nothing answers to it
        Changed,  // another device is where it was
    };
    Kind kind = Kind::Gone;
    QString path;
    // The node found there, which the open must find again.
    platform::NodeId node;
    // For Gone and Changed, in a few words for the operator.
    QString why;
};

// The identity of the device open on `handle` at `path`, its stable name
// looked up in `byIdFolder`.
[[nodiscard]] DeviceIdentity identityOf(platform::LineHandle handle, const QString& path,
                                        const QString& byIdFolder = ByIdFolder);
// The link in `byIdFolder` that leads to `path`; empty when none does.
[[nodiscard]] QString stableNameOf(const QString& path, const QString& byIdFolder = ByIdFolder);
// Where the device is now: through its stable name when it has one (the
// adapter may have come back under another node), else at its path, only
// while the path still leads to the node that was opened.
[[nodiscard]] DeviceWhereabouts locate(const DeviceIdentity& device);

}  // namespace quindrel
