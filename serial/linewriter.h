#pragma once

#include "core/commerror.h"
#include "core/lineconfig.h"
#include "core/unsent.h"
#include "serial/serialdevice.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <functional>

class QSerialPort;

namespace quindrel {

// The sending side of an open port. Writes wait in a queue of whole
// messages and go to the system as the line takes them, without blocking:
// a slow line holds them back, never closes the port. (Qt's own write path
// takes a full buffer for a failed device.) Where Qt Serial Port must write
// (Windows' overlapped I/O), it is handed a share of the queue at a time, a
// tenth of a second of the line, so that what has not gone can still be
// dropped. What a close drops or discards is told, message by message.
class LineWriter final : public QObject {
    Q_OBJECT
public:
    // `failed` runs when the system refuses bytes as a device that has gone
    // does; it closes the port (and stops this writer).
    LineWriter(QSerialPort& port, std::function<void()> failed);
    ~LineWriter() override;

    // The port has just opened with `line`.
    void start(const LineConfig& line);
    // The port is closing: what waits goes with it.
    void stop();

    [[nodiscard]] CommError write(const QByteArray& bytes);
    // What was written and has not left, as far as this side knows: the
    // queue, Qt's share and what the system holds for the line.
    [[nodiscard]] qint64 bytesToWrite() const;
    // What has not been handed to the system.
    [[nodiscard]] qint64 unhandedBytes() const;
    // What waits in the queue, not yet handed to the system.
    [[nodiscard]] qint64 unsentBytes() const { return m_queuedBytes; }
    void writeOn(int waitMs);
    [[nodiscard]] QList<QByteArray> dropUnsent();
    [[nodiscard]] SerialDevice::Discarded discardOutput();

private:
    [[nodiscard]] bool isOpen() const;
    // Hands what waits to the system as far as it takes it now; false when
    // the device failed (it is closed then).
    bool handOver();
    // Whether something waits for room on the line.
    void waitForRoom(bool waiting);
    // What Qt Serial Port holds at a time where it writes.
    [[nodiscard]] qint64 qtShareBytes() const;
    // What the system still holds for the line as far as the line's speed
    // tells: what it was handed, less what the line can have sent since. A
    // UART's driver says what it holds; a pty's says nothing.
    [[nodiscard]] qint64 handedBacklog() const;
    // What the system holds, by its count or by the line's speed.
    [[nodiscard]] qint64 systemBacklog() const;
    // Empties the queue; what it held, the first message perhaps partly gone.
    [[nodiscard]] Unsent takeQueue();

    static constexpr int RetryMs = 10;

    QSerialPort& m_port;
    std::function<void()> m_failed;
    // Messages not yet wholly handed over, in order; the first may be partly.
    std::deque<QByteArray> m_queue;
    qint64 m_firstHandedOver = 0;
    qint64 m_queuedBytes = 0;  // not yet handed over
    double m_charactersPerSecond = 0;
    qint64 m_backlogAtHandOver = 0;
    QElapsedTimer m_sinceHandOver;
    // Wakes the queue when the system takes bytes again.
    QSocketNotifier m_writable{QSocketNotifier::Write};
    QTimer m_retry;
};

}  // namespace quindrel
