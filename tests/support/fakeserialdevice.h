#pragma once

#include "serial/serialdevice.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

namespace quindrel::test {

// What a fake device saw and what it will do next. The test keeps this after
// the device itself has moved into the serial layer.
struct FakeLine {
    bool open = false;
    QList<QString> openedPaths;
    QList<LineConfig> appliedLines;
    QByteArray written;  // every byte written, in order
    // Writes ("write " and the bytes), drains and closes, in the order they came.
    QStringList calls;
    QByteArray received;  // waiting to be read
    // Arrives only when the layer pulls, like bytes still in the kernel.
    QByteArray inFlight;
    OpenOutcome nextOpen = OpenOutcome::Opened;
    // The next writes fail as a real device's do when the system refuses
    // the bytes (DeviceError).
    bool failWrites = false;
    // What the device still holds to send, and how the next drains end.
    qint64 pendingOutput = 0;
    bool drainFails = false;
    QList<int> drainTimeouts;  // each drain's time limit, in ms
    // Runs after each read, as bytes arriving meanwhile would.
    std::function<void()> onRead;
    int writeCalls = 0;
    int pulls = 0;
    int countReads = 0;
};

// Records every write and open; injects only failures the real device can
// give (the contract suite runs the same cases on both).
class FakeSerialDevice final : public SerialDevice {
public:
    explicit FakeSerialDevice(std::shared_ptr<FakeLine> line) : m_line(std::move(line)) {}

    OpenOutcome open(const QString& path, const LineConfig& config) override {
        m_line->openedPaths << path;
        if (m_line->open) return OpenOutcome::Failed;
        const OpenOutcome outcome = m_line->nextOpen;
        if (outcome == OpenOutcome::Opened) {
            m_line->open = true;
            m_line->appliedLines << config;
        }
        return outcome;
    }
    void close() override {
        m_line->calls << QStringLiteral("close");
        m_line->open = false;
    }
    bool isOpen() const override { return m_line->open; }
    CommError write(const QByteArray& bytes) override {
        ++m_line->writeCalls;
        if (!m_line->open) return CommError::PortClosed;
        if (m_line->failWrites) return CommError::DeviceError;
        m_line->written += bytes;
        m_line->calls << QStringLiteral("write ") + QString::fromLatin1(bytes);
        return CommError::None;
    }
    qint64 bytesToWrite() const override { return m_line->open ? m_line->pendingOutput : 0; }
    bool drain(int timeoutMs) override {
        m_line->calls << QStringLiteral("drain");
        m_line->drainTimeouts << timeoutMs;
        if (!m_line->open || m_line->drainFails) return false;
        m_line->pendingOutput = 0;
        return true;
    }
    qint64 bytesAvailable() const override {
        ++m_line->countReads;
        return m_line->received.size();
    }
    qint64 read(char* into, qint64 maxBytes) override {
        const qint64 n = std::min<qint64>(maxBytes, m_line->received.size());
        std::memcpy(into, m_line->received.constData(), size_t(n));
        m_line->received.remove(0, n);
        if (m_line->onRead) m_line->onRead();
        return n;
    }
    void pull() override {
        ++m_line->pulls;
        m_line->received += m_line->inFlight;
        m_line->inFlight.clear();
    }

private:
    std::shared_ptr<FakeLine> m_line;
};

}  // namespace quindrel::test
