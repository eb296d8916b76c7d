#include "core/commerror.h"

namespace quindrel {

QString describe(CommError e) {
    switch (e) {
        case CommError::None: return QStringLiteral("done");
        case CommError::InvalidValue: return QStringLiteral("no such port number");
        case CommError::NoDevice: return QStringLiteral("no device answers to the selected port");
        case CommError::AlreadyOpen: return QStringLiteral("the port is already open");
        case CommError::DeviceUnavailable:
            return QStringLiteral("the port is in use by another program or access is denied");
        case CommError::NotOpen: return QStringLiteral("the port is not open");
        case CommError::SettingsRefused: return QStringLiteral("the line settings are refused");
        case CommError::PortClosed: return QStringLiteral("the port is closed");
        case CommError::DeviceError: return QStringLiteral("the device failed");
        case CommError::Ended: return QStringLiteral("the console has closed");
    }
    return QStringLiteral("failure %1").arg(codeOf(e));
}

}  // namespace quindrel
