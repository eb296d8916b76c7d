#include "serial/linereader.h"

#include <QSerialPort>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quindrel {

namespace {

// What one wake-up during a flood takes in at most, so that the thread
// answers between two.
constexpr qint64 WakeUpBytes = 1 << 16;

}  // namespace

LineReader::LineReader(QSerialPort& port, std::function<void()> gone)
    : m_port(port), m_lost(std::move(gone)), m_arrival([this] {
          QMetaObject::invokeMethod(
              this,
              [this] {
                  if (m_listening == Listening::ForArrival) arrived();
              },
              Qt::QueuedConnection);
      }) {
    // Where Qt reads, its buffer is the one that is bounded.
    m_port.setReadBufferSize(ReadBufferBytes);
    connect(&m_readable, &QSocketNotifier::activated, this, [this] {
        if (m_listening == Listening::ForArrival) return arrived();
        takeIn(WakeUpBytes);
        followLine();
    });
    // A device that goes away reports an error on its handle at once, which
    // arriving bytes never do; the port closes then, not at the next read.
    connect(&m_gone, &QSocketNotifier::activated, this, [this] {
        takeIn(WakeUpBytes);
        if (isOpen() && platform::hasFailed(handle())) m_lost();
        followLine();
    });
}

LineReader::~LineReader() = default;

bool LineReader::isOpen() const { return m_port.isOpen(); }

platform::LineHandle LineReader::handle() const { return m_port.handle(); }

void LineReader::start(const LineConfig& line) {
    m_marks = ParityMarks();
    // With parity on, a byte received with an error is read as "?".
    m_marked = line.parity != Parity::None && platform::markParityErrors(handle());
    m_in.clear();
    m_inHead = 0;
    m_takenSincePull = 0;
    m_listening = Listening::AtTicks;
    m_emptyTicks = 0;
    if (!platform::readsFromHandle()) return;
    keepQtFromReading();
    // Without it an empty read is told from a hang-up by one more call.
    (void)platform::readsSayWhenEmpty(handle());
    m_readable.setSocket(qintptr(handle()));
    m_gone.setSocket(qintptr(handle()));
    followLine();
}

void LineReader::stop() {
    // Not destroyed: the close may come from their own signal.
    m_readable.setEnabled(false);
    m_readable.setSocket(-1);
    m_gone.setEnabled(false);
    m_gone.setSocket(-1);
    m_arrival.stop();
    const bool quiet = m_listening == Listening::ForArrival;
    m_listening = Listening::AtTicks;
    if (quiet && m_wake) m_wake();
}

void LineReader::keepQtFromReading() {
    // Qt Serial Port's read notifier is its own child, made at the open; it
    // is enabled again only by reading through Qt, which this path never does.
    for (QSocketNotifier* n : m_port.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly))
        if (n->type() == QSocketNotifier::Read) n->setEnabled(false);
}

qint64 LineReader::bytesAvailable() const {
    return platform::readsFromHandle() ? waitingHere() : m_port.bytesAvailable();
}

qint64 LineReader::read(char* into, qint64 maxBytes) {
    if (!platform::readsFromHandle()) {
        return unmarked(into, std::max<qint64>(0, m_port.read(into, maxBytes)));
    }
    const qint64 n = std::clamp<qint64>(maxBytes, 0, waitingHere());
    std::memcpy(into, m_in.constData() + m_inHead, size_t(n));
    m_inHead += n;
    if (m_inHead == m_in.size()) {
        m_in.resize(0);  // the room stays for the next bytes
        m_inHead = 0;
    }
    if (!m_readable.isEnabled()) followLine();
    return n;
}

