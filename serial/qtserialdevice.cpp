#include "serial/qtserialdevice.h"

#include "serial/platform.h"
#include "serial/portaccess.h"
#include "serial/portlock.h"
#include "serial/sendloadframe.h"
#include "serial/serialcontrol.h"

#include <chrono>
#include <cstring>

namespace quindrel {

namespace {

QSerialPort::Parity toQt(Parity p) {
    switch (p) {
        case Parity::None: return QSerialPort::NoParity;
        case Parity::Even: return QSerialPort::EvenParity;
        case Parity::Odd: return QSerialPort::OddParity;
        case Parity::Mark: return QSerialPort::MarkParity;
        case Parity::Space: return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(StopBits s) {
    switch (s) {
        case StopBits::One: return QSerialPort::OneStop;
        case StopBits::OneAndHalf: return QSerialPort::OneAndHalfStop;
        case StopBits::Two: return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

QString parityWords(Parity p) {
    switch (p) {
        case Parity::None: return QStringLiteral("no parity");
        case Parity::Even: return QStringLiteral("even parity");
        case Parity::Odd: return QStringLiteral("odd parity");
        case Parity::Mark: return QStringLiteral("mark parity");
        case Parity::Space: return QStringLiteral("space parity");
    }
    return {};
}

QString stopBitWords(StopBits s) {
    switch (s) {
        case StopBits::One: return QStringLiteral("1 stop bit");
        case StopBits::OneAndHalf: return QStringLiteral("1.5 stop bits");
        case StopBits::Two: return QStringLiteral("2 stop bits");
    }
    return {};
}

// The system's sentence as part of ours: "No such device" as "no such device".
QString lowerFirst(QString text) {
    if (!text.isEmpty()) text[0] = text.at(0).toLower();
    return text;
}

// What one wake-up during a flood takes in at most, so that the thread
// answers between two.
constexpr qint64 WakeUpBytes = 1 << 16;

}  // namespace

QtSerialDevice::QtSerialDevice(QObject* parent)
    : QObject(parent), m_arrival([this] {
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
        if (m_port.isOpen() && platform::hasFailed(handle())) close();
        followLine();
    });
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialDevice::onError);
    connect(&m_writable, &QSocketNotifier::activated, this, [this] { (void)handOver(); });
    // Where Qt writes, it says when its share has gone.
    if (!platform::writesToHandle())
        connect(&m_port, &QSerialPort::bytesWritten, this, [this] { (void)handOver(); });
    // A pty whose far end reads slowly takes bytes again without waking
    // anyone who waits to write; the queue tries again now and then as well.
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] { (void)handOver(); });
}

QtSerialDevice::~QtSerialDevice() = default;

OpenOutcome QtSerialDevice::open(const QString& path, const LineConfig& line) {
    m_openFailure.clear();
    const auto fail = [this](OpenOutcome outcome, const QString& cause) {
        if (m_port.isOpen()) m_port.close();
        m_port.clearError();
        m_openFailure = cause;
        return outcome;
    };
    if (m_port.isOpen()) {
        m_openFailure = QStringLiteral("the port is already open");
        return OpenOutcome::Failed;
    }
    const auto busy = [&fail, &path] {
        const QString holder = deviceHolder(path);
        return fail(OpenOutcome::Busy,
                    holder.isEmpty() ? QStringLiteral("in use by another program") : holder);
    };
    if (!PortLock().claim(path)) return busy();
    m_port.setPortName(path);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port.error();
        const QString systemText = lowerFirst(m_port.errorString());
        switch (error) {
            case QSerialPort::DeviceNotFoundError:
                return fail(OpenOutcome::NoDevice, QStringLiteral("missing"));
            case QSerialPort::PermissionError: {
                // Access denied, a device held for exclusive use (EBUSY), or
                // Qt's own lock file: the first two are said as such.
                const QString state = deviceAccessState(path);
                return fail(OpenOutcome::Busy, state.isEmpty() ? systemText : state);
            }
            default: {
                const QString state = platform::accessProblem(path);
                return fail(OpenOutcome::Failed, state.isEmpty() ? systemText : state);
            }
        }
    }
    // Two consoles that got past the lock files at the same moment, or a
    // program that locks only the device, meet here.
    if (!platform::lockDevice(handle())) return busy();
    const auto refused = [&fail](const QString& what) {
        return fail(OpenOutcome::SettingsRefused,
                    QStringLiteral("the line settings are refused: ") + what);
    };
    if (!m_port.setBaudRate(line.baudRate))
        return refused(QStringLiteral("%1 baud").arg(line.baudRate));
    if (!m_port.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)))
        return refused(QStringLiteral("%1 data bits").arg(line.dataBits));
    if (!m_port.setParity(toQt(line.parity))) return refused(parityWords(line.parity));
    if (!m_port.setStopBits(toQt(line.stopBits))) return refused(stopBitWords(line.stopBits));
    if (!m_port.setFlowControl(QSerialPort::NoFlowControl))
        return refused(QStringLiteral("no flow control"));
    m_marks = ParityMarks();
    // With parity on, a byte received with an error is read as "?".
    m_marked = line.parity != Parity::None && platform::markParityErrors(handle());
    m_in.clear();
    m_inHead = 0;
    m_takenSincePull = 0;
    m_listening = Listening::AtTicks;
    m_emptyTicks = 0;
    if (platform::readsFromHandle()) {
        keepQtFromReading();
        // Without it an empty read is told from a hang-up by one more call.
        (void)platform::readsSayWhenEmpty(handle());
        m_readable.setSocket(socket());
        m_gone.setSocket(socket());
        followLine();
    }
    // A device without modem lines (a pseudo-terminal) refuses these; that is
    // no reason to refuse the port.
    (void)m_port.setDataTerminalReady(true);
    (void)m_port.setRequestToSend(false);
    m_port.clearError();
    if (platform::writesToHandle()) m_writable.setSocket(socket());  // left disabled
    m_charactersPerSecond = charactersPerSecond(line);
    m_backlogAtHandOver = 0;
    m_sinceHandOver.start();
    m_drain = {};
    m_identity = identityOf(handle(), path, m_byIdFolder);
    platform::setEmergencyLine(handle(), path, PortLock().lockPathFor(path));
    return OpenOutcome::Opened;
}

