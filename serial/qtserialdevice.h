#pragma once

#include "serial/linereader.h"
#include "serial/linewriter.h"
#include "serial/platform.h"
#include "serial/serialdevice.h"

#include <QObject>
#include <QSerialPort>

#include <future>

namespace quindrel {

// A serial device on Qt Serial Port. A port another program holds (by its
// UUCP lock, or an advisory lock on the device) is not opened; Qt Serial
// Port's own lock, which those programs read as ours, and an advisory lock
// on the device are kept while the port is open, and the crash's table of
// lines knows it. What goes out is the line writer's, what comes in the
// line reader's; either closes the device when it finds it gone.
class QtSerialDevice final : public QObject, public SerialDevice {
    Q_OBJECT
public:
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
    CommError write(const QByteArray& bytes) override { return m_writer.write(bytes); }
    qint64 bytesToWrite() const override { return m_writer.bytesToWrite(); }
    qint64 unhandedBytes() const override { return m_writer.unhandedBytes(); }
    void writeOn(int waitMs) override { m_writer.writeOn(waitMs); }
    QList<QByteArray> dropUnsent() override { return m_writer.dropUnsent(); }
    Discarded discardOutput() override { return m_writer.discardOutput(); }
    void startDrain() override;
    Drain drainState() override;
    qint64 bytesAvailable() const override { return m_reader.bytesAvailable(); }
    qint64 read(char* into, qint64 maxBytes) override { return m_reader.read(into, maxBytes); }
    void pull() override { m_reader.pull(); }
    void pullAtPoll() override { m_reader.pullAtPoll(); }
    bool pollMayRest() const override { return m_reader.waitsForArrival(); }
    void setPollWake(std::function<void()> wake) override { m_reader.setWake(std::move(wake)); }
    [[nodiscard]] const LineWriter& writer() const { return m_writer; }
    [[nodiscard]] const LineReader& reader() const { return m_reader; }

private:
    // The port's handle as the platform's calls take it (a descriptor, or a
    // Windows HANDLE).
    [[nodiscard]] platform::LineHandle handle() const { return m_port.handle(); }
    void onError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    QString m_openFailure;
    QString m_byIdFolder = ByIdFolder;
    DeviceIdentity m_identity;
    // The wait for the line to empty, once started.
    std::shared_future<bool> m_drain;
    LineWriter m_writer;
    // Declared last: its thread ends before the port it waits on closes.
    LineReader m_reader;
};

}  // namespace quindrel