qint64 LineReader::pullSome() {
    if (!isOpen()) return 0;
    if (!platform::readsFromHandle()) {
        // Qt reads once a read of its own is under way, and starts one when
        // the system reports that a byte has come. Wine reports none: its
        // wait for that ends at once and tells nobody, so the first bytes
        // would wait for whatever next asks Qt for more. A read asked of Qt
        // while it holds nothing starts its own; asked only while the system
        // holds bytes, an idle line costs one question a tick. What comes
        // reaches Qt's buffer through its own notice, for the next tick.
        if (m_port.bytesAvailable() == 0 && platform::waitingToRead(handle()) != 0) {
            char none = 0;
            (void)m_port.read(&none, 1);  // nothing is held: it takes nothing
        }
        return 0;
    }
    const qint64 before = m_takenSincePull;
    takeIn(ReadBufferBytes);
    const qint64 taken = m_takenSincePull - before;
    if (!isOpen()) return taken;
    const bool flood = m_takenSincePull >= FloodBytes;
    m_takenSincePull = 0;
    if (flood)
        listen(Listening::AsTheyCome);
    else if (taken > 0 || m_listening != Listening::ForArrival)
        listen(Listening::AtTicks);
    return taken;
}

void LineReader::pullAtPoll() {
    // On a quiet line the event loop says when a byte has come; until then
    // the system has nothing to give.
    if (m_listening == Listening::ForArrival) return;
    const bool nothing = pullSome() == 0 && isOpen() && platform::readsFromHandle() &&
                         m_listening == Listening::AtTicks;
    m_emptyTicks = nothing ? m_emptyTicks + 1 : 0;
    if (m_emptyTicks >= QuietTicks) {
        m_emptyTicks = 0;
        listen(Listening::ForArrival);
    }
}

void LineReader::arrived() {
    // One posted before a close finds nothing to do.
    if (!isOpen()) return;
    listen(Listening::AtTicks);
    // The bytes wait for the next tick; a device that has gone closes now.
    if (platform::hasFailed(handle())) {
        takeIn(ReadBufferBytes);
        if (isOpen()) m_lost();
    }
}

void LineReader::listen(Listening how) {
    const bool wasQuiet = m_listening == Listening::ForArrival;
    m_listening = how;
    followLine();
    if (wasQuiet && how != Listening::ForArrival && m_wake) m_wake();
}

void LineReader::followLine() {
    if (!isOpen()) return;
    bool readable = false;
    if (m_listening == Listening::ForArrival) {
        readable = !m_arrival.watch(handle());
    } else {
        m_arrival.stop();
        // During a flood with this buffer full, the rest waits in the system
        // until some is read from here.
        readable = m_listening == Listening::AsTheyCome && waitingHere() < ReadBufferBytes;
    }
    const bool gone = !readable && m_listening != Listening::ForArrival;
    // Off before on, never two at once; unchanged ones are left alone.
    if (!readable) m_readable.setEnabled(false);
    if (!gone) m_gone.setEnabled(false);
    m_readable.setEnabled(readable);
    m_gone.setEnabled(gone);
}

void LineReader::takeIn(qint64 limit) {
    if (!isOpen()) return;
    if (m_inHead > 0) {
        m_in.remove(0, m_inHead);
        m_inHead = 0;
    }
    // Should Qt have read any itself, its bytes came before those still in
    // the system.
    if (const qint64 held = m_port.bytesAvailable(); held > 0) {
        const qsizetype at = m_in.size();
        m_in.resize(at + held);
        const qint64 got = std::max<qint64>(0, m_port.read(m_in.data() + at, held));
        m_in.resize(at + unmarked(m_in.data() + at, got));
        keepQtFromReading();
    }
    qint64 taken = 0;
    while (taken < limit) {
        const qint64 room = std::min(limit - taken, ReadBufferBytes - m_in.size());
        if (room <= 0) break;
        const qsizetype at = m_in.size();
        m_in.resize(at + room);
        const qint64 n = platform::readSome(handle(), m_in.data() + at, room);
        const qint64 got = std::max<qint64>(0, n);
        // Marks are undone as the bytes come in, so that what waits is what
        // is read.
        m_in.resize(at + unmarked(m_in.data() + at, got));
        taken += got;
        if (n < 0) {
            // Gone (an adapter pulled, a pty's far end closed) or failed. What
            // came before stays to be read.
            m_lost();
            break;
        }
        if (n == 0) break;
    }
    m_takenSincePull += taken;
}

qint64 LineReader::unmarked(char* data, qint64 size) {
    return m_marked ? m_marks.decode(data, size) : size;
}

}  // namespace quindrel
