// The serial layer's contract, run against the fake device and against the
// real Qt Serial Port device on a pseudo-terminal.
#include "core/lineconfig.h"
#include "serial/paritymarks.h"
#include "serial/portlock.h"
#include "serial/portpath.h"
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "support/fakeserialdevice.h"
#include "support/files.h"
#include "support/ptyboard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

using namespace quindrel;
using quindrel::test::FakeLine;
using quindrel::test::FakeSerialDevice;
using quindrel::test::PtyBoard;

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
        QTRY_VERIFY_WITH_TIMEOUT(port().InBufferCount() >= expected, 2000);
    }
    virtual void goAway() = 0;
    virtual void comeBack() = 0;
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
    std::shared_ptr<FakeLine> line() { return m_line; }

private:
    std::shared_ptr<FakeLine> m_line;
    SerialControl m_port;
};

class PtyBackend final : public Backend {
public:
    PtyBackend() : m_port(std::make_unique<QtSerialDevice>()) {}
    SerialControl& port() override { return m_port; }
    QByteArray wire(int atLeast) override {
        m_wire += m_board.readWire(atLeast - int(m_wire.size()), 2000);
        return m_wire;
    }
    void send(const QByteArray& bytes) override {
        QVERIFY(m_board.send(bytes));
        // On their way: in the system, not yet taken in by the port.
        QVERIFY(m_board.waitUntilWaiting(int(std::min<qsizetype>(bytes.size(), 512))));
    }
    void goAway() override {
        m_board.hangUp();
        // The freed pty number may go to another program's pty at once; the
        // port's name leads nowhere until the device comes back.
        m_board.link(1, m_board.configHome() + QStringLiteral("/unplugged"));
    }
    void comeBack() override { QVERIFY(m_board.replug()); }
    PtyBoard& board() { return m_board; }

private:
    QByteArray m_wire;
    PtyBoard m_board;  // first: the port link must exist before the port is used
    SerialControl m_port;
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
    qint64 bytesToWrite() const override { return m_real.bytesToWrite(); }
    bool drain(int timeoutMs) override {
        const bool drained = m_real.drain(timeoutMs);
        m_calls << (drained ? QStringLiteral("drained") : QStringLiteral("drain failed"));
        return drained;
    }
    qint64 bytesAvailable() const override { return m_real.bytesAvailable(); }
    qint64 read(char* into, qint64 maxBytes) override { return m_real.read(into, maxBytes); }
    void pull() override { m_real.pull(); }

private:
    QtSerialDevice m_real;
    QStringList& m_calls;
};

// A UUCP lock of the pty's name where serial programs keep them; removed at
// the end of the test if it is still there.
class ForeignLock {
public:
    explicit ForeignLock(const QString& device)
        : m_path(QStringLiteral("/run/lock/") + PortLock::lockNameFor(device)) {}
    ~ForeignLock() { QFile::remove(m_path); }
    [[nodiscard]] bool write(const QByteArray& content) const {
        QFile f(m_path);
        return f.open(QIODevice::WriteOnly | QIODevice::NewOnly) &&
               f.write(content) == content.size();
    }
    [[nodiscard]] QByteArray content() const { return quindrel::test::readBytes(m_path); }
    [[nodiscard]] bool exists() const { return QFile::exists(m_path); }

private:
    QString m_path;
};

