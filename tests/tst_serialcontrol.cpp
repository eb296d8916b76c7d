// The serial layer's contract, run against the fake device and against the
// real Qt Serial Port device on a pseudo-terminal.
#include "core/lineconfig.h"
#include "serial/portlock.h"
#include "serial/portpath.h"
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "support/fakeserialdevice.h"
#include "support/files.h"
#include "support/foreignlock.h"
#include "support/ptyboard.h"
#include "support/ptyport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

using namespace quindrel;
using quindrel::test::drain;
using quindrel::test::FakeLine;
using quindrel::test::FakeSerialDevice;
using quindrel::test::ForeignLock;
using quindrel::test::Patience;
using quindrel::test::PtyBoard;
using quindrel::test::PtyPort;

namespace {

// A port and the far end of its line.
class Backend {
public:
    virtual ~Backend() = default;
    virtual SerialControl& port() = 0;
    // What reached the far end so far.
    virtual QByteArray wire(int atLeast) = 0;
    // The far end sends; the bytes are on their way but not yet taken in.
    virtual void send(const QByteArray& bytes) = 0;
    // Lets the port take in what was sent, as the event loop would.
    virtual void settle(int expected) {
        QTRY_VERIFY_WITH_TIMEOUT(port().InBufferCount() >= expected, Patience);
    }
    virtual void goAway() = 0;
    virtual void comeBack() = 0;
    // The far end stops reading: the system's buffer for the line fills, as
    // on a line slower than the writes.
    virtual void stallFarEnd() = 0;
    // The far end reads again, as fast as bytes come and on its own, so that
    // a close's drain can finish; what it read ends with `tail`.
    virtual void farEndReads() = 0;
    virtual QByteArray wireEndingWith(const QByteArray& tail) = 0;
};

class FakeBackend final : public Backend {
public:
    FakeBackend()
        : m_line(std::make_shared<FakeLine>()),
          m_port(std::make_unique<FakeSerialDevice>(m_line),
                 [](int n) { return QStringLiteral("fake%1").arg(n); }) {}
    SerialControl& port() override { return m_port; }
    QByteArray wire(int) override { return m_line->written; }
    void send(const QByteArray& bytes) override { m_line->inFlight += bytes; }
    void settle(int) override {
        m_line->received += m_line->inFlight;
        m_line->inFlight.clear();
    }
    void goAway() override {
        m_line->open = false;
        m_line->nextOpen = OpenOutcome::NoDevice;
    }
    void comeBack() override { m_line->nextOpen = OpenOutcome::Opened; }
    // A system buffer of 4 KB, as a UART driver's.
    void stallFarEnd() override { m_line->room = 4096; }
    void farEndReads() override { m_line->lineTakes(-1); }
    QByteArray wireEndingWith(const QByteArray&) override { return m_line->written; }
    std::shared_ptr<FakeLine> line() { return m_line; }

private:
    std::shared_ptr<FakeLine> m_line;
    SerialControl m_port;
};

class PtyBackend final : public Backend {
public:
    SerialControl& port() override { return m_pty.port(); }
    QByteArray wire(int atLeast) override { return m_pty.wire(atLeast); }
    void send(const QByteArray& bytes) override { m_pty.send(bytes); }
    void goAway() override { m_pty.board().hangUp(); }
    void comeBack() override { QVERIFY(m_pty.board().replug()); }
    // Nobody reads the master: the pty's buffer (about 20 KB) fills.
    void stallFarEnd() override {}
    void farEndReads() override { m_pty.board().startReader(0); }
    QByteArray wireEndingWith(const QByteArray& tail) override {
        return m_pty.wireEndingWith(tail);
    }

private:
    PtyPort m_pty;
};

std::unique_ptr<Backend> makeBackend(const QString& kind) {
    if (kind == QLatin1String("pty")) return std::make_unique<PtyBackend>();
    return std::make_unique<FakeBackend>();
}

void addBackends() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("fake") << QStringLiteral("fake");
    QTest::newRow("pty") << QStringLiteral("pty");
}

// The real device with its calls written down, to see their order on a pty.
class RecordingDevice final : public SerialDevice {
public:
    explicit RecordingDevice(QStringList& calls) : m_calls(calls) {}
    OpenOutcome open(const QString& path, const LineConfig& line) override {
        return m_real.open(path, line);
    }
    void close() override {
        m_calls << QStringLiteral("close");
        m_real.close();
    }
    bool isOpen() const override { return m_real.isOpen(); }
    CommError write(const QByteArray& bytes) override {
        m_calls << QStringLiteral("write ") + QString::fromLatin1(bytes);
        return m_real.write(bytes);
    }
    DeviceIdentity identity() const override { return m_real.identity(); }
    qint64 bytesToWrite() const override { return m_real.bytesToWrite(); }
    qint64 unhandedBytes() const override { return m_real.unhandedBytes(); }
    void writeOn(int waitMs) override { m_real.writeOn(waitMs); }
    Discarded discardOutput() override {
        m_calls << QStringLiteral("discard");
        return m_real.discardOutput();
    }
    void startDrain() override { m_real.startDrain(); }
    Drain drainState() override {
        const Drain state = m_real.drainState();
        if (state == Drain::Done) m_calls << QStringLiteral("drained");
        if (state == Drain::Failed) m_calls << QStringLiteral("drain failed");
        return state;
    }
    qint64 bytesAvailable() const override { return m_real.bytesAvailable(); }
    qint64 read(char* into, qint64 maxBytes) override { return m_real.read(into, maxBytes); }
    void pull() override { m_real.pull(); }

private:
    QtSerialDevice m_real;
    QStringList& m_calls;
};

