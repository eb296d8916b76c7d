#include "serial/serialcontrol.h"

#include "core/codepage.h"
#include "serial/portpath.h"
#include "serial/sendloadframe.h"

#include <algorithm>
#include <limits>

namespace quindrel {

SerialControl::SerialControl(std::unique_ptr<SerialDevice> device, PathResolver resolver)
    : m_device(std::move(device)),
      m_resolve(resolver ? std::move(resolver) : PathResolver(&portDevicePath)) {}

namespace {

// Start, data, parity and stop bits of a character, in half bits (one and a
// half stop bits are three).
qint64 halfBits(const LineConfig& line) {
    const int stop = line.stopBits == StopBits::One          ? 2
                     : line.stopBits == StopBits::OneAndHalf ? 3
                                                             : 4;
    return 2 * (1 + line.dataBits + (line.parity == Parity::None ? 0 : 1)) + stop;
}

double characterMs(const LineConfig& line) {
    return double(halfBits(line)) * 500.0 / std::max<qint32>(1, line.baudRate);
}

}  // namespace

double charactersPerSecond(const LineConfig& line) { return 1000.0 / characterMs(line); }

int drainTimeoutMs(const LineConfig& line, qint64 pendingBytes) {
    const double ms = 5 * characterMs(line) * double(std::max<qint64>(0, pendingBytes)) + 100;
    return int(std::min(ms, double(std::numeric_limits<int>::max())) + 0.999);
}

qint64 waitBoundBytes(const LineConfig& line) {
    const qint64 bytes =
        WaitBoundSeconds * 2 * qint64(std::max<qint32>(1, line.baudRate)) / halfBits(line);
    return std::max<qint64>(LoadFrameBytes, bytes);
}

SerialControl::~SerialControl() { (void)setPortOpen(false); }

CommError SerialControl::setCommPort(int port) {
    if (m_device->isOpen()) return CommError::AlreadyOpen;
    if (port < 1 || port > MaxPort) return CommError::InvalidValue;
    m_commPort = port;
    return CommError::None;
}

CommError SerialControl::setSettings(const QString& text) {
    m_settings = text;
    return CommError::None;
}

bool SerialControl::PortOpen() const { return m_device->isOpen(); }

CommError SerialControl::setPortOpen(bool open) {
    if (!open) {
        if (!m_device->isOpen()) return CommError::NotOpen;
        // A drain that fails or runs out of time is no reason to keep the port.
        (void)m_device->drain(drainTimeoutMs(m_openLine, m_device->bytesToWrite()));
        m_device->close();
        return CommError::None;
    }
    if (m_device->isOpen()) return CommError::AlreadyOpen;
    const auto line = parseSettingsText(m_settings);
    if (!line) {
        m_openFailure = QStringLiteral("the line settings are refused: \"%1\"").arg(m_settings);
        return CommError::SettingsRefused;
    }
    const CommError e = openDevice(m_resolve(m_commPort), *line);
    if (e == CommError::None) m_lastPort = m_commPort;
    return e;
}

CommError SerialControl::reopenLast() {
    if (m_device->isOpen()) return CommError::AlreadyOpen;
    if (m_lastPort == 0) return CommError::NotOpen;
    return openDevice(m_resolve(m_lastPort), m_openLine);
}

CommError SerialControl::openDevice(const QString& path, const LineConfig& line) {
    const OpenOutcome outcome = m_device->open(path, line);
    m_openFailure = outcome == OpenOutcome::Opened ? QString() : m_device->openFailureCause();
    // A device that says no more than its outcome.
    const auto cause = [this](const char* words) {
        if (m_openFailure.isEmpty()) m_openFailure = QString::fromLatin1(words);
    };
    switch (outcome) {
        case OpenOutcome::Opened:
            m_lastPath = path;
            m_openLine = line;
            return CommError::None;
        case OpenOutcome::NoDevice: cause("missing"); return CommError::NoDevice;
        case OpenOutcome::Busy:
            cause("in use by another program");
            return CommError::DeviceUnavailable;
        case OpenOutcome::SettingsRefused:
            cause("the line settings are refused");
            return CommError::SettingsRefused;
        case OpenOutcome::Failed: break;
    }
    cause("the device failed");
    return CommError::DeviceError;
}

CommError SerialControl::Output(const QString& text) {
    if (!m_device->isOpen()) return CommError::PortClosed;
    return m_device->write(toCodePage(text));
}

qint64 SerialControl::waitBound() const {
    return m_device->isOpen() ? waitBoundBytes(m_openLine) : 0;
}

bool SerialControl::fits(qint64 bytes) const {
    if (!m_device->isOpen()) return true;
    return m_device->bytesToWrite() + bytes <= waitBound();
}

void SerialControl::dropUnsent() {
    if (m_device->isOpen()) m_device->dropUnsent();
}

QString SerialControl::Input() {
    if (!m_device->isOpen()) return {};
    if (m_device->bytesAvailable() == 0) m_device->pull();
    char byte = 0;
    if (m_device->read(&byte, 1) != 1) return {};
    return fromCodePage(QByteArrayView(&byte, 1));
}

qint64 SerialControl::takeWaiting(QByteArray& into, qint64 maxBytes) {
    if (!m_device->isOpen()) return 0;
    m_device->pullAtPoll();
    const qint64 waiting = std::min(maxBytes, m_device->bytesAvailable());
    if (waiting <= 0) return 0;
    const qsizetype at = into.size();
    into.resize(at + waiting);
    const qint64 got = m_device->read(into.data() + at, waiting);
    into.resize(at + std::max<qint64>(0, got));
    return std::max<qint64>(0, got);
}

int SerialControl::InBufferCount() {
    if (!m_device->isOpen()) return 0;
    qint64 waiting = m_device->bytesAvailable();
    if (waiting == 0) {
        // What the system has received waits too.
        m_device->pull();
        if (!m_device->isOpen()) return 0;
        waiting = m_device->bytesAvailable();
    }
    return static_cast<int>(std::min<qint64>(waiting, std::numeric_limits<int>::max()));
}

}  // namespace quindrel
