#pragma once

#include "serial/arrivalwatch.h"
#include "serial/paritymarks.h"
#include "serial/platform.h"
#include "serial/serialdevice.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <deque>
#include <future>

namespace quindrel {

// A serial device on Qt Serial Port. A port another program holds (by its
// UUCP lock, or an advisory lock on the device) is not opened; Qt Serial
// Port's own lock, which those programs read as ours, and an advisory lock
// on the device are kept while the port is open.
//
// Writes wait in a queue of whole messages and go to the system as the line
// takes them, without blocking: a slow line holds them back, never closes
// the port. (Qt's own write path takes a full buffer for a failed device.)
// Where Qt Serial Port must write (Windows' overlapped I/O), it is handed a
// share of the queue at a time, a tenth of a second of the line, so that
// what has not gone can still be dropped.
//
// Where the layer reads the handle itself, received bytes stay in the system
// until they are asked for (pull), so a stream wakes nobody between the
// receive poll's ticks; Qt's own read notifier, which would wake the thread
// at every arrival, is kept off. How the handle is listened to follows the
// line, one way at a time:
//   - at the ticks: while bytes come, each tick reads what has come;
//   - for an arrival: once ticks in a row have found nothing, they stop
//     asking the system, and a thread of its own waits for the first byte
//     (or a hang-up), which wakes the event loop once, to go back to reading
//     at the ticks; an idle line costs the loop's turns nothing;
//   - as they come: a pull that finds more than a quiet line brings in a
//     tick means a flood; until a pull finds less, bytes are read as they
//     come, a piece at a time, so that the system's small buffer never holds
//     the sender back for a whole tick.
class QtSerialDevice final : public QObject, public SerialDevice {
    Q_OBJECT
public:
    // At most this much waits here; a source faster than the console can
    // show (only a pty is) then waits in the system, not in our memory.
    static constexpr qint64 ReadBufferBytes = 1 << 20;
    // Taken in between two pulls, this much means a flood.
    static constexpr qint64 FloodBytes = 4096;

    explicit QtSerialDevice(QObject* parent = nullptr);
    ~QtSerialDevice() override;

    OpenOutcome open(const QString& path, const LineConfig& line) override;
    QString openFailureCause() const override { return m_openFailure; }
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    DeviceIdentity identity() const override { return m_identity; }
    void keepForCrash(const DeviceIdentity& device, bool mayBeOn) override;
    // Where the stable names are looked up (ByIdFolder unless told).
    void setByIdFolder(const QString& folder) { m_byIdFolder = folder; }
    CommError write(const QByteArray& bytes) override;
    qint64 bytesToWrite() const override;
    qint64 unhandedBytes() const override;
    void writeOn(int waitMs) override;
    void dropUnsent() override;
    bool discardOutput() override;
    void startDrain() override;
    Drain drainState() override;
    // What waits in the queue, not yet handed to the system.
    [[nodiscard]] qint64 unsentBytes() const { return m_queuedBytes; }
    qint64 bytesAvailable() const override;
    qint64 read(char* into, qint64 maxBytes) override;
    void pull() override;
    void pullAtPoll() override;
    // Whether a flood is on: bytes are read as they come while there is room here.
    [[nodiscard]] bool readsAsTheyCome() const { return m_listening == Listening::AsTheyCome; }
    // Whether the line is quiet: the poll asks the system again once a byte has come.
    [[nodiscard]] bool waitsForArrival() const { return m_listening == Listening::ForArrival; }
    // Ticks in a row that find nothing before they stop asking the system.
    static constexpr int QuietTicks = 2;
    bool pollMayRest() const override { return waitsForArrival(); }
    void setPollWake(std::function<void()> wake) override { m_wake = std::move(wake); }

private:
    // The port's handle as the platform's calls take it (a descriptor, or a
    // Windows HANDLE).
    [[nodiscard]] platform::LineHandle handle() const { return m_port.handle(); }
    // The handle as a socket notifier takes it.
    [[nodiscard]] qintptr socket() const { return qintptr(m_port.handle()); }
    void onError(QSerialPort::SerialPortError error);
    // Stops Qt Serial Port reading the handle on its own.
    void keepQtFromReading();
    // Takes in what the system holds, at most `limit` bytes and no more than
    // the buffer has room for; a device found gone is closed.
    void takeIn(qint64 limit);
    enum class Listening { AtTicks, ForArrival, AsTheyCome };
    void listen(Listening how);
    // pull's work; the number of bytes it took in from the system.
    qint64 pullSome();
    // Sets the notifiers for the way of listening and the room here.
    void followLine();
    // A byte or a hang-up while the line was quiet.
    void arrived();
    [[nodiscard]] qint64 waitingHere() const { return m_in.size() - m_inHead; }
    // Received bytes with their marks undone in place, where the line marks
    // them; the number left.
    [[nodiscard]] qint64 unmarked(char* data, qint64 size);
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

    static constexpr int RetryMs = 10;

    QSerialPort m_port;
    QString m_openFailure;
    QString m_byIdFolder = ByIdFolder;
    DeviceIdentity m_identity;
    // The wait for the line to empty, once started.
    std::shared_future<bool> m_drain;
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
    // Received bytes taken in and not yet read, from m_inHead on.
    QByteArray m_in;
    qsizetype m_inHead = 0;
    // Taken in since the last pull: a flood's measure.
    qint64 m_takenSincePull = 0;
    Listening m_listening = Listening::AtTicks;
    int m_emptyTicks = 0;
    // Wakes at an arrival during a flood while there is room here (and on a
    // quiet line where no thread can wait for one). A hang-up wakes it too.
    QSocketNotifier m_readable{QSocketNotifier::Read};
    // Otherwise, wakes on the handle's error alone: a device that has gone.
    // One of the two is on at a time, so the event loop watches the handle
    // once, and neither while the line is quiet.
    QSocketNotifier m_gone{QSocketNotifier::Exception};
    // With parity on, bytes with errors come marked and are read as "?".
    bool m_marked = false;
    ParityMarks m_marks;
    // Tells the receive poll that the quiet line's wait is over.
    std::function<void()> m_wake;
    // Declared last: its thread ends before the port it waits on closes and
    // before anything it posts to goes.
    ArrivalWatch m_arrival;
};

}  // namespace quindrel
