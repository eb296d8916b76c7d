#include "serial/qtserialdevice.h"

#include "serial/platform.h"
#include "serial/portaccess.h"
#include "serial/portlock.h"

#include <chrono>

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

}  // namespace

QtSerialDevice::QtSerialDevice(QObject* parent)
    : QObject(parent),
      m_writer(m_port, [this] { close(); }),
      m_reader(m_port, [this] { close(); }) {
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialDevice::onError);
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
    m_reader.start(line);
    // A device without modem lines (a pseudo-terminal) refuses these; that is
    // no reason to refuse the port.
    (void)m_port.setDataTerminalReady(true);
    (void)m_port.setRequestToSend(false);
    m_port.clearError();
    m_writer.start(line);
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
    m_writer.stop();
    m_reader.stop();
    m_port.close();
    m_port.clearError();
}

void QtSerialDevice::startDrain() {
    if (m_port.isOpen()) m_drain = platform::startDrainLine(handle());
}

SerialDevice::Drain QtSerialDevice::drainState() {
    if (!m_port.isOpen() || !m_drain.valid()) return Drain::Failed;
    if (m_drain.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return Drain::Going;
    return m_drain.get() ? Drain::Done : Drain::Failed;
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