// Takes every waiting character the way the receive poll does.
QByteArray drain(SerialControl& port) {
    QByteArray out;
    while (port.InBufferCount() > 0) out += port.Input().toLatin1();
    return out;
}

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
        QVERIFY(!port.PortOpen());
        QCOMPARE(codeOf(port.Output(QStringLiteral("T0000"))), codeOf(CommError::PortClosed));
        QCOMPARE(codeOf(port.setSettings(QStringLiteral("1200,N,8,1"))), codeOf(CommError::None));
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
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

    // The device going away closes the port; once it is back, it opens again.
    void deviceGoingAwayClosesThePort_data() { addBackends(); }
    void deviceGoingAwayClosesThePort() {
        QFETCH(QString, kind);
        auto b = makeBackend(kind);
        SerialControl& port = b->port();
        QVERIFY(port.setPortOpen(true) == CommError::None);
        b->goAway();
        QTRY_VERIFY_WITH_TIMEOUT(!port.PortOpen(), 2000);
        QCOMPARE(port.InBufferCount(), 0);
        QCOMPARE(port.Input(), QString());
        QCOMPARE(codeOf(port.Output(QStringLiteral("T0000"))), codeOf(CommError::PortClosed));
        QCOMPARE(codeOf(port.setPortOpen(false)), codeOf(CommError::NotOpen));
        QVERIFY(port.setPortOpen(true) != CommError::None);
        b->comeBack();
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
        QVERIFY(port.Output(QStringLiteral("T0000")) == CommError::None);
        QVERIFY(b->wire(5).endsWith("T0000"));
    }

    // Each outcome of the device maps to its code; only a real open leaves it open.
    void deviceOutcomesMapToCodes_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("code");
        QTest::newRow("no device") << int(OpenOutcome::NoDevice) << codeOf(CommError::NoDevice);
        QTest::newRow("busy") << int(OpenOutcome::Busy) << codeOf(CommError::DeviceUnavailable);
        QTest::newRow("settings refused")
            << int(OpenOutcome::SettingsRefused) << codeOf(CommError::SettingsRefused);
        QTest::newRow("other") << int(OpenOutcome::Failed) << codeOf(CommError::DeviceError);
    }
    void deviceOutcomesMapToCodes() {
        QFETCH(int, outcome);
        QFETCH(int, code);
        FakeBackend b;
        b.line()->nextOpen = OpenOutcome(outcome);
        QCOMPARE(codeOf(b.port().setPortOpen(true)), code);
        QVERIFY(!b.port().PortOpen());
        QCOMPARE(b.line()->openedPaths, QList<QString>{QStringLiteral("fake1")});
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
        PtyBackend b;
        QVERIFY(b.port().setSettings(text) == CommError::None);
        QCOMPARE(codeOf(b.port().setPortOpen(true)), codeOf(CommError::None));
        const termios t = b.board().lineSettings();
        QCOMPARE(uint(PtyBoard::baudOf(t)), speed);
        QCOMPARE(bool(t.c_cflag & CSTOPB), twoStopBits);
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(t.c_cflag & CRTSCTS));
    }

    // On a real device the last bytes are drained before the port closes.
    void closeDrainsFirstOnAPty() {
        PtyBoard board;
        QStringList calls;
        SerialControl port(std::make_unique<RecordingDevice>(calls));
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QVERIFY(port.Output(QStringLiteral("T0000")) == CommError::None);
        QVERIFY(port.setPortOpen(false) == CommError::None);
        QCOMPARE(calls, (QStringList{"write T0000", "drained", "close"}));
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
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
        owner.start(QStringLiteral("sleep"), {QStringLiteral("30")});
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
        // A process that has come and gone.
        const pid_t deadPid = ::fork();
        if (deadPid == 0) ::_exit(0);
        QVERIFY(deadPid > 0);
        QCOMPARE(::waitpid(deadPid, nullptr, 0), deadPid);
        ForeignLock lock(board.slavePath());
        if (!lock.write(QByteArray::number(deadPid).rightJustified(10, ' ') + '\n'))
            QSKIP("no /run/lock to put a lock in");
        SerialControl port(std::make_unique<QtSerialDevice>());
        QCOMPARE(codeOf(port.setPortOpen(true)), codeOf(CommError::None));
        QCOMPARE(PortLock::ownerIn(lock.content()),
                 std::optional<qint64>(QCoreApplication::applicationPid()));
        QCOMPARE(PortLock().stateOf(board.slavePath()), PortLock::State::Stale);  // ours
        QVERIFY(port.Output(QStringLiteral("T0000")) == CommError::None);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        QVERIFY(port.setPortOpen(false) == CommError::None);
        QVERIFY(!lock.exists());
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

    // What the system's parity marks decode to, a mark split anywhere.
    void parityMarks_data() {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("read");
        QTest::newRow("plain") << QByteArray("abc") << QByteArray("abc");
        QTest::newRow("a received \\377") << QByteArray("a\377\377b") << QByteArray("a\377b");
        QTest::newRow("a parity error") << QByteArray("a\377\0Xb", 5) << QByteArray("a?b");
        QTest::newRow("an error on a NUL") << QByteArray("\377\0\0", 3) << QByteArray("?");
        QTest::newRow("NUL kept") << QByteArray("a\0b", 3) << QByteArray("a\0b", 3);
    }
    void parityMarks() {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, read);
        // Whole, and cut in two at every place.
        for (qsizetype cut = 0; cut <= raw.size(); ++cut) {
            ParityMarks marks;
            QByteArray first = raw.left(cut), second = raw.mid(cut);
            first.truncate(marks.decode(first.data(), first.size()));
            second.truncate(marks.decode(second.data(), second.size()));
            QCOMPARE(first + second, read);
        }
    }

    // Without parity nothing is marked: a \377 on the line is read as is.
    // (A pty cannot carry parity, so the marked path needs a real port.)
    void noParityNoMarksOnAPty() {
        PtyBoard board;
        SerialControl port(std::make_unique<QtSerialDevice>());
        QVERIFY(port.setPortOpen(true) == CommError::None);
        QVERIFY(!(board.lineSettings().c_iflag & PARMRK));
        QVERIFY(board.send(QByteArray("a\377\377\0b", 5)));
        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT((got += drain(port), got.size() >= 5), 2000);
        QCOMPARE(got, QByteArray("a\377\377\0b", 5));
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
        QVERIFY(!port.PortOpen());
        qputenv("XDG_CONFIG_HOME", old);
    }
};

QTEST_GUILESS_MAIN(SerialControlTest)
#include "tst_serialcontrol.moc"
