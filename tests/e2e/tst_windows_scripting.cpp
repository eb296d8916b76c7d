// Scripts on Windows as a user runs them: quindrel.exe and quindrel-ctl.exe
// from the zip, under Wine on a private X server, with Wine's COM1 and COM2
// on pseudo-terminals: what quindrel-ctl.exe's commands put on the wire and
// print, two consoles told apart, interlocked loads, a watch, and a pulse
// whose client is killed.
#include "support/files.h"
#include "support/ptyboard.h"
#include "support/settingsfixture.h"
#include "winedesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quindrel;
using namespace quindrel::e2e;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

// Waits until a process has printed `text` on its standard output.
bool waitForOutput(QProcess& p, QByteArray& seen, const QByteArray& text, int ms = WineMs) {
    QDeadlineTimer deadline(ms);
    while (!seen.contains(text) && !deadline.hasExpired()) {
        p.waitForReadyRead(50);
        seen += p.readAllStandardOutput();
        seen.replace("\r\n", "\n");
    }
    if (!seen.contains(text))
        qWarning("it did not print \"%s\"; it printed: %s", text.constData(), seen.constData());
    return seen.contains(text);
}

}  // namespace

class WindowsScriptingTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<WineDesktop> m_wine;
    QTemporaryDir m_unpacked;
    QString m_exe, m_ctl;
    PtyBoard m_one, m_two;

    Ran ctl(const QStringList& args) const { return m_wine->oneShot(m_ctl, args); }
    // A console in a folder of its own, set up for Comm`port`.
    void startConsole(QProcess& console, QTemporaryDir& work, int port) const {
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(port, {"9600", "N", "8", "1"}, 3)));
        console.setProcessEnvironment(m_wine->environment());
        console.setWorkingDirectory(work.path());
        console.setProcessChannelMode(QProcess::ForwardedChannels);
        console.start(QStringLiteral("wine"), {m_exe});
        QVERIFY(console.waitForStarted(WineMs));
    }
    // list's lines once it shows `count` consoles.
    QStringList listed(int count) const {
        QDeadlineTimer deadline(WineMs);
        QStringList lines;
        while (!deadline.hasExpired()) {
            const Ran r = ctl({QStringLiteral("list")});
            lines = QString::fromLatin1(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (r.status == 0 && lines.size() == count) return lines;
            QTest::qWait(200);
        }
        qWarning("list showed: %s", qPrintable(lines.join(QLatin1Char('|'))));
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        setUpZipDesktop(QStringLiteral(QUINDREL_WINDOWS_ZIP), m_unpacked, &m_x, &m_wine, &m_exe);
        if (QTest::currentTestFailed()) return;
        m_ctl = QFileInfo(m_exe).dir().filePath(QStringLiteral("quindrel-ctl.exe"));
        QVERIFY2(QFileInfo::exists(m_ctl), "the zip has no quindrel-ctl.exe beside quindrel.exe");
        QVERIFY(m_one.isValid() && m_two.isValid());
        QVERIFY(m_wine->mapCom(QStringLiteral("COM1"), m_one));
        QVERIFY(m_wine->mapCom(QStringLiteral("COM2"), m_two));
        // The consoles' and quindrel-ctl's names file, where the boards'
        // XDG_CONFIG_HOME, which Wine passes on, has it.
        const QString config =
            qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/quindrel");
        QVERIFY(QDir().mkpath(config));
        QVERIFY(writeBytes(config + QStringLiteral("/names"), "interlock = B0 B1 wait 300\n"));
    }
    void cleanupTestCase() {
        m_wine.reset();
        m_x.reset();
    }

    // Two consoles, on COM1 and COM2: list tells them apart, the first one
    // started has the first console's pipe, commands reach the board they
    // name, a watch prints a load change and what the board said, a pulse
    // whose client is killed still ends with its load off, and once the
    // first console ends its pipe is the second's.
    void scriptsDriveTheConsoles() {
        QTemporaryDir work1, work2;
        QProcess first, second;
        startConsole(first, work1, 1);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(listed(1).size(), 1);
        startConsole(second, work2, 2);
        QVERIFY(!QTest::currentTestFailed());
        const QStringList two = listed(2);
        QCOMPARE(two.size(), 2);
        const QRegularExpression line(
            QStringLiteral("^org\\.quindrel\\.Console\\.(i\\d+) (Comm\\d) disconnected( "
                           "org\\.quindrel\\.Console)?$"));
        const auto one = line.match(two.at(0)), other = line.match(two.at(1));
        QVERIFY2(one.hasMatch() && other.hasMatch(), qPrintable(two.join(QLatin1Char('|'))));
        QCOMPARE(one.captured(2), QStringLiteral("Comm1"));
        QCOMPARE(other.captured(2), QStringLiteral("Comm2"));
        QCOMPARE(one.captured(3), QStringLiteral(" org.quindrel.Console"));
        QCOMPARE(other.captured(3), QString());

        // The first console: the one started first; --port and --console
        // as on Linux.
        Ran r = ctl({QStringLiteral("connect")});
        QCOMPARE(r.status, 0);
        QCOMPARE(m_one.readWire(5, WineMs), QByteArray("T0000"));
        r = ctl({QStringLiteral("on"), QStringLiteral("B5")});
        QCOMPARE(r.status, 0);
        QCOMPARE(m_one.readWire(5, WineMs), QByteArray("T2000"));
        r = ctl({QStringLiteral("connect")});
        QCOMPARE(r.out, QByteArray("already connected\n"));
        QCOMPARE(r.status, 0);
        r = ctl({QStringLiteral("--port"), QStringLiteral("2"), QStringLiteral("on"),
                 QStringLiteral("D0")});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: You have to open a Connection!\n"));
        r = ctl({QStringLiteral("--console"), other.captured(1), QStringLiteral("connect")});
        QCOMPARE(r.status, 0);
        QCOMPARE(m_two.readWire(5, WineMs), QByteArray("T0000"));
        r = ctl({QStringLiteral("--port"), QStringLiteral("3"), QStringLiteral("status")});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: no console has port Comm3\n"));
        r = ctl({QStringLiteral("status")});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.out.startsWith("connection: connected\nport: Comm1\ndevice: COM1\n"
                                  "loads: 0x0020\nB0 off\n") &&
                     r.out.endsWith("\nD7 off\ninterlock: B0 B1 wait 300\n"),
                 r.out.constData());
        r = ctl({QStringLiteral("set"), QStringLiteral("0x0003")});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: B0 and B1 are interlocked: at most one of them "
                                   "may be on; nothing was changed\n"));
        // Disconnect answers once the port has closed; connected again, B5
        // as it was.
        r = ctl({QStringLiteral("disconnect")});
        QCOMPARE(r.status, 0);
        QCOMPARE(m_one.readWire(5, WineMs), QByteArray("T0000"));
        QVERIFY(ctl({QStringLiteral("status")}).out.startsWith("connection: disconnected\n"));
        QCOMPARE(ctl({QStringLiteral("connect")}).status, 0);
        QCOMPARE(ctl({QStringLiteral("on"), QStringLiteral("B5")}).status, 0);
        QCOMPARE(m_one.readWire(10, WineMs), QByteArray("T0000T2000"));

        // A watch: a load change, then the board's words.
        QProcess watch;
        watch.setProcessEnvironment(m_wine->environment());
        watch.start(QStringLiteral("wine"), {m_ctl, QStringLiteral("watch")});
        QByteArray watched;
        QVERIFY(waitForOutput(watch, watched, "watching; Ctrl+C ends\n"));
        QCOMPARE(ctl({QStringLiteral("off"), QStringLiteral("B5")}).status, 0);
        QCOMPARE(m_one.readWire(5, WineMs), QByteArray("T0000"));
        QVERIFY(waitForOutput(watch, watched, "\nloads 0x0000\n"));
        QVERIFY(m_one.send("V1.2\r\n"));
        QVERIFY(waitForOutput(watch, watched, "\nreceived V1.2\\x0D\\x0A\n"));

        // A pulse whose client is killed (its process ends at once, as
        // with taskkill /F): the console's own timer switches the load off.
        QProcess pulse;
        pulse.setProcessEnvironment(m_wine->environment());
        pulse.start(QStringLiteral("wine"),
                    {m_ctl, QStringLiteral("pulse"), QStringLiteral("B3"), QStringLiteral("4000")});
        QCOMPARE(m_one.readWire(5, WineMs), QByteArray("T0800"));
        pulse.kill();
        QVERIFY(pulse.waitForFinished(WineMs));
        QCOMPARE(m_one.readWire(5, WineMs), QByteArray("T0000"));
        QVERIFY(waitForOutput(watch, watched, "\nloads 0x0008 B3\nloads 0x0000\n"));
        watch.kill();
        QVERIFY(watch.waitForFinished(WineMs));

        // The first console ends: a watch of it says so, and the first
        // console's pipe passes to the second, which a command without a
        // choice then reaches.
        QProcess watchEnd;
        watchEnd.setProcessEnvironment(m_wine->environment());
        watchEnd.start(QStringLiteral("wine"), {m_ctl, QStringLiteral("watch")});
        QByteArray ending;
        QVERIFY(waitForOutput(watchEnd, ending, "watching; Ctrl+C ends\n"));
        QVERIFY(m_wine->run(
            QStringLiteral("wine"),
            {QStringLiteral("taskkill"), QStringLiteral("/PID"), one.captured(1).mid(1)}));
        QCOMPARE(m_one.readWire(5, WineMs), QByteArray("T0000"));
        QVERIFY(first.waitForFinished(WineMs));
        QVERIFY(waitForOutput(watchEnd, ending, "\nconsole ended\n"));
        QVERIFY(watchEnd.waitForFinished(WineMs));
        QCOMPARE(watchEnd.exitCode(), 0);
        QDeadlineTimer deadline(WineMs);
        do {
            r = ctl({QStringLiteral("on"), QStringLiteral("B0")});
        } while (r.status == 3 && !deadline.hasExpired());
        QCOMPARE(r.status, 0);
        QCOMPARE(m_two.readWire(5, WineMs), QByteArray("T0100"));
        QVERIFY(m_wine->run(
            QStringLiteral("wine"),
            {QStringLiteral("taskkill"), QStringLiteral("/IM"), QStringLiteral("quindrel.exe")}));
        QCOMPARE(m_two.readWire(5, WineMs), QByteArray("T0000"));
        QVERIFY(second.waitForFinished(WineMs));
        r = ctl({QStringLiteral("status")});
        QCOMPARE(r.status, 3);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: no console is running\n"));
    }
};

QTEST_GUILESS_MAIN(WindowsScriptingTest)
#include "tst_windows_scripting.moc"
