#include "serial/linewriter.h"

#include "serial/platform.h"
#include "serial/sendloadframe.h"
#include "serial/serialcontrol.h"

#include <QSerialPort>

#include <algorithm>
#include <utility>

namespace quindrel {

LineWriter::LineWriter(QSerialPort& port, std::function<void()> failed)
    : m_port(port), m_failed(std::move(failed)) {
    connect(&m_writable, &QSocketNotifier::activated, this, [this] { (void)handOver(); });
    // Where Qt writes, it says when its share has gone.
    if (!platform::writesToHandle())
        connect(&m_port, &QSerialPort::bytesWritten, this, [this] { (void)handOver(); });
    // A pty whose far end reads slowly takes bytes again without waking
    // anyone who waits to write; the queue tries again now and then as well.
    m_retry.setInterval(RetryMs);
    connect(&m_retry, &QTimer::timeout, this, [this] { (void)handOver(); });
}

LineWriter::~LineWriter() = default;

bool LineWriter::isOpen() const { return m_port.isOpen(); }

void LineWriter::start(const LineConfig& line) {
    if (platform::writesToHandle())
        m_writable.setSocket(qintptr(m_port.handle()));  // left disabled
    m_charactersPerSecond = charactersPerSecond(line);
    m_backlogAtHandOver = 0;
    m_sinceHandOver.start();
}

void LineWriter::stop() {
    // Not destroyed: the close may come from its own signal.
    m_writable.setEnabled(false);
    m_writable.setSocket(-1);
    m_retry.stop();
    (void)takeQueue();
}

qint64 LineWriter::bytesToWrite() const {
    if (!isOpen()) return 0;
    return m_queuedBytes + m_port.bytesToWrite() + systemBacklog();
}

qint64 LineWriter::handedBacklog() const {
    const double sent = double(m_sinceHandOver.elapsed()) / 1000.0 * m_charactersPerSecond;
    return std::max<qint64>(0, m_backlogAtHandOver - qint64(sent));
}

qint64 LineWriter::systemBacklog() const {
    return std::max(platform::queuedForLine(m_port.handle()), handedBacklog());
}

qint64 LineWriter::unhandedBytes() const {
    if (!isOpen()) return 0;
    return m_queuedBytes + (platform::writesToHandle() ? 0 : m_port.bytesToWrite());
}

qint64 LineWriter::qtShareBytes() const {
    return std::max<qint64>(LoadFrameBytes, qint64(m_charactersPerSecond * CloseKeepMs / 1000));
}

void LineWriter::writeOn(int waitMs) {
    if (!isOpen()) return;
    if (!platform::writesToHandle()) {
        // Qt hands its share over on its own completions; waiting runs them.
        (void)handOver();
        if (m_port.bytesToWrite() > 0) (void)m_port.waitForBytesWritten(waitMs);
        return;
    }
    if (!handOver() || m_queue.empty()) return;
    // A little at a time: a pty takes bytes again long before it says so.
    if (!platform::waitWritable(m_port.handle(), std::min(waitMs, RetryMs))) {
        m_failed();
        return;
    }
    (void)handOver();
}

Unsent LineWriter::takeQueue() {
    Unsent taken;
    if (!m_queue.empty() && m_firstHandedOver > 0) {
        taken.cut = std::move(m_queue.front());
        taken.cutBytes = taken.cut.size() - m_firstHandedOver;
        m_queue.pop_front();
    }
    taken.dropped.reserve(qsizetype(m_queue.size()));
    for (QByteArray& message : m_queue) taken.dropped.append(std::move(message));
    m_queue.clear();
    m_firstHandedOver = 0;
    m_queuedBytes = 0;
    return taken;
}

SerialDevice::Discarded LineWriter::discardOutput() {
    if (!isOpen()) return {};
    const qint64 held = systemBacklog();
    SerialDevice::Discarded discarded;
    discarded.started = m_firstHandedOver > 0 || m_port.bytesToWrite() > 0 || held > 0;
    discarded.unsent = takeQueue();
    waitForRoom(false);
    if (platform::writesToHandle()) {
        // The system's queue for the line (tcflush).
        (void)m_port.clear(QSerialPort::Output);
        m_backlogAtHandOver = 0;
        discarded.unsent.heldBytes = held;
    } else {
        // Where Qt writes, the share it holds goes out (a purge would abort
        // its write for good): a tenth of a second of the line at most.
        m_backlogAtHandOver = m_port.bytesToWrite();
        m_sinceHandOver.restart();
    }
    return discarded;
}

QList<QByteArray> LineWriter::dropUnsent() {
    if (m_queue.empty()) return {};
    const auto keep = m_firstHandedOver > 0 ? 1 : 0;
    QList<QByteArray> dropped;
    dropped.reserve(qsizetype(m_queue.size()) - keep);
    for (auto m = m_queue.begin() + keep; m != m_queue.end(); ++m) dropped.append(std::move(*m));
    m_queue.erase(m_queue.begin() + keep, m_queue.end());
    m_queuedBytes = keep ? m_queue.front().size() - m_firstHandedOver : 0;
    if (m_queue.empty()) waitForRoom(false);
    return dropped;
}

void LineWriter::waitForRoom(bool waiting) {
    if (m_writable.isValid()) m_writable.setEnabled(waiting);
    if (!waiting)
        m_retry.stop();
    else if (!m_retry.isActive())
        m_retry.start();
}

CommError LineWriter::write(const QByteArray& bytes) {
    if (!isOpen()) return CommError::PortClosed;
    if (bytes.isEmpty()) return CommError::None;
    m_queue.push_back(bytes);
    m_queuedBytes += bytes.size();
    // On its way at once when the line has room, so that it leaves in the
    // order written even if the port closes in the same handler.
    return handOver() ? CommError::None : CommError::DeviceError;
}

bool LineWriter::handOver() {
    if (!isOpen()) return false;
    while (!m_queue.empty()) {
        const QByteArray& first = m_queue.front();
        const char* rest = first.constData() + m_firstHandedOver;
        const qint64 left = first.size() - m_firstHandedOver;
        qint64 n = 0;
        if (platform::writesToHandle()) {
            n = platform::writeSome(m_port.handle(), rest, left);
        } else if (const qint64 room = qtShareBytes() - m_port.bytesToWrite(); room > 0) {
            // Qt's overlapped writes take what they are given and refuse
            // nothing; it is given a share at a time.
            n = m_port.write(rest, std::min(room, left));
        }
        if (n < 0) {
            // Not a full buffer: the device has gone, as when a read fails.
            m_failed();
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

}  // namespace quindrel