void QtSerialDevice::keepForCrash(const DeviceIdentity& device, bool mayBeOn) {
    platform::armEmergencyDevice(device.path, device.node, mayBeOn);
}

void QtSerialDevice::close() {
    if (!m_port.isOpen()) return;
    platform::clearEmergencyLine(handle());
    m_identity = {};
    m_drain = {};
    // Not destroyed: the close may come from its own signal.
    m_writable.setEnabled(false);
    m_writable.setSocket(-1);
    m_readable.setEnabled(false);
    m_readable.setSocket(-1);
    m_gone.setEnabled(false);
    m_gone.setSocket(-1);
    m_arrival.stop();
    const bool quiet = m_listening == Listening::ForArrival;
    m_listening = Listening::AtTicks;
    m_retry.stop();
    m_queue.clear();
    m_firstHandedOver = 0;
    m_queuedBytes = 0;
    m_port.close();
    m_port.clearError();
    if (quiet && m_wake) m_wake();
}

qint64 QtSerialDevice::bytesToWrite() const {
    if (!m_port.isOpen()) return 0;
    return m_queuedBytes + m_port.bytesToWrite() +
           std::max(platform::queuedForLine(handle()), handedBacklog());
}

qint64 QtSerialDevice::handedBacklog() const {
    const double sent = double(m_sinceHandOver.elapsed()) / 1000.0 * m_charactersPerSecond;
    return std::max<qint64>(0, m_backlogAtHandOver - qint64(sent));
}

qint64 QtSerialDevice::unhandedBytes() const {
    if (!m_port.isOpen()) return 0;
    return m_queuedBytes + (platform::writesToHandle() ? 0 : m_port.bytesToWrite());
}

qint64 QtSerialDevice::qtShareBytes() const {
    return std::max<qint64>(LoadFrameBytes, qint64(m_charactersPerSecond * CloseKeepMs / 1000));
}

void QtSerialDevice::writeOn(int waitMs) {
    if (!m_port.isOpen()) return;
    if (!platform::writesToHandle()) {
        // Qt hands its share over on its own completions; waiting runs them.
        (void)handOver();
        if (m_port.bytesToWrite() > 0) (void)m_port.waitForBytesWritten(waitMs);
        return;
    }
    if (!handOver() || m_queue.empty()) return;
    // A little at a time: a pty takes bytes again long before it says so.
    if (!platform::waitWritable(handle(), std::min(waitMs, RetryMs))) {
        close();
        return;
    }
    (void)handOver();
}

bool QtSerialDevice::discardOutput() {
    if (!m_port.isOpen()) return false;
    const bool started = m_firstHandedOver > 0 || m_port.bytesToWrite() > 0 ||
                         platform::queuedForLine(handle()) > 0 || handedBacklog() > 0;
    m_queue.clear();
    m_firstHandedOver = 0;
    m_queuedBytes = 0;
    waitForRoom(false);
    if (platform::writesToHandle()) {
        // The system's queue for the line (tcflush).
        (void)m_port.clear(QSerialPort::Output);
        m_backlogAtHandOver = 0;
    } else {
        // Where Qt writes, the share it holds goes out (a purge would abort
        // its write for good): a tenth of a second of the line at most.
        m_backlogAtHandOver = m_port.bytesToWrite();
        m_sinceHandOver.restart();
    }
    return started;
}

void QtSerialDevice::startDrain() {
    if (m_port.isOpen()) m_drain = platform::startDrainLine(handle());
}