// Fails a test that hangs rather than letting it block the run: when `ms`
// pass before it is dismissed, it notes the hang and opens the FIFOs for
// writing, so that a reader stuck in open() gets out; should the test still
// not come back, it aborts.
class Watchdog {
public:
    Watchdog(QStringList fifos, int ms) : m_fifos(std::move(fifos)) {
        m_thread = std::thread([this, ms] {
            std::unique_lock<std::mutex> hold(m_mutex);
            if (m_done.wait_for(hold, std::chrono::milliseconds(ms),
                                [this] { return m_dismissed; }))
                return;
            m_fired = true;
            for (const QString& fifo : m_fifos) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
            if (!m_done.wait_for(hold, std::chrono::seconds(20), [this] { return m_dismissed; }))
                std::abort();
        });
    }
    ~Watchdog() { dismiss(); }
    // Whether the time ran out; the watchdog stands down.
    bool dismiss() {
        {
            const std::lock_guard<std::mutex> hold(m_mutex);
            m_dismissed = true;
        }
        m_done.notify_all();
        if (m_thread.joinable()) m_thread.join();
        return m_fired;
    }

private:
    QStringList m_fifos;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_dismissed = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

// A lock of a process that has come and gone, in ten columns.
QByteArray staleLockContent() {
    const pid_t deadPid = ::fork();
    if (deadPid == 0) ::_exit(0);
    ::waitpid(deadPid, nullptr, 0);
    return QByteArray::number(deadPid).rightJustified(10, ' ') + '\n';
}

// Messages in the order written and the bytes they make.
struct Sent {
    QByteArray bytes;
    QList<QByteArray> messages;
    void add(const QByteArray& message) {
        bytes += message;
        messages << message;
    }
    // The bytes the port handed to the system, by what a close told it kept
    // from the line: the messages dropped are the last ones written, the one
    // cut is the one before them.
    [[nodiscard]] qsizetype handedOver(const Unsent& unsent) const {
        const qsizetype started = messages.size() - unsent.dropped.size();
        if (unsent.dropped != messages.mid(started)) return -1;
        qsizetype handed = bytes.size();
        for (const QByteArray& m : unsent.dropped) handed -= m.size();
        if (unsent.cut.isEmpty()) return handed;
        if (started == 0 || unsent.cut != messages.at(started - 1)) return -1;
        if (unsent.cutBytes <= 0 || unsent.cutBytes >= unsent.cut.size()) return -1;
        return handed - unsent.cutBytes;
    }
};

}  // namespace

class SerialControlTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initialState_data() { addBackends(); }
    void initialState() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QCOMPARE(port.CommPort(), 1);
        QCOMPARE(port.Settings(), QStringLiteral("9600,n,8,1"));
        QVERIFY(!port.PortOpen());
        QCOMPARE(port.InBufferCount(), 0);
        QCOMPARE(port.Input(), QString());
        QCOMPARE(codeOf(port.Output(QStringLiteral("T0000"))), codeOf(CommError::PortClosed));
    }

    void openAndCloseCodes_data() { addBackends(); }
    void openAndCloseCodes() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QCOMPARE(codeOf(port.setPortOpen(false)), codeOf(CommError::NotOpen));
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
        QVERIFY(port.PortOpen());
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::AlreadyOpen));
        QVERIFY(port.PortOpen());
        QCOMPARE(codeOf(port.setPortOpen(false)), codeOf(CommError::None));
        QVERIFY(!port.PortOpen());
        QCOMPARE(codeOf(port.setPortOpen(false)), codeOf(CommError::NotOpen));
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
    }

    // A text that cannot be taken is kept, and refused when the port opens.
    void untakableSettingsFailOpenWith8015_data() { addBackends(); }
    void untakableSettingsFailOpenWith8015() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QCOMPARE(codeOf(port.setSettings(QStringLiteral("96OO,n,8,1"))), codeOf(CommError::None));
        QCOMPARE(port.Settings(), QStringLiteral("96OO,n,8,1"));
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::SettingsRefused));
        QCOMPARE(port.openFailureCause(),
                 QStringLiteral("the line settings are refused: \"96OO,n,8,1\""));
        QVERIFY(!port.PortOpen());
        QCOMPARE(codeOf(port.Output(QStringLiteral("T0000"))), codeOf(CommError::PortClosed));
        QCOMPARE(codeOf(port.setSettings(QStringLiteral("1200,N,8,1"))), codeOf(CommError::None));
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
        QCOMPARE(port.openFailureCause(), QString());
    }

    void commPortRules_data() { addBackends(); }
    void commPortRules() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QCOMPARE(codeOf(port.setCommPort(0)), codeOf(CommError::InvalidValue));
        QCOMPARE(codeOf(port.setCommPort(-3)), codeOf(CommError::InvalidValue));
        QCOMPARE(codeOf(port.setCommPort(SerialControl::MaxPort + 1)),
                 codeOf(CommError::InvalidValue));
        QCOMPARE(port.CommPort(), 1);
        QCOMPARE(codeOf(port.setCommPort(7)), codeOf(CommError::None));
        QCOMPARE(port.CommPort(), 7);
        QCOMPARE(codeOf(port.setCommPort(1)), codeOf(CommError::None));
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
        QCOMPARE(codeOf(port.setCommPort(2)), codeOf(CommError::AlreadyOpen));
        QCOMPARE(port.CommPort(), 1);
    }

    // In order, nothing added, one byte a character; outside Latin-1 is "?".
    void outputGoesOutExactly_data() { addBackends(); }
    void outputGoesOutExactly() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QVERIFY(port.Output(QStringLiteral("T0100")) == CommError::None);
        QVERIFY(port.Output(QStringLiteral("T0300")) == CommError::None);
        QVERIFY(port.Output(QString()) == CommError::None);
        QVERIFY(port.Output(QStringLiteral(" caf\u00e9 \u20ac\r")) == CommError::None);
        const QByteArray expected = QByteArray("T0100T0300 caf\xe9 ?\r");
        QCOMPARE(b->wire(expected.size()), expected);
    }

    // One character per read, NUL and control bytes kept, every byte of a
    // burst far larger than the 1024-character buffer delivered in order.
    void inputOneCharacterAtATime_data() { addBackends(); }
    void inputOneCharacterAtATime() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QVERIFY(port.setPortOpen(true) == CommError::None);
        b->send(QByteArray("a\0\x01\xff", 4));
        b->settle(4);
        QCOMPARE(port.InBufferCount(), 4);
        QCOMPARE(port.Input(), QStringLiteral("a"));
        QCOMPARE(port.Input(), QString(QChar(0)));
        QCOMPARE(port.Input(), QString(QChar(1)));
        QCOMPARE(port.Input(), QString(QChar(0xff)));
        QCOMPARE(port.Input(), QString());
        QCOMPARE(port.InBufferCount(), 0);

        QByteArray burst;
        for (int i = 0; i < 20000; ++i) burst += char('A' + i % 26);
        b->send(burst);
        QByteArray got;
        for (int round = 0; round < 200 && got.size() < burst.size(); ++round) {
            b->settle(1);
            got += drain(port);
        }
        QCOMPARE(got.size(), burst.size());
        QCOMPARE(got, burst);
    }

    // Bytes that arrive while the poll is taking characters are seen by the
    // same loop, without a turn of the event loop.
    void arrivalsDuringTheLoopAreSeen_data() { addBackends(); }
    void arrivalsDuringTheLoopAreSeen() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QVERIFY(port.setPortOpen(true) == CommError::None);
        b->send("ab");
        b->settle(2);
        QCOMPARE(port.Input(), QStringLiteral("a"));
        b->send("cd");
        QCOMPARE(drain(port), QByteArray("bcd"));
    }

    // The device going away closes the port as soon as the event loop
    // turns, without a read; once it is back, it opens again.
    void deviceGoingAwayClosesThePort_data() { addBackends(); }
    void deviceGoingAwayClosesThePort() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QVERIFY(port.setPortOpen(true) == CommError::None);
        b->goAway();
        QTRY_VERIFY_WITH_TIMEOUT(!port.PortOpen(), Patience);
        QCOMPARE(port.InBufferCount(), 0);
        QCOMPARE(port.Input(), QString());
        QCOMPARE(codeOf(port.Output(QStringLiteral("T0000"))), codeOf(CommError::PortClosed));
        QCOMPARE(codeOf(port.setPortOpen(false)), codeOf(CommError::NotOpen));
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::NoDevice));
        QCOMPARE(port.openFailureCause(), QStringLiteral("missing"));
        b->comeBack();
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
        QCOMPARE(port.openFailureCause(), QString());
        QVERIFY(port.Output(QStringLiteral("T0000")) == CommError::None);
        QVERIFY(b->wire(5).endsWith("T0000"));
    }

    // Each outcome of the device maps to its code and carries its cause up;
    // where the device names none, the outcome's own words stand. Only a
    // real open leaves it open.
    void deviceOutcomesMapToCodes_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("no device")
            << int(OpenOutcome::NoDevice) << "" << codeOf(CommError::NoDevice) << "missing";
        QTest::newRow("busy") << int(OpenOutcome::Busy) << ""
                              << codeOf(CommError::DeviceUnavailable)
                              << "in use by another program";
        QTest::newRow("busy, by whom")
            << int(OpenOutcome::Busy) << "in use by PID 4242"
            << codeOf(CommError::DeviceUnavailable) << "in use by PID 4242";
        QTest::newRow("access denied")
            << int(OpenOutcome::Busy) << "permission denied; is your user in the dialout group?"
            << codeOf(CommError::DeviceUnavailable)
            << "permission denied; is your user in the dialout group?";
        QTest::newRow("settings refused")
            << int(OpenOutcome::SettingsRefused) << "the line settings are refused: 12345 baud"
            << codeOf(CommError::SettingsRefused) << "the line settings are refused: 12345 baud";
        QTest::newRow("other") << int(OpenOutcome::Failed) << "input/output error"
                               << codeOf(CommError::DeviceError) << "input/output error";
        QTest::newRow("other, unsaid") << int(OpenOutcome::Failed) << ""
                                       << codeOf(CommError::DeviceError) << "the device failed";
    }
    void deviceOutcomesMapToCodes() {
        QFETCH(int, outcome);
        QFETCH(QString, cause);
        QFETCH(int, code);
        QFETCH(QString, said);
        FakeBackend b;
        b.line()->nextOpen = OpenOutcome(outcome);
        b.line()->nextCause = cause;
        QCOMPARE(codeOf(b.port().setPortOpen(true)), code);
        QCOMPARE(b.port().openFailureCause(), said);
        QVERIFY(!b.port().PortOpen());
        QCOMPARE(b.line()->openedPaths, QList<QString>{QStringLiteral("fake1")});
        // The next open that succeeds says nothing.
        b.line()->nextOpen = OpenOutcome::Opened;
        QCOMPARE(codeOf(b.port().setPortOpen(true)), codeOf(CommError::None));
        QCOMPARE(b.port().openFailureCause(), QString());
    }

    void refusedWriteIsAFailure() {
        FakeBackend b;
        QVERIFY(b.port().setPortOpen(true) == CommError::None);
        b.line()->failWrites = true;
        QCOMPARE(codeOf(b.port().Output(QStringLiteral("T0000"))), codeOf(CommError::DeviceError));
    }

    // What each settings text asks of the device; parity and 7 data bits,
    // which a pty cannot carry, are seen here.
    void settingsTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("baud");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("dataBits");
        QTest::addColumn<int>("stopBits");
        auto ok = [](const char* t, int baud, Parity p, int bits, StopBits s) {
            QTest::newRow(t) << QString::fromLatin1(t) << true << baud << int(p) << bits << int(s);
        };
        auto no = [](const char* name, const QString& t) {
            QTest::newRow(name) << t << false << 0 << 0 << 0 << 0;
        };
        ok("9600,n,8,1", 9600, Parity::None, 8, StopBits::One);
        ok("1200,N,8,1", 1200, Parity::None, 8, StopBits::One);
        ok("115200,E,7,2", 115200, Parity::Even, 7, StopBits::Two);
        ok("300,o,5,1.5", 300, Parity::Odd, 5, StopBits::OneAndHalf);
        ok("19200,M,6,1", 19200, Parity::Mark, 6, StopBits::One);
        ok("57600,s,8,2", 57600, Parity::Space, 8, StopBits::Two);
        no("empty", QString());
        no("three commas only", QStringLiteral(",,,"));
        no("three parts", QStringLiteral("9600,n,8"));
        no("five parts", QStringLiteral("9600,n,8,1,"));
        no("zero baud", QStringLiteral("0,n,8,1"));
        no("negative baud", QStringLiteral("-9600,n,8,1"));
        no("baud too large", QStringLiteral("99999999999,n,8,1"));
        no("baud with space", QStringLiteral(" 9600,n,8,1"));
        no("unknown parity", QStringLiteral("9600,x,8,1"));
        no("parity word", QStringLiteral("9600,None,8,1"));
        no("4 data bits", QStringLiteral("9600,n,4,1"));
        no("9 data bits", QStringLiteral("9600,n,9,1"));
        no("3 stop bits", QStringLiteral("9600,n,8,3"));
        no("stop bits 1.0", QStringLiteral("9600,n,8,1.0"));
    }
    void settingsTexts() {
        QFETCH(QString, text);
        QFETCH(bool, taken);
        FakeBackend b;
        QVERIFY(b.port().setSettings(text) == CommError::None);
        const CommError result = b.port().setPortOpen(true);
        if (!taken) {
            QCOMPARE(codeOf(result), 8015);
            QVERIFY(b.line()->openedPaths.isEmpty());
            return;
        }
        QFETCH(int, baud);
        QFETCH(int, parity);
        QFETCH(int, dataBits);
        QFETCH(int, stopBits);
        QCOMPARE(codeOf(result), codeOf(CommError::None));
        const LineConfig expected{baud, Parity(parity), dataBits, StopBits(stopBits)};
        QCOMPARE(b.line()->appliedLines.size(), 1);
        QVERIFY(b.line()->appliedLines.first() == expected);
    }

    // The line applied to a real device, read back from the pty.
    void ptyLineReadBack_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("speed");
        QTest::addColumn<bool>("twoStopBits");
        QTest::newRow("1200,N,8,1") << "1200,N,8,1" << uint(B1200) << false;
        QTest::newRow("115200,n,8,2") << "115200,n,8,2" << uint(B115200) << true;
        QTest::newRow("9600,n,8,1") << "9600,n,8,1" << uint(B9600) << false;
    }
    void ptyLineReadBack() {
        QFETCH(QString, text);
        QFETCH(uint, speed);
        QFETCH(bool, twoStopBits);
        PtyPort b;
        QVERIFY(b.port().setSettings(text) == CommError::None);
        QCOMPARE(codeOf(b.port().setPortOpen(true)), codeOf(CommError::None));
        const termios t = b.board().lineSettings();
        QCOMPARE(uint(PtyBoard::baudOf(t)), speed);
        QCOMPARE(bool(t.c_cflag & CSTOPB), twoStopBits);
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(t.c_cflag & CRTSCTS));
    }

    // On a real device the last word is drained before the port closes.
    void closeDrainsFirstOnAPty() {
        PtyBoard board;
        QStringList calls;
        SerialControl port(std::make_unique<RecordingDevice>(calls));
        QVERIFY(port.setPortOpen(true) == CommError::None);
        CloseOutcome outcome;
        port.beginClose("T0000", [&outcome](const CloseOutcome& o) { outcome = o; });
        port.finishClose();
        QCOMPARE(calls, (QStringList{"write T0000", "drained", "close"}));
        QVERIFY(outcome.lastWord && outcome.delivered() && !outcome.cut);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
    }

    // A burst larger than the system's buffer for the line: the port stays
    // open and holds the rest back, and what waits is past the bound for
    // those who ask. A close then discards all that has not left, the
    // message on its way and what the system holds included, and its last
    // word goes whole and last: the line carried the start of what was
    // written, then T0000. What it kept from the line it tells.
    void slowLineHoldsWritesBack_data() { addBackends(); }
    void slowLineHoldsWritesBack() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QCOMPARE(port.waitBound(), qint64(1920));  // 9600,n,8,1: 960 characters a second
        b->stallFarEnd();
        Sent sent;
        for (int i = 0; i < 6000; ++i) {
            const QString frame =
                QStringLiteral("T%1").arg(i % 0xFFFF + 1, 4, 16, QLatin1Char('0'));
            QVERIFY(port.Output(frame.toUpper()) == CommError::None);
            sent.add(frame.toUpper().toLatin1());
            if (i % 1000 == 999) {
                const QByteArray command = "<command " + QByteArray::number(i) + '>';
                QVERIFY(port.Output(QString::fromLatin1(command)) == CommError::None);
                sent.add(command);
            }
        }
        QVERIFY(port.PortOpen());
        QVERIFY(!port.fits(5));
        CloseOutcome outcome;
        port.beginClose("T0000", [&outcome](const CloseOutcome& o) { outcome = o; });
        QVERIFY(!port.PortOpen());
        port.finishClose();
        QVERIFY(outcome.cut && outcome.delivered());
        b->farEndReads();
        const QByteArray wire = b->wireEndingWith("T0000");
        QVERIFY(wire.endsWith("T0000"));
        const QByteArray before = wire.chopped(5);
        QVERIFY2(sent.bytes.startsWith(before), "what went before the last word is not the start");
        QVERIFY(before.size() < sent.bytes.size());
        // The close told what it kept from the line, and the line carried
        // none of it: the fake's line carries all that was handed over.
        QVERIFY(!outcome.unsent.dropped.isEmpty());
        const qsizetype handed = sent.handedOver(outcome.unsent);
        QVERIFY2(handed >= before.size(), "what was told as kept back is not the end");
        if (kind == QLatin1String("fake")) QCOMPARE(before.size(), handed);
    }

    // What may wait: two seconds of the line at its speed, and never less
    // than a frame.
    void waitBounds_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("9600,n,8,1") << "9600,n,8,1" << qint64(1920);
        QTest::newRow("115200,n,8,1") << "115200,n,8,1" << qint64(23040);
        // 12 bits with parity and two stop bits: 100 characters a second.
        QTest::newRow("1200,E,8,2") << "1200,E,8,2" << qint64(200);
        QTest::newRow("a frame at least") << "10,n,8,1" << qint64(5);
    }
    void waitBounds() {
        QFETCH(QString, settings);
        QFETCH(qint64, bytes);
        const auto line = parseSettingsText(settings);
        QVERIFY(line);
        QCOMPARE(waitBoundBytes(*line), bytes);
        FakeBackend b;
        SerialControl& port = b.port();
        QCOMPARE(port.waitBound(), qint64(0));
        QVERIFY(port.fits(1 << 20));  // closed: nothing would wait
        QVERIFY(port.setSettings(settings) == CommError::None);
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QCOMPARE(port.waitBound(), bytes);
        QVERIFY(port.fits(bytes));
        QVERIFY(!port.fits(bytes + 1));
        b.line()->room = 0;
        QVERIFY(port.Output(QStringLiteral("T0100")) == CommError::None);
        QCOMPARE(port.fits(bytes - 5), true);
        QCOMPARE(port.fits(bytes - 4), false);
    }

    // Another program's lock, in the forms serial programs write: the port
    // is busy, nothing reaches the line, and the lock stays as it was.
    void foreignLiveLockMeansBusy_data() {
        QTest::addColumn<QString>("form");
        QTest::newRow("ten columns") << "ascii";
        QTest::newRow("binary int") << "binary";
    }
    void foreignLiveLockMeansBusy() {
        QFETCH(QString, form);
        PtyBoard board;
        QProcess owner;
        owner.start(QStringLiteral("sleep"), {QStringLiteral("infinity")});
        QVERIFY(owner.waitForStarted());
        const int pid = int(owner.processId());
        const QByteArray content =
            form == QLatin1String("ascii")
                ? QByteArray::number(pid).rightJustified(10, ' ') + '\n'
                : QByteArray(reinterpret_cast<const char*>(&pid), sizeof pid);
        ForeignLock lock(board.slavePath());
        if (!lock.write(content)) QSKIP("no /run/lock to put a lock in");
        {
            SerialControl port(std::make_unique<QtSerialDevice>());
            QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::DeviceUnavailable));
            QCOMPARE(port.openFailureCause(), QStringLiteral("in use by PID %1").arg(pid));
            QVERIFY(!port.PortOpen());
        }
        QCOMPARE(lock.content(), content);
        QCOMPARE(board.readWire(0, 50), QByteArray());
        owner.kill();
        owner.waitForFinished();
    }

    // A lock whose process is gone is taken over; the console's own lock
    // names it in the form other programs read, and goes at the close.
    void staleLockIsTakenOver() {
        PtyBoard board;
        ForeignLock lock(board.slavePath());
        if (!lock.write(staleLockContent())) QSKIP("no /run/lock to put a lock in");
        SerialControl port(std::make_unique<QtSerialDevice>());
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
        QCOMPARE(PortLock::ownerIn(lock.content()),
                 std::optional<qint64>(QCoreApplication::applicationPid()));
        // Ours: a lock of this process is no other program's.
        QCOMPARE(PortLock().stateOf(board.slavePath()), PortLock::State::Stale);
        QVERIFY(port.Output(QStringLiteral("T0000")) == CommError::None);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        QVERIFY(port.setPortOpen(false) == CommError::None);
        QVERIFY(!lock.exists());
    }

    // Something other than a plain file by the lock's name, planted in the
    // world-writable lock folder: the port is held, Connect comes back at
    // once (a FIFO opened to be read would wait for a writer for ever), and
    // what was planted is left alone.
    void plantedLockMeansBusyAtOnce_data() {
        QTest::addColumn<QString>("planted");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a FIFO") << "link to fifo";
        QTest::newRow("link to a stale lock") << "link to stale";
        QTest::newRow("link to nothing") << "dangling link";
        QTest::newRow("folder") << "folder";
    }
    void plantedLockMeansBusyAtOnce() {
        QFETCH(QString, planted);
        PtyBoard board;
        QTemporaryDir elsewhere;
        ForeignLock lock(board.slavePath());
        const QByteArray path = QFile::encodeName(lock.path());
        const QByteArray fifo = QFile::encodeName(elsewhere.filePath(QStringLiteral("fifo")));
        const QByteArray stale = QFile::encodeName(elsewhere.filePath(QStringLiteral("stale")));
        QVERIFY(::mkfifo(fifo.constData(), 0644) == 0);
        QVERIFY(quindrel::test::writeBytes(QString::fromLocal8Bit(stale), staleLockContent()));
        int made = -1;
        if (planted == QLatin1String("fifo")) made = ::mkfifo(path.constData(), 0644);
        if (planted == QLatin1String("link to fifo"))
            made = ::symlink(fifo.constData(), path.constData());
        if (planted == QLatin1String("link to stale"))
            made = ::symlink(stale.constData(), path.constData());
        if (planted == QLatin1String("dangling link"))
            made = ::symlink("/nonexistent", path.constData());
        if (planted == QLatin1String("folder")) made = ::mkdir(path.constData(), 0755);
        if (made != 0) QSKIP("no lock folder to plant in");

        Watchdog dog({lock.path(), QString::fromLocal8Bit(fifo)}, 5000);
        {
            SerialControl port(std::make_unique<QtSerialDevice>());
            QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::DeviceUnavailable));
            QCOMPARE(port.openFailureCause(),
                     QStringLiteral("in use by another program (lock file %1)").arg(lock.path()));
            QVERIFY(!port.PortOpen());
        }
        QVERIFY2(!dog.dismiss(), "Connect waited on the planted lock");
        struct stat st {};
        QVERIFY(::lstat(path.constData(), &st) == 0);
        QCOMPARE(board.readWire(0, 50), QByteArray());
    }

    // Of two consoles taking over a stale lock at the same moment, one wins
    // and its lock names it; the other finds it held.
    void staleTakeoverHasOneWinner() {
        QTemporaryDir folder;
        const QString device = QStringLiteral("/dev/ttyQ9");
        const PortLock locks({folder.path()});
        const QString lockPath = locks.lockPathFor(device);
        QCOMPARE(lockPath, folder.filePath(QStringLiteral("LCK..ttyQ9")));
        const QString start = folder.filePath(QStringLiteral("start"));
        for (int round = 0; round < 15; ++round) {
            QVERIFY(quindrel::test::writeBytes(lockPath, staleLockContent()));
            QProcess takers[2];
            for (QProcess& taker : takers) {
                taker.start(QStringLiteral(QUINDREL_LOCKRACE_HELPER),
                            {folder.path(), device, start});
                QVERIFY(taker.waitForStarted());
            }
            QVERIFY(quindrel::test::writeBytes(start, "go"));
            QList<qint64> winners;
            for (QProcess& taker : takers) {
                QTRY_VERIFY_WITH_TIMEOUT(taker.canReadLine() || taker.state() != QProcess::Running,
                                         10000);
                const QByteArray said = taker.readLine().trimmed();
                QVERIFY2(said == "won" || said == "lost", said.constData());
                if (said == "won") winners << taker.processId();
            }
            QCOMPARE(winners.size(), 1);
            QCOMPARE(PortLock::ownerIn(quindrel::test::readBytes(lockPath)),
                     std::optional<qint64>(winners.first()));
            for (QProcess& taker : takers) {
                taker.closeWriteChannel();
                QVERIFY(taker.waitForFinished());
            }
            QVERIFY(!QFile::exists(lockPath));  // the winner's lock goes with it
            QVERIFY(QFile::remove(start));
        }
    }

    // The lock that counts is the one in the first folder that can be read
    // and either holds it or can be written, as Qt Serial Port picks its own.
    void lockPlace() {
        QTemporaryDir root;
        const QString missing = root.filePath(QStringLiteral("missing"));
        const QString first = root.filePath(QStringLiteral("first"));
        const QString second = root.filePath(QStringLiteral("second"));
        QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
        const QString device = QStringLiteral("/dev/pts/7");
        const PortLock locks({missing, first, second});
        QCOMPARE(locks.lockPathFor(device), first + QStringLiteral("/LCK..pts_7"));
        QCOMPARE(locks.stateOf(device), PortLock::State::Free);
        QCOMPARE(PortLock({missing}).lockPathFor(device), QString());
        QVERIFY(PortLock({missing}).claim(device));
        // A live owner's lock in the one place: held, and kept.
        const QByteArray live = QByteArray::number(::getppid()) + '\n';
        QVERIFY(quindrel::test::writeBytes(first + QStringLiteral("/LCK..pts_7"), live));
        QCOMPARE(locks.stateOf(device), PortLock::State::Held);
        QVERIFY(!locks.claim(device));
        QCOMPARE(quindrel::test::readBytes(first + QStringLiteral("/LCK..pts_7")), live);
        // A stale one is taken over.
        QVERIFY(
            quindrel::test::writeBytes(first + QStringLiteral("/LCK..pts_7"), staleLockContent()));
        QCOMPARE(locks.stateOf(device), PortLock::State::Stale);
        QVERIFY(locks.claim(device));
        QVERIFY(!QFile::exists(first + QStringLiteral("/LCK..pts_7")));
    }

    // An advisory lock on the device, as picocom holds, means busy; so does
    // the console's own device, open elsewhere in the same program.
    void deviceLockMeansBusy() {
        PtyBoard board;
        const int other = ::open(QFile::encodeName(board.slavePath()).constData(),
                                 O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(other >= 0);
        QVERIFY(::flock(other, LOCK_EX | LOCK_NB) == 0);
        SerialControl port(std::make_unique<QtSerialDevice>());
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::DeviceUnavailable));
        const QString heldHere = QStringLiteral("in use by PID %1").arg(::getpid());
        QCOMPARE(port.openFailureCause(), heldHere);
        QVERIFY(!port.PortOpen());
        ::close(other);
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
        {
            SerialControl second(std::make_unique<QtSerialDevice>());
            QCOMPARE(codeOf(second.setPortOpen(true)), codeOf(CommError::DeviceUnavailable));
            QCOMPARE(second.openFailureCause(), heldHere);
        }
        // The first keeps its port and its lock.
        QCOMPARE(
            PortLock::ownerIn(quindrel::test::readBytes(PortLock().lockPathFor(board.slavePath()))),
            std::optional<qint64>(QCoreApplication::applicationPid()));
        QVERIFY(port.Output(QStringLiteral("T0000")) == CommError::None);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
    }

    void lockContents_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("pid");  // 0: names none
        const int binary = 4321;
        QTest::newRow("ten columns") << QByteArray("      1234\n") << qint64(1234);
        QTest::newRow("plain") << QByteArray("1234\n") << qint64(1234);
        QTest::newRow("Qt's own") << QByteArray("1234\nquindrel\nhost\n") << qint64(1234);
        QTest::newRow("binary int")
            << QByteArray(reinterpret_cast<const char*>(&binary), sizeof binary) << qint64(4321);
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("words") << QByteArray("locked by me\n") << qint64(0);
        QTest::newRow("negative") << QByteArray("-5\n") << qint64(0);
    }
    void lockContents() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, pid);
        QCOMPARE(PortLock::ownerIn(content), pid ? std::optional<qint64>(pid) : std::nullopt);
    }

    // A device opened again by its identity: the same node at its path, or
    // the adapter behind its stable name wherever that leads now; never
    // whatever took the path meanwhile.
    void reopenFindsTheDeviceByWhatItIs_data() {
        QTest::addColumn<bool>("stableName");
        QTest::addColumn<QString>("meanwhile");
        QTest::newRow("there still") << false << "";
        QTest::newRow("gone") << false << "gone";
        QTest::newRow("plugged in again") << false << "replugged";
        QTest::newRow("plugged in again, by its stable name") << true << "replugged";
        QTest::newRow("gone, by its stable name") << true << "gone";
    }
    void reopenFindsTheDeviceByWhatItIs() {
        QFETCH(bool, stableName);
        QFETCH(QString, meanwhile);
        PtyBoard board;
        QTemporaryDir byId;
        const QString name = byId.filePath(QStringLiteral("usb-Quindrel_Test_0001-if00-port0"));
        QVERIFY(QFile::link(board.slavePath(), name));
        auto device = std::make_unique<QtSerialDevice>();
        device->setByIdFolder(byId.path());
        SerialControl port(std::move(device));
        QVERIFY(port.setPortOpen(true) == CommError::None);
        DeviceIdentity id = port.openIdentity();
        QCOMPARE(id.path, board.slavePath());
        QCOMPARE(id.byId, name);
        if (!stableName) id.byId.clear();
        const LineConfig line = port.openLine();
        QVERIFY(port.setPortOpen(false) == CommError::None);
        if (meanwhile == QLatin1String("gone")) {
            board.hangUp();
            QVERIFY(QFile::remove(name));
        }
        if (meanwhile == QLatin1String("replugged")) {
            QVERIFY(board.replug());
            QVERIFY(QFile::remove(name) && QFile::link(board.slavePath(), name));
        }
        const CommError e = port.reopen(id, line);
        const bool back = meanwhile.isEmpty() || (stableName && meanwhile == "replugged");
        QCOMPARE(codeOf(e), codeOf(back ? CommError::None : CommError::NoDevice));
        if (back) {
            QCOMPARE(port.lastDevice(), board.slavePath());
            QVERIFY(port.Output(QStringLiteral("T0000")) == CommError::None);
            QCOMPARE(board.readWire(5), QByteArray("T0000"));
        } else {
            // Its pty's number may have gone to another pty by now.
            QVERIFY2(port.openFailureCause() == QLatin1String("missing") ||
                         port.openFailureCause().startsWith(QLatin1String("another device is at")),
                     qPrintable(port.openFailureCause()));
            QVERIFY(!port.PortOpen());
        }
    }

    void lockNames() {
        QCOMPARE(PortLock::lockNameFor(QStringLiteral("/dev/ttyUSB0")),
                 QStringLiteral("LCK..ttyUSB0"));
        QCOMPARE(PortLock::lockNameFor(QStringLiteral("/dev/pts/3")), QStringLiteral("LCK..pts_3"));
    }

    // Which device a port number names.
    void portNumbersNameDevices() {
        QTemporaryDir config;
        const QByteArray old = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QDir().mkpath(config.path() + QStringLiteral("/quindrel"));
        QCOMPARE(portLinkPath(2), config.path() + QStringLiteral("/quindrel/com2"));
        QCOMPARE(portDevicePath(3), QStringLiteral("/dev/ttyS2"));
        QVERIFY(QFile::link(QStringLiteral("/dev/null"), portLinkPath(3)));
        QCOMPARE(portDevicePath(3), QStringLiteral("/dev/null"));
        // Through a chain of links, to the device itself.
        QVERIFY(QFile::link(portLinkPath(3), portLinkPath(4)));
        QCOMPARE(portDevicePath(4), QStringLiteral("/dev/null"));
        const QString gone = config.path() + QStringLiteral("/unplugged");
        QVERIFY(QFile::link(gone, portLinkPath(5)));
        QCOMPARE(portDevicePath(5), gone);

        SerialControl port(std::make_unique<QtSerialDevice>());
        QVERIFY(port.setCommPort(5) == CommError::None);
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::NoDevice));
        QCOMPARE(port.openFailureCause(), QStringLiteral("missing"));
        QVERIFY(!port.PortOpen());
        qputenv("XDG_CONFIG_HOME", old);
    }
};

QTEST_GUILESS_MAIN(SerialControlTest)
#include "tst_serialcontrol.moc"
