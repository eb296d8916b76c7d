#pragma once

#include "serial/serialdevice.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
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
    QByteArray written;  // every byte the line took, in order
    // The same by device: what each path's device took.
    QHash<QString, QByteArray> wires;
    QString openPath;
    // Writes ("write " and the bytes), drains and closes, in the order they came.
    QStringList calls;
    QByteArray received;  // waiting to be read
    // Arrives only when the layer pulls, like bytes still in the kernel.
    QByteArray inFlight;
    OpenOutcome nextOpen = OpenOutcome::Opened;
    // What the next failed open says of its cause, as the real device says
    // it ("missing", "permission denied; ...", "in use by PID n"); empty:
    // nothing beyond the outcome.
    QString nextCause;
    // The next writes fail as a real device's do when the system refuses
    // the bytes (DeviceError).
    bool failWrites = false;
    // How many more bytes the system takes before its buffer is full, as a
    // slow line's; -1: all. What it does not take waits, message by message.
    // Its buffer discarded, it takes again, unless the line is stuck (held
    // by flow control, say).
    qint64 room = -1;
    bool stuck = false;
    QList<QByteArray> waiting;
    qint64 firstHandedOver = 0;  // of waiting's first
    QList<QByteArray> dropped;   // whole messages dropped before they started
    // The line takes `n` more bytes (-1: all there are), as a far end reads.
    void lineTakes(qint64 n) {
        room = n < 0 ? -1 : std::max<qint64>(0, room) + n;
        handOver();
    }
    void handOver() {
        while (!waiting.isEmpty() && room != 0) {
            const QByteArray& first = waiting.first();
            const qint64 left = first.size() - firstHandedOver;
            const qint64 n = room < 0 ? left : std::min(room, left);
            written += first.mid(firstHandedOver, n);
            wires[openPath] += first.mid(firstHandedOver, n);
            if (room > 0) room -= n;
            firstHandedOver += n;
            if (firstHandedOver == first.size()) {
                waiting.removeFirst();
                firstHandedOver = 0;
            }
        }
    }
    [[nodiscard]] qint64 waitingBytes() const {
        qint64 n = -firstHandedOver;
        for (const QByteArray& m : waiting) n += m.size();
        return n;
    }
    // What the device still holds to send beyond that, and how the next
    // drains end: failing, or going on until the test lets them end.
    qint64 pendingOutput = 0;
    bool drainFails = false;
    bool drainHolds = false;
    // The device nodes there are: each path has one of its own unless the
    // test says otherwise, and none once gone.
    QHash<QString, platform::NodeId> nodes;
    QSet<QString> gone;
    int looks = 0;  // for a device by its identity
    [[nodiscard]] std::optional<platform::NodeId> nodeAt(const QString& path) const {
        if (gone.contains(path)) return std::nullopt;
        return nodes.value(path, platform::NodeId{1, quint64(qHash(path)), 0});
    }
    // The crash's all-off, by device: whether it would still be written.
    QHash<QString, bool> keptForCrash;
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
        m_cause.clear();
        if (m_line->open) {
            m_cause = QStringLiteral("the port is already open");
            return OpenOutcome::Failed;
        }
        const OpenOutcome outcome = m_line->nextOpen;
        if (outcome == OpenOutcome::Opened) {
            m_line->open = true;
            m_line->openPath = path;
            m_line->appliedLines << config;
            m_identity = {path, m_line->nodeAt(path).value_or(platform::NodeId{}), {}};
        } else {
            m_cause = m_line->nextCause;
        }
        return outcome;
    }
    DeviceIdentity identity() const override {
        return m_line->open ? m_identity : DeviceIdentity{};
    }
    DeviceWhereabouts whereIs(const DeviceIdentity& device) const override {
        using Kind = DeviceWhereabouts::Kind;
        ++m_line->looks;
        const std::optional<platform::NodeId> node = m_line->nodeAt(device.path);
        if (!node) return {Kind::Gone, device.path, {}, QStringLiteral("missing")};
        if (!(*node == device.node))
            return {Kind::Changed, device.path, *node,
                    QStringLiteral("another device is at %1 now").arg(device.path)};
        return {Kind::Here, device.path, *node, {}};
    }
    void keepForCrash(const DeviceIdentity& device, bool mayBeOn) override {
        m_line->keptForCrash.insert(device.path, mayBeOn);
    }
    QString openFailureCause() const override { return m_cause; }
    void close() override {
        m_line->calls << QStringLiteral("close");
        m_line->open = false;
        // What the system did not take is lost with the port.
        m_line->waiting.clear();
        m_line->firstHandedOver = 0;
    }
    bool isOpen() const override { return m_line->open; }
    CommError write(const QByteArray& bytes) override {
        ++m_line->writeCalls;
        if (!m_line->open) return CommError::PortClosed;
        if (m_line->failWrites) return CommError::DeviceError;
        m_line->calls << QStringLiteral("write ") + QString::fromLatin1(bytes);
        if (!bytes.isEmpty()) m_line->waiting << bytes;
        m_line->handOver();
        return CommError::None;
    }
    qint64 bytesToWrite() const override {
        return m_line->open ? m_line->pendingOutput + m_line->waitingBytes() : 0;
    }
    qint64 unhandedBytes() const override { return m_line->open ? m_line->waitingBytes() : 0; }
    void writeOn(int) override { m_line->handOver(); }
    QList<QByteArray> dropUnsent() override {
        // One on its way is finished.
        const qsizetype keep = m_line->firstHandedOver > 0 ? 1 : 0;
        const QList<QByteArray> dropped = m_line->waiting.mid(keep);
        m_line->dropped << dropped;
        m_line->waiting = m_line->waiting.mid(0, keep);
        return dropped;
    }
    Discarded discardOutput() override {
        m_line->calls << QStringLiteral("discard");
        Discarded discarded;
        discarded.started = m_line->firstHandedOver > 0 || m_line->pendingOutput > 0;
        discarded.unsent.heldBytes = m_line->pendingOutput;
        QList<QByteArray> whole = m_line->waiting;
        if (m_line->firstHandedOver > 0) {
            discarded.unsent.cut = whole.takeFirst();
            discarded.unsent.cutBytes = discarded.unsent.cut.size() - m_line->firstHandedOver;
            m_line->dropped << discarded.unsent.cut.mid(m_line->firstHandedOver);
        }
        m_line->dropped << whole;
        discarded.unsent.dropped = whole;
        m_line->waiting.clear();
        m_line->firstHandedOver = 0;
        m_line->pendingOutput = 0;
        if (!m_line->stuck) m_line->room = -1;
        return discarded;
    }
    void startDrain() override { m_line->calls << QStringLiteral("drain"); }
    Drain drainState() override {
        if (!m_line->open || m_line->drainFails) return Drain::Failed;
        if (m_line->drainHolds) return Drain::Going;
        m_line->lineTakes(-1);
        m_line->pendingOutput = 0;
        return Drain::Done;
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
    QString m_cause;
    DeviceIdentity m_identity;
};

}  // namespace quindrel::test
