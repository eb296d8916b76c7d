#include "serial/qtserialdevice.h"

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

// Long enough for a frame to leave a healthy line, short enough not to hang
// the window on a stalled one.
constexpr int DrainMilliseconds = 200;

}  // namespace

QtSerialDevice::QtSerialDevice(QObject* parent) : QObject(parent) {
    // No cap on what waits to be read: the poll takes it all.
    m_port.setReadBufferSize(0);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialDevice::onError);
}

QtSerialDevice::~QtSerialDevice() = default;

OpenOutcome QtSerialDevice::open(const QString& path, const LineConfig& line) {
    if (m_port.isOpen()) return OpenOutcome::Failed;
    m_port.setPortName(path);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const auto error = m_port.error();
        m_port.clearError();
        switch (error) {
            case QSerialPort::DeviceNotFoundError: return OpenOutcome::NoDevice;
            case QSerialPort::PermissionError: return OpenOutcome::Busy;
            default: return OpenOutcome::Failed;
        }
    }
    const bool applied = m_port.setBaudRate(line.baudRate) &&
                         m_port.setDataBits(static_cast<QSerialPort::DataBits>(line.dataBits)) &&
                         m_port.setParity(toQt(line.parity)) &&
                         m_port.setStopBits(toQt(line.stopBits)) &&
                         m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!applied) {
        m_port.close();
        m_port.clearError();
        return OpenOutcome::SettingsRefused;
    }
    // A device without modem lines (a pseudo-terminal) refuses these; that is
    // no reason to refuse the port.
    (void)m_port.setDataTerminalReady(true);
    (void)m_port.setRequestToSend(false);
    m_port.clearError();
    return OpenOutcome::Opened;
}

void QtSerialDevice::close() {
    if (!m_port.isOpen()) return;
    if (m_port.bytesToWrite() > 0) (void)m_port.waitForBytesWritten(DrainMilliseconds);
    m_port.close();
    m_port.clearError();
}

CommError QtSerialDevice::write(const QByteArray& bytes) {
    if (!m_port.isOpen()) return CommError::PortClosed;
    if (m_port.write(bytes) != bytes.size()) return CommError::DeviceError;
    // Hand the bytes to the system now, so that they are on their way in the
    // order written even if the port closes in the same handler.
    (void)m_port.flush();
    return CommError::None;
}

void QtSerialDevice::pull() {
    if (m_port.isOpen()) (void)m_port.waitForReadyRead(0);
}

void QtSerialDevice::onError(QSerialPort::SerialPortError error) {
    // Once the device has gone (an adapter pulled, a pty's far end closed) Qt
    // reports the same error again at every turn of the event loop; closing at
    // the first one stops that, and a later open finds the device anew.
    if (error == QSerialPort::ResourceError || error == QSerialPort::ReadError) {
        if (m_port.isOpen()) m_port.close();
    }
    if (error == QSerialPort::TimeoutError) m_port.clearError();
}

}  // namespace quindrel
