#pragma once

#include "core/commerror.h"
#include "core/lineconfig.h"

#include <QByteArray>
#include <QString>

namespace quindrel {

enum class OpenOutcome { Opened, NoDevice, Busy, SettingsRefused, Failed };

// The narrow seam between the serial layer and a real or fake device.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens the device at its path and applies the line; a device that cannot
    // take the line is left closed and reports SettingsRefused.
    [[nodiscard]] virtual OpenOutcome open(const QString& path, const LineConfig& line) = 0;
    // Closes at once; whatever is still queued may be lost (drain first).
    virtual void close() = 0;
    // False as soon as the device has gone away, without anyone closing it.
    [[nodiscard]] virtual bool isOpen() const = 0;
    // None, or the code of the failure.
    virtual CommError write(const QByteArray& bytes) = 0;
    // Bytes written but not yet sent on the line, as far as the device knows.
    [[nodiscard]] virtual qint64 bytesToWrite() const = 0;
    // Waits until what was written has left the device, at most `timeoutMs`.
    // False when it failed or the time ran out; the window never waits longer.
    [[nodiscard]] virtual bool drain(int timeoutMs) = 0;
    [[nodiscard]] virtual qint64 bytesAvailable() const = 0;
    // Up to `maxBytes` of what waits, into `into`; the number of bytes.
    [[nodiscard]] virtual qint64 read(char* into, qint64 maxBytes) = 0;
    // Takes in what the system has received so far, without waiting.
    virtual void pull() = 0;
};

}  // namespace quindrel
