#pragma once

#include "core/commerror.h"
#include "core/lineconfig.h"
#include "core/unsent.h"
#include "serial/deviceidentity.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

namespace quindrel {

enum class OpenOutcome { Opened, NoDevice, Busy, SettingsRefused, Failed };

// The narrow seam between the serial layer and a real or fake device.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Opens the device at its path and applies the line; a device that cannot
    // take the line is left closed and reports SettingsRefused.
    [[nodiscard]] virtual OpenOutcome open(const QString& path, const LineConfig& line) = 0;
    // Why the last open failed, in a few words for the operator: "missing",
    // "permission denied; is your user in the dialout group?", "in use by
    // PID 4242", "the line settings are refused: 12345 baud" or the system's
    // own words. Empty after an open that succeeded, and where the device
    // says no more than its outcome.
    [[nodiscard]] virtual QString openFailureCause() const { return {}; }
    // Closes at once; whatever is still queued may be lost (drain first).
    virtual void close() = 0;
    // The device open now: its path, its node and its stable name; empty
    // while closed, and for a device that cannot say.
    [[nodiscard]] virtual DeviceIdentity identity() const { return {}; }
    // Where the device of an identity is now (see locate()).
    [[nodiscard]] virtual DeviceWhereabouts whereIs(const DeviceIdentity& device) const {
        return locate(device);
    }
    // Whether a crash still writes the all-off frame to the device of that
    // identity, closed since: while its board may still have loads on.
    virtual void keepForCrash(const DeviceIdentity&, bool) {}
    // False as soon as the device has gone away, without anyone closing it.
    [[nodiscard]] virtual bool isOpen() const = 0;
    // Takes the bytes as one message, behind those written before, and hands
    // them to the line as it takes them; a full buffer is no failure and
    // never closes the device. None, or the code of the failure (a device
    // that has gone is closed).
    virtual CommError write(const QByteArray& bytes) = 0;
    // Bytes written but not yet sent on the line, as far as the device knows.
    [[nodiscard]] virtual qint64 bytesToWrite() const = 0;
    // Of those, the ones not yet handed to the system: what was written last
    // is whole on its way once none are left. (The defaults here are those
    // of a device that hands every write to the system at once and has
    // nothing to wait for.)
    [[nodiscard]] virtual qint64 unhandedBytes() const { return 0; }
    // Hands what waits to the system, waiting at most `waitMs` for it to
    // take some, for a caller that does not return to the event loop
    // meanwhile (which hands it over as the line takes it).
    virtual void writeOn(int /*waitMs*/) {}
    // Drops the messages that have not started going out; one on its way is
    // finished, so no message is ever cut. The messages dropped, in order. A
    // device that hands every write to the system at once has nothing of
    // its own to drop.
    [[nodiscard]] virtual QList<QByteArray> dropUnsent() { return {}; }
    // Discards all that was written and has not left: the rest of the
    // message on its way, the messages behind it and what the system holds
    // for the line.
    struct Discarded {
        // Any of it had started going out, so that the line may have carried
        // part of a message.
        bool started = false;
        Unsent unsent;
    };
    [[nodiscard]] virtual Discarded discardOutput() { return {}; }
    // Starts the wait until what the system holds has left the device;
    // drainState() then says how it goes, without waiting.
    enum class Drain { Going, Done, Failed };
    virtual void startDrain() {}
    [[nodiscard]] virtual Drain drainState() { return isOpen() ? Drain::Done : Drain::Failed; }
    // Received bytes taken in and waiting to be read. What was taken in
    // before the device went away may still be read until the next open.
    [[nodiscard]] virtual qint64 bytesAvailable() const = 0;
    // Up to `maxBytes` of what waits, into `into`; the number of bytes.
    [[nodiscard]] virtual qint64 read(char* into, qint64 maxBytes) = 0;
    // Takes in what the system has received so far, without waiting; a
    // device found gone meanwhile is closed.
    virtual void pull() = 0;
    // The receive poll's pull, from a tick of the event loop. A device that
    // the event loop tells when bytes come may leave the system unasked
    // while nothing has come.
    virtual void pullAtPoll() { pull(); }
    // Whether the receive poll may rest: the line is quiet and the device
    // waits for its first byte on its own, and calls the wake given below
    // (on the event loop's thread) when a byte or a hang-up comes or it
    // closes. A device that cannot tell never lets the poll rest.
    [[nodiscard]] virtual bool pollMayRest() const { return false; }
    virtual void setPollWake(std::function<void()> wake) { (void)wake; }
};

}  // namespace quindrel
