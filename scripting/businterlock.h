#pragma once

#include "core/interlock.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaType>

namespace quindrel {

// An interlocked group on the bus: (q loads, u wait in milliseconds), the
// Interlocks property being a(qu). For the service and its clients alike.
using BusInterlocks = QList<Interlock>;

inline QDBusArgument& operator<<(QDBusArgument& out, const Interlock& group) {
    out.beginStructure();
    out << ushort(group.loads) << uint(group.waitMs);
    out.endStructure();
    return out;
}

inline const QDBusArgument& operator>>(const QDBusArgument& in, Interlock& group) {
    ushort loads = 0;
    uint waitMs = 0;
    in.beginStructure();
    in >> loads >> waitMs;
    in.endStructure();
    group = {quint16(loads), int(waitMs)};
    return in;
}

// Once, before the type goes on the bus or comes off it.
inline void registerBusInterlocks() {
    static const bool done = [] {
        qDBusRegisterMetaType<Interlock>();
        qDBusRegisterMetaType<BusInterlocks>();
        return true;
    }();
    Q_UNUSED(done);
}

}  // namespace quindrel
