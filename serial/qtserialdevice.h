#pragma once

#include "serial/paritymarks.h"
#include "serial/serialdevice.h"

#include <QObject>
#include <QSerialPort>

#include <algorithm>

namespace quindrel {

// A serial device on Qt Serial Port. A port another program holds (by its
// UUCP lock) is not opened; Qt Serial Port's own lock, which those programs
// read as ours, is kept while the port is open.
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
    qint64 bytesAvailable() const override { return m_port.bytesAvailable(); }
    qint64 read(char* into, qint64 maxBytes) override;
    void pull() override;

private:
    void onError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    // With parity on, bytes with errors come marked and are read as "?".
    bool m_marked = false;
    ParityMarks m_marks;
};

}  // namespace quindrel
