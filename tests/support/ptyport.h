#pragma once

#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "support/patience.h"
#include "support/ptyboard.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace quindrel::test {

// The port on the real device, on a pseudo-terminal whose far end the test
// plays as the board.
class PtyPort {
public:
    PtyPort() : m_port(realDevice(m_real)) {}
    ~PtyPort() { finishSending(); }
    PtyPort(const PtyPort&) = delete;
    PtyPort& operator=(const PtyPort&) = delete;

    [[nodiscard]] const QtSerialDevice& device() const { return *m_real; }
    [[nodiscard]] QtSerialDevice& device() { return *m_real; }
    [[nodiscard]] SerialControl& port() { return m_port; }
    [[nodiscard]] PtyBoard& board() { return m_board; }

    // What reached the far end so far, once there are `atLeast` bytes.
    QByteArray wire(int atLeast) {
        if (m_wire.size() < atLeast) m_wire += m_board.readWire(atLeast - int(m_wire.size()));
        return m_wire;
    }
    // From a thread, as a board sends while the console reads: more than
    // the pty holds goes on as the port takes it in.
    void send(const QByteArray& bytes) { sendInPieces(bytes, bytes.size()); }
    // As an adapter hands them over: a piece at a time, 0.1 ms apart.
    void sendInPieces(const QByteArray& bytes, qsizetype piece) {
        finishSending();
        m_sender = std::thread([this, bytes, piece] {
            bool ok = true;
            for (qsizetype at = 0; ok && at < bytes.size(); at += piece) {
                if (at > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
                ok = m_board.sendFromThread(bytes.mid(at, piece));
            }
            m_sent = ok;
        });
        // On their way: in the system, not yet taken in by the port.
        QVERIFY(m_board.waitUntilWaiting(int(std::min<qsizetype>(bytes.size(), 512))));
    }
    void finishSending() {
        if (!m_sender.joinable()) return;
        m_sender.join();
        QVERIFY(m_sent);
    }
    // The far end reads as fast as bytes come, on its own, from now on; what
    // it read so far, once it ends with `tail`.
    QByteArray wireEndingWith(const QByteArray& tail) {
        QDeadlineTimer deadline(Patience);
        while (!m_board.readSoFar().endsWith(tail) && !deadline.hasExpired()) QTest::qWait(10);
        return m_wire + m_board.readSoFar();
    }

private:
    static std::unique_ptr<SerialDevice> realDevice(QtSerialDevice*& real) {
        auto device = std::make_unique<QtSerialDevice>();
        real = device.get();
        return device;
    }

    QByteArray m_wire;
    PtyBoard m_board;  // first: the port link must exist before the port is used
    QtSerialDevice* m_real = nullptr;
    SerialControl m_port;
    std::thread m_sender;
    std::atomic<bool> m_sent{false};
};

// Takes every waiting character as a loop over InBufferCount does.
inline QByteArray drain(SerialControl& port) {
    QByteArray out;
    while (port.InBufferCount() > 0) out += port.Input().toLatin1();
    return out;
}

}  // namespace quindrel::test
