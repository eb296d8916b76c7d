#pragma once

#include "serial/paritymarks.h"
#include "serial/serialdevice.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace quindrel {

// A serial device on Qt Serial Port. A port another program holds (by its
// UUCP lock, or an advisory lock on the device) is not opened; Qt Serial
// Port's own lock, which those programs read as ours, and an advisory lock
// on the device are kept while the port is open.
//
// Writes wait in a queue of whole messages and go to the system as the line
// takes them, without blocking: a slow line holds them back, never closes
// the port. (Qt's own write path takes a full buffer for a failed device.)
class QtSerialDevice final : public QObject, public SerialDevice {
    Q_OBJECT
public:
    static constexpr qint64 ReadBufferBytes = 1 << 20;

    explicit QtSerialDevice(QObject* parent = nullptr);
    ~QtSerialDevice() override;

    OpenOutcome open(const QString& path, const LineConfig& line) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    CommError write(const QByteArray& bytes) override;
    qint64 bytesToWrite() const override;
    bool drain(int timeoutMs) override;
    void dropUnsent() override;
    // What waits in the queue, not yet handed to the system.
    [[nodiscard]] qint64 unsentBytes() const { return m_queuedBytes; }
    qint64 bytesAvailable() const override { return m_port.bytesAvailable(); }
    qint64 read(char* into, qint64 maxBytes) override;
    void pull() override;

private:
    void onError(QSerialPort::SerialPortError error);
    // Hands what waits to the system as far as it takes it now; false when
    // the device failed (it is closed then).
    bool handOver();
    // Whether something waits for room on the line.
    void waitForRoom(bool waiting);
    // What the system still holds for the line as far as the line's speed
    // tells: what it was handed, less what the line can have sent since. A
    // UART's driver says what it holds; a pty's says nothing.
    [[nodiscard]] qint64 handedBacklog() const;

    static constexpr int RetryMs = 10;

    QSerialPort m_port;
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
    // With parity on, bytes with errors come marked and are read as "?".
    bool m_marked = false;
    ParityMarks m_marks;
};

}  // namespace quindrel
