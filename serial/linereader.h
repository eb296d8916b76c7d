#pragma once

#include "core/lineconfig.h"
#include "serial/arrivalwatch.h"
#include "serial/paritymarks.h"
#include "serial/platform.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <functional>

class QSerialPort;

namespace quindrel {

// The receiving side of an open port. Where the serial layer reads the
// handle itself, received bytes stay in the system until they are asked for
// (pull), so a stream wakes nobody between the receive poll's ticks; Qt's
// own read notifier, which would wake the thread at every arrival, is kept
// off. How the handle is listened to follows the line, one way at a time:
//   - at the ticks: while bytes come, each tick reads what has come;
//   - for an arrival: once ticks in a row have found nothing, they stop
//     asking the system, and a thread of its own waits for the first byte
//     (or a hang-up), which wakes the event loop once, to go back to reading
//     at the ticks; an idle line costs the loop's turns nothing;
//   - as they come: a pull that finds more than a quiet line brings in a
//     tick means a flood; until a pull finds less, bytes are read as they
//     come, a piece at a time, so that the system's small buffer never holds
//     the sender back for a whole tick.
// Where Qt Serial Port reads (Windows), its buffer is the one that is
// bounded, and a pull only sees to it that Qt's read is under way.
class LineReader final : public QObject {
    Q_OBJECT
public:
    // At most this much waits here; a source faster than the console can
    // show (only a pty is) then waits in the system, not in our memory.
    static constexpr qint64 ReadBufferBytes = 1 << 20;
    // Taken in between two pulls, this much means a flood.
    static constexpr qint64 FloodBytes = 4096;
    // Ticks in a row that find nothing before they stop asking the system.
    static constexpr int QuietTicks = 2;

    // `gone` runs when the device is found gone or failed; it closes the
    // port (and stops this reader).
    LineReader(QSerialPort& port, std::function<void()> gone);
    ~LineReader() override;

    // The port has just opened with `line`: nothing waits here.
    void start(const LineConfig& line);
    // The port is closing. What was taken in may still be read.
    void stop();

    [[nodiscard]] qint64 bytesAvailable() const;
    [[nodiscard]] qint64 read(char* into, qint64 maxBytes);
    void pull() { (void)pullSome(); }
    void pullAtPoll();
    // Whether a flood is on: bytes are read as they come while there is room here.
    [[nodiscard]] bool readsAsTheyCome() const { return m_listening == Listening::AsTheyCome; }
    // Whether the line is quiet: the poll asks the system again once a byte has come.
    [[nodiscard]] bool waitsForArrival() const { return m_listening == Listening::ForArrival; }
    // Called, on the event loop's thread, when the quiet line's wait is
    // over: a byte or a hang-up came, or the port closed.
    void setWake(std::function<void()> wake) { m_wake = std::move(wake); }

private:
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] platform::LineHandle handle() const;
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

    QSerialPort& m_port;
    std::function<void()> m_lost;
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
    // Declared last: its thread ends before anything it posts to goes. The
    // port it waits on closes only once stop() has ended the wait.
    ArrivalWatch m_arrival;
};

}  // namespace quindrel