SerialDevice::Drain QtSerialDevice::drainState() {
    if (!m_port.isOpen() || !m_drain.valid()) return Drain::Failed;
    if (m_drain.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Drain::Going;
    return m_drain.get() ? Drain::Done : Drain::Failed;
}

void QtSerialDevice::dropUnsent() {
    if (m_queue.empty()) return;
    const bool started = m_firstHandedOver > 0;
    m_queue.erase(m_queue.begin() + (started ? 1 : 0), m_queue.end());
    m_queuedBytes = started ? m_queue.front().size() - m_firstHandedOver : 0;
    if (m_queue.empty()) waitForRoom(false);
}

void QtSerialDevice::waitForRoom(bool waiting) {
    if (m_writable.isValid()) m_writable.setEnabled(waiting);
    if (!waiting)
        m_retry.stop();
    else if (!m_retry.isActive())
        m_retry.start();
}

CommError QtSerialDevice::write(const QByteArray& bytes) {
    if (!m_port.isOpen()) return CommError::PortClosed;
    if (bytes.isEmpty()) return CommError::None;
    m_queue.push_back(bytes);
    m_queuedBytes += bytes.size();
    // On its way at once when the line has room, so that it leaves in the
    // order written even if the port closes in the same handler.
    return handOver() ? CommError::None : CommError::DeviceError;
}

bool QtSerialDevice::handOver() {
    if (!m_port.isOpen()) return false;
    while (!m_queue.empty()) {
        const QByteArray& first = m_queue.front();
        const char* rest = first.constData() + m_firstHandedOver;
        const qint64 left = first.size() - m_firstHandedOver;
        qint64 n = 0;
        if (platform::writesToHandle()) {
            n = platform::writeSome(handle(), rest, left);
        } else if (const qint64 room = qtShareBytes() - m_port.bytesToWrite(); room > 0) {
            // Qt's overlapped writes take what they are given and refuse
            // nothing; it is given a share at a time.
            n = m_port.write(rest, std::min(room, left));
        }
        if (n < 0) {
            // Not a full buffer: the device has gone, as when a read fails.
            close();
            return false;
        }
        if (n == 0) break;
        m_backlogAtHandOver = handedBacklog() + n;
        m_sinceHandOver.restart();
        m_firstHandedOver += n;
        m_queuedBytes -= n;
        if (m_firstHandedOver == first.size()) {
            m_queue.pop_front();
            m_firstHandedOver = 0;
        }
    }
    waitForRoom(!m_queue.empty());
    return true;
}

void QtSerialDevice::keepQtFromReading() {
    // Qt Serial Port's read notifier is its own child, made at the open; it
    // is enabled again only by reading through Qt, which this path never does.
    for (QSocketNotifier* n : m_port.findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly))
        if (n->type() == QSocketNotifier::Read) n->setEnabled(false);
}

qint64 QtSerialDevice::bytesAvailable() const {
    return platform::readsFromHandle() ? waitingHere() : m_port.bytesAvailable();
}

qint64 QtSerialDevice::read(char* into, qint64 maxBytes) {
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

void QtSerialDevice::pull() { (void)pullSome(); }

qint64 QtSerialDevice::pullSome() {
    if (!m_port.isOpen()) return 0;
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
    if (!m_port.isOpen()) return taken;
    const bool flood = m_takenSincePull >= FloodBytes;
    m_takenSincePull = 0;
    if (flood)
        listen(Listening::AsTheyCome);
    else if (taken > 0 || m_listening != Listening::ForArrival)
        listen(Listening::AtTicks);
    return taken;
}

void QtSerialDevice::pullAtPoll() {
    // On a quiet line the event loop says when a byte has come; until then
    // the system has nothing to give.
    if (m_listening == Listening::ForArrival) return;
    const bool nothing = pullSome() == 0 && m_port.isOpen() && platform::readsFromHandle() &&
                         m_listening == Listening::AtTicks;
    m_emptyTicks = nothing ? m_emptyTicks + 1 : 0;
    if (m_emptyTicks >= QuietTicks) {
        m_emptyTicks = 0;
        listen(Listening::ForArrival);
    }
}

void QtSerialDevice::arrived() {
    // One posted before a close finds nothing to do.
    if (!m_port.isOpen()) return;
    listen(Listening::AtTicks);
    // The bytes wait for the next tick; a device that has gone closes now.
    if (platform::hasFailed(handle())) {
        takeIn(ReadBufferBytes);
        if (m_port.isOpen()) close();
    }
}

void QtSerialDevice::listen(Listening how) {
    const bool wasQuiet = m_listening == Listening::ForArrival;
    m_listening = how;
    followLine();
    if (wasQuiet && how != Listening::ForArrival && m_wake) m_wake();
}

void QtSerialDevice::followLine() {
    if (!m_port.isOpen()) return;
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

void QtSerialDevice::takeIn(qint64 limit) {
    if (!m_port.isOpen()) return;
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
            close();
            break;
        }
        if (n == 0) break;
    }
    m_takenSincePull += taken;
}

qint64 QtSerialDevice::unmarked(char* data, qint64 size) {
    return m_marked ? m_marks.decode(data, size) : size;
}

void QtSerialDevice::onError(QSerialPort::SerialPortError error) {
    // Once the device has gone (an adapter pulled, a pty's far end closed) Qt
    // reports the same error again at every turn of the event loop; closing at
    // the first one stops that, and a later open finds the device anew.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        if (m_port.isOpen()) close();
    }
    if (error == QSerialPort::TimeoutError) m_port.clearError();
}

}  // namespace quindrel
