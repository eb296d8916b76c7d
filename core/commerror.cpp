/*
 * Maps each failure code to a fixed text. The switch has a case for every enumerator and no
 * default, so a compiler that warns of unhandled enumerators points here when one is added.
 */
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
        // The numbers are the serial layer's WaitBoundSeconds and the
        // console's MaxCommandBytes.
        case CommError::LineBusy:
            // The limit is spelled out in the text, so a change to the constant has to be repeated
            // here by hand.
            return QStringLiteral(
                "the line is busy: what waits to be sent would take it more than 2 seconds; "
                "nothing was sent, try again");
        case CommError::CommandTooLong:
            // One text covers two limits, and on a slow line the second is the tighter: 9600 baud
            // at ten bits a byte carries 1920 bytes in 2 seconds, far below 65536.
            return QStringLiteral(
                "the command is too long: at most 65536 bytes, and no more than the line "
                "sends in 2 seconds at its speed; nothing was sent");
        case CommError::Interlocked:
            return QStringLiteral(
                "two loads of an interlocked group at once: at most one of them may be on; "
                "nothing was changed");
        case CommError::Ended: return QStringLiteral("the console has closed");
    }
    // Reached only by a value that is no enumerator, such as one cast from a number: 8001 gives
    // "failure 8001".
    return QStringLiteral("failure %1").arg(codeOf(e));
}

}  // namespace quindrel
