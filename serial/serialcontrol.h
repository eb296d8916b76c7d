#pragma once

#include "core/commerror.h"
#include "core/lineconfig.h"
#include "core/unsent.h"
#include "serial/serialdevice.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace quindrel {

// Every close of the port ends within this, and the line time of its last
// word (the all-off frame) besides, whatever was queued.
inline constexpr int CloseBoundMs = 2000;
// What is on its way at a close (the rest of a message, what the system
// holds) is let go out when the line sends it within this; more is
// discarded.
inline constexpr int CloseKeepMs = 100;
// A close's bound for a line and the bytes of its last word.
[[nodiscard]] int closeBoundMs(const LineConfig& line, qint64 lastWordBytes);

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

// How a close went.
struct CloseOutcome {
    bool lastWord = false;  // it had a last word to send
    bool whole = false;     // which the system took whole
    bool drained = false;   // and says has left the line
    bool cut = false;       // output on its way was discarded, a message perhaps torn
    bool gone = false;      // the device went away meanwhile
    // What the port had taken before the close and the close kept from the
    // line: dropped before it started, cut on its way, or discarded where
    // the system held it.
    Unsent unsent;
    [[nodiscard]] bool delivered() const { return whole && drained; }
    // Why a last word did not get through, in a few words.
    [[nodiscard]] QString why() const;
};

// The serial port control: the port number, the settings text and the open
// port, with one character at a time on the receiving side. A close lets
// the line take what is on its way when that is little, so that the last
// frame reaches the board at the speed it was sent at, and is bounded
// whatever is queued.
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

    // False from the start of a close on: the port takes no writes then.
    [[nodiscard]] bool PortOpen() const;
    // Opening finishes a close under way first. Closing is beginClose()
    // without a last word, carried to its end before it returns (within
    // CloseKeepMs).
    CommError setPortOpen(bool open);

    // Closes the port: the writes that have not started going out are
    // dropped; what is on its way (the rest of a message, what the system
    // holds for the line) goes out when the line sends it within
    // CloseKeepMs, and is discarded otherwise, the line then kept quiet for
    // CutQuietMs; `lastWord` is written whole, the line drained and the
    // port closed, all within closeBoundMs(); without a last word, within
    // CloseKeepMs. From its start the port counts
    // as closed. The event loop carries it on; `afterWord` runs once the
    // last word is whole on its way or given up, before the drain, and
    // `done` once the close has ended; within this call when it gets that
    // far at once.
    void beginClose(const QByteArray& lastWord, std::function<void(const CloseOutcome&)> done = {},
                    std::function<void()> afterWord = {});
    [[nodiscard]] bool isClosing() const { return m_closing != nullptr; }
    // Carries a close under way to its end here, without the event loop.
    void finishClose();

    // Opens the device of an identity again, with `line`: by that identity,
    // never by the port number. NoDevice when it is gone or another device
    // is where it was, DeviceUnavailable when another program holds it;
    // openFailureCause() says which.
    CommError reopen(const DeviceIdentity& device, const LineConfig& line);
    // The device open now, or closing: empty when none.
    [[nodiscard]] DeviceIdentity openIdentity() const { return m_device->identity(); }
    // The line the port was last opened with.
    [[nodiscard]] const LineConfig& openLine() const { return m_openLine; }
    // Whether a crash still opens a device closed since for the all-off
    // frame (while its board may still have loads on).
    void keepForCrash(const DeviceIdentity& device, bool mayBeOn) {
        m_device->keepForCrash(device, mayBeOn);
    }
    // The device the port last had open; empty when none.
    [[nodiscard]] const QString& lastDevice() const { return m_lastPath; }
    // The device the port number names now, which the next open opens.
    [[nodiscard]] QString devicePath() const { return m_resolve(m_commPort); }
    // Why the last open failed, in a few words for the operator: "missing",
    // "permission denied; is your user in the dialout group?" (the device's
    // own group), "in use by PID 4242", "in use by another program", "the
    // line settings are refused" (with what was refused), "another device is
    // at /dev/pts/3 now", or the system's own words. Empty when the last
    // open succeeded, or none was tried.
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
    // Bytes written and not yet sent on the line, as far as the device
    // knows; 0 while closed.
    [[nodiscard]] qint64 unsentBytes() const { return lineOpen() ? m_device->bytesToWrite() : 0; }
    // Drops the writes that have not started going out, for a last frame that
    // must not wait behind them; one on its way is finished first. The
    // messages dropped, in order.
    [[nodiscard]] QList<QByteArray> dropUnsent();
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
    // The device is open and not closing.
    [[nodiscard]] bool lineOpen() const { return m_device->isOpen() && !m_closing; }

    // A close under way, step by step.
    struct Closing;
    // Takes the close as far as it goes; waiting here for its end, or not.
    void carryClose(bool toTheEnd);
    // The last word is whole on its way, or given up.
    void wordDone();
    void cutOutput();
    // Discards what is on its way and keeps in the outcome what of it the
    // port had taken.
    void discardOutput(Closing& c);
    void writeLastWord();
    void endClose();

    std::unique_ptr<SerialDevice> m_device;
    PathResolver m_resolve;
    int m_commPort = 1;
    QString m_settings = InitialSettings;
    // The device and line the port was last opened with.
    QString m_lastPath;
    LineConfig m_openLine;
    QString m_openFailure;
    std::unique_ptr<Closing> m_closing;
    QTimer m_closeStep;
};

}  // namespace quindrel
