#pragma once

#include "core/commerror.h"
#include "core/lineconfig.h"
#include "serial/serialdevice.h"

#include <QString>

#include <functional>
#include <memory>

namespace quindrel {

// How long a close waits for the line to take what is queued: five
// character times a byte (start, data, parity and stop bits at the baud
// rate) and 100 ms besides.
[[nodiscard]] int drainTimeoutMs(const LineConfig& line, qint64 pendingBytes);

// Characters the line carries a second: the baud rate over the start, data,
// parity and stop bits of one.
[[nodiscard]] double charactersPerSecond(const LineConfig& line);

// How long writes may wait for a slow line before a script's are refused:
// this many seconds of line time. (The text of CommError::LineBusy names it.)
inline constexpr int WaitBoundSeconds = 2;
// The bytes the line sends in WaitBoundSeconds, by the same character time
// as the drain's; never less than one load frame, so that an idle line
// always takes a frame.
[[nodiscard]] qint64 waitBoundBytes(const LineConfig& line);

// The serial port control: the port number, the settings text and the open
// port, with one character at a time on the receiving side. Closing the port
// first lets the line take what was written, so the last frame reaches the
// board at the speed it was sent at.
class SerialControl {
public:
    using PathResolver = std::function<QString(int port)>;

    static constexpr int MaxPort = 255;
    static inline const QString InitialSettings = QStringLiteral("9600,n,8,1");

    explicit SerialControl(std::unique_ptr<SerialDevice> device, PathResolver resolver = {});
    ~SerialControl();
    SerialControl(const SerialControl&) = delete;
    SerialControl& operator=(const SerialControl&) = delete;

    [[nodiscard]] int CommPort() const { return m_commPort; }
    // Refused while the port is open and for numbers outside 1 to MaxPort.
    CommError setCommPort(int port);

    [[nodiscard]] const QString& Settings() const { return m_settings; }
    // Any text is kept; one that cannot be taken fails the next open with 8015.
    CommError setSettings(const QString& text);

    [[nodiscard]] bool PortOpen() const;
    CommError setPortOpen(bool open);
    // Opens again the port last open, with the line it had then, whatever the
    // port number and settings say now: for a last word to a board after the
    // port was closed under it. The port's number is looked up again (its
    // link followed anew), so that a device name the system has since given
    // to another device, as it does a pty's or a pulled adapter's, is not
    // taken for it. NotOpen when it was never open.
    CommError reopenLast();
    // The device the port last had open; empty when none.
    [[nodiscard]] const QString& lastDevice() const { return m_lastPath; }
    // The device the port number names now, which the next open opens.
    [[nodiscard]] QString devicePath() const { return m_resolve(m_commPort); }
    // Why the last open failed, in a few words for the operator: "missing",
    // "permission denied; is your user in the dialout group?" (the device's
    // own group), "in use by PID 4242", "in use by another program", "the
    // line settings are refused" (with what was refused), or the system's
    // own words. Empty when the last open succeeded, or none was tried.
    [[nodiscard]] const QString& openFailureCause() const { return m_openFailure; }

    // The characters go out in order, one byte each, nothing added. A slow
    // line holds them back, in order, and the port stays open.
    CommError Output(const QString& text);
    // What waits for the line may come to at most this many bytes before a
    // caller that asks (a script) is refused: waitBoundBytes of the open
    // line; 0 while closed.
    [[nodiscard]] qint64 waitBound() const;
    // Whether `bytes` more keep what waits within waitBound(). True while the
    // port is closed: nothing would wait.
    [[nodiscard]] bool fits(qint64 bytes) const;
    // Drops the writes that have not started going out, for a last frame that
    // must not wait behind them; one on its way is finished first.
    void dropUnsent();
    // The oldest waiting character, or the empty text when none waits. What
    // the system has received counts as waiting: with none left here, the
    // device takes it in first, so a loop over the count sees what arrives
    // while it runs.
    [[nodiscard]] QString Input();
    // Waiting characters; 0 while closed.
    [[nodiscard]] int InBufferCount();

    // The receive poll's read: what the system has received by now, at most
    // `maxBytes`, appended to `into` in one read; the number of bytes. What
    // arrives after it waits for the next call. A device found gone is
    // closed, and what it received before is still taken. Called from a tick
    // of the event loop, which tells a quiet line's first byte.
    qint64 takeWaiting(QByteArray& into, qint64 maxBytes);
    // Whether the receive poll may rest until `wake` is called: the line is
    // quiet, and the device waits for its first byte (or its loss) itself.
    [[nodiscard]] bool pollMayRest() const { return m_device->pollMayRest(); }
    void setPollWake(std::function<void()> wake) { m_device->setPollWake(std::move(wake)); }

private:
    CommError openDevice(const QString& path, const LineConfig& line);

    std::unique_ptr<SerialDevice> m_device;
    PathResolver m_resolve;
    int m_commPort = 1;
    QString m_settings = InitialSettings;
    // The port number, device and line the port was last opened with.
    int m_lastPort = 0;
    QString m_lastPath;
    LineConfig m_openLine;
    QString m_openFailure;
};

}  // namespace quindrel
