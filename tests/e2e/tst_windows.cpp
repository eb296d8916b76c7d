// The Windows build as a user gets it: quindrel.exe from the zip, unpacked
// into an empty folder, under Wine on a private X server, with Wine's COM
// ports on pseudo-terminals: what goes out on the wire, and what the board
// says in the receive log.
#include "desktop.h"
#include "support/files.h"
#include "support/ptyboard.h"
#include "support/runtoend.h"
#include "support/settingsfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

using namespace quindrel;
using namespace quindrel::e2e;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;
using quindrel::test::readBytes;
using quindrel::test::runToEnd;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

// Wine starts slowly on a loaded machine, the first time most of all.
constexpr int WineMs = 120000;

}  // namespace

class WindowsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;
    QTemporaryDir m_prefix;
    QTemporaryDir m_unpacked;
    QString m_exe;

    // Wine's environment: the private prefix and display, and nothing of
    // the build's (no WINEPATH: the zip must carry every DLL itself).
    QProcessEnvironment wineEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WINEPREFIX"), m_prefix.path());
        env.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
        env.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
        // No Mono or Gecko installers asking questions on the first start.
        env.insert(QStringLiteral("WINEDLLOVERRIDES"), QStringLiteral("mscoree,mshtml="));
        env.insert(QStringLiteral("DISPLAY"), m_x->display());
        env.remove(QStringLiteral("WINEPATH"));
        return env;
    }
    // Runs a Wine tool to its end; false when it failed or outlived the deadline.
    bool wine(const QString& program, const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(wineEnvironment());
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(program, args);
        if (!p.waitForFinished(WineMs)) {
            p.kill();
            p.waitForFinished(3000);
            return false;
        }
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }
    // Wine's COMn on the board's pty. Wine maps it from its registry when
    // its device services start, which the next program does once this one
    // has ended.
    bool mapCom(const QString& com, const PtyBoard& board) const {
        return wine(QStringLiteral("wine"),
                    {QStringLiteral("reg"), QStringLiteral("add"),
                     QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"), com,
                     QStringLiteral("/d"), board.slavePath(), QStringLiteral("/f")}) &&
               wine(QStringLiteral("wineserver"), {QStringLiteral("--wait")});
    }
    bool mapCom1(const PtyBoard& board) const { return mapCom(QStringLiteral("COM1"), board); }
    // One of the console's one-shot commands, its output as the prompt shows it.
    Ran oneShot(const QString& exe, const QStringList& args) const {
        Ran r =
            runToEnd(QStringLiteral("wine"), QStringList{exe} + args, WineMs, wineEnvironment());
        r.out.replace("\r\n", "\n");
        r.err.replace("\r\n", "\n");
        return r;
    }
    // A session on Comm1 with the board on `com`: Connect, the board speaks
    // first, a command and its answer, a burst, and File > Exit; the wire
    // and the receive log's text are checked as the board and the operator
    // see them.
    void boardSession(const QString& exe, const QString& workDir, PtyBoard& board) {
        QVERIFY(writeBytes(workDir + QStringLiteral("/Setting.ini"),
                           settingsFixture(1, {"9600", "N", "8", "1"}, 3)));
        QProcess console;
        console.setProcessEnvironment(wineEnvironment());
        console.setWorkingDirectory(workDir);
        console.setProcessChannelMode(QProcess::ForwardedChannels);
        console.start(QStringLiteral("wine"), {exe});
        QVERIFY(console.waitForStarted(WineMs));
        const QString window = m_x->findWindow(QStringLiteral("Quindrel 1.0"), WineMs);
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        const QPoint origin = RunningConsole::ClientOrigin;
        QVERIFY(m_x->waitForPixel(origin + RunningConsole::indicator(0), Black, WineMs));
        m_x->click(origin + tab(1));
        QVERIFY(m_x->focus(window));
        m_x->keys(QStringLiteral("alt+s c"));
        QCOMPARE(board.readWire(5, 30000), QByteArray("T0000"));

        // Nothing else happens: the board's words reach the log by themselves.
        const QByteArray hello = "board 1 ready\r\n";
        QElapsedTimer since;
        since.start();
        QVERIFY(board.send(hello));
        // Wine hands the copied text to X with bare line feeds.
        const auto copied = [](const QByteArray& bytes) {
            return QString::fromLatin1(QByteArray(bytes).replace("\r\n", "\n"));
        };
        QString expected = copied(hello);
        QCOMPARE(m_x->copyText(window, origin + ReceiveLog, expected, 30000), expected);
        qInfo("the board's first words were in the log %lld ms after it sent them",
              since.elapsed());

        m_x->click(origin + CommandBox);
        m_x->type(QStringLiteral("V?"));
        m_x->keys(QStringLiteral("Return"));
        QCOMPARE(board.readWire(2, 30000), QByteArray("V?"));
        QByteArray answer = "V1.2\r\n";
        // A burst past Qt's read size, with bytes the log leaves out.
        QByteArray burst;
        for (int i = 0; burst.size() < 3000; ++i)
            burst += "line " + QByteArray::number(i) + " \x01of the burst\x09\r\n";
        QVERIFY(board.send(answer + burst));
        expected += copied(answer + QByteArray(burst).replace('\x01', "").replace('\x09', ""));
        QCOMPARE(m_x->copyText(window, origin + ReceiveLog, expected, 30000), expected);

        QVERIFY(m_x->focus(window));
        m_x->keys(QStringLiteral("alt+f e"));
        QCOMPARE(board.readWire(5, 30000), QByteArray("T0000"));
        QVERIFY(console.waitForFinished(WineMs));
        QCOMPARE(console.exitCode(), 0);
        QCOMPARE(board.readWire(0, 300), QByteArray());
    }
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QFileInfo::exists(QStringLiteral(QUINDREL_WINDOWS_ZIP)),
                 "no zip: scripts/windows.sh build makes it");
        m_x = std::make_unique<XServer>();
        QVERIFY2(m_x->isRunning(), "Xvfb did not start");
        QVERIFY(m_prefix.isValid() && m_unpacked.isValid());

        QProcess unzip;
        unzip.setWorkingDirectory(m_unpacked.path());
        unzip.start(QStringLiteral("cmake"),
                    {QStringLiteral("-E"), QStringLiteral("tar"), QStringLiteral("xf"),
                     QStringLiteral(QUINDREL_WINDOWS_ZIP)});
        QVERIFY(unzip.waitForFinished(60000) && unzip.exitCode() == 0);
        const QStringList folders =
            QDir(m_unpacked.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        m_exe = m_unpacked.filePath(folders.first() + QStringLiteral("/quindrel.exe"));
        QVERIFY(QFileInfo::exists(m_exe));
        QVERIFY(!QFileInfo::exists(
            m_unpacked.filePath(folders.first() + QStringLiteral("/Setting.ini"))));

        QVERIFY2(wine(QStringLiteral("wineboot"), {QStringLiteral("--init")}), "wineboot failed");
        QVERIFY(wine(QStringLiteral("wineserver"), {QStringLiteral("--wait")}));
    }
    void cleanupTestCase() {
        // Nothing of Wine outlives the test.
        if (m_x) wine(QStringLiteral("wineserver"), {QStringLiteral("--kill")});
        m_x.reset();
    }

    // The one-shot commands print to a redirected standard output, and the
    // listing names the COM ports as Windows knows them: COM1 is there.
    void oneShotCommands() {
        PtyBoard board;
        QVERIFY(board.isValid());
        QVERIFY(mapCom1(board));
        const auto run = [this](const QString& option) {
            const Ran r =
                runToEnd(QStringLiteral("wine"), {m_exe, option}, WineMs, wineEnvironment());
            if (r.status != 0) return "<failed: " + r.err + '>';
            return QByteArray(r.out).replace("\r\n", "\n");
        };
        QCOMPARE(run(QStringLiteral("--version")), QByteArray("quindrel 1.0\n"));
        const QByteArray listing = run(QStringLiteral("--list-ports"));
        QVERIFY2(listing.startsWith("Port\tDescription\t"), listing.constData());
        QVERIFY2(listing.contains("\nCOM1\t"), listing.constData());
        QVERIFY2(listing.contains("\nComm1\tCOM1\tdefault, no mapping in C:\\users\\"),
                 listing.constData());
        QVERIFY2(listing.contains("\\quindrel\\Comm1\tyes\n"), listing.constData());
        QVERIFY2(!listing.contains("link") && !listing.contains("\\\\.\\"), listing.constData());
    }

    // --link names Comm1's COM port, here COM7 (Wine's on the board's pty),
    // in the user's application data; the console then works through it,
    // and the board's answers reach the receive log.
    void linkedPortFromTheZip() {
        PtyBoard board;
        QVERIFY(board.isValid());
        QVERIFY(mapCom(QStringLiteral("COM7"), board));
        const Ran linked =
            oneShot(m_exe, {QStringLiteral("--link"), QStringLiteral("1"), QStringLiteral("COM7")});
        QCOMPARE(linked.status, 0);
        QCOMPARE(linked.out, QByteArray("Comm1 -> COM7\n"));
        const Ran listing = oneShot(m_exe, {QStringLiteral("--list-ports")});
        QVERIFY2(listing.out.contains("\nCOM7\t"), listing.out.constData());
        QVERIFY2(listing.out.contains("\nComm1\tCOM7\tmapped in "), listing.out.constData());
        // A port that Windows lacks is not written over the one there.
        const Ran refused = oneShot(
            m_exe, {QStringLiteral("--link"), QStringLiteral("1"), QStringLiteral("COM30")});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains("Windows has no COM30 now"), refused.err.constData());

        QTemporaryDir work;
        boardSession(m_exe, work.path(), board);
    }

    // Connect and one load, then the end: the frames on the wire in order,
    // the all-off frame last, and the settings written back over a file of
    // six whole records, as an earlier version or another program leaves it.
    // Wine ends a session as Windows does, with WM_QUERYENDSESSION and
    // WM_ENDSESSION to every window; taskkill without /F asks the window to
    // close (WM_CLOSE).
    void closeSequence_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("File > Exit") << "exit";
        QTest::newRow("the session ends") << "session";
        QTest::newRow("taskkill") << "taskkill";
    }
    void closeSequence() {
        QFETCH(QString, how);
        PtyBoard board;
        QVERIFY(board.isValid());
        QVERIFY(mapCom1(board));

        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        // The filler after each value is not zero, so that the save shows.
        QByteArray old = settingsFixture(1, {"9600", "N", "8", "1"}, 3);
        old.resize(6 * 128, '\0');
        for (int r = 0; r < 6; ++r)
            for (int i = r == 5 ? 4 : 16; i < 128; ++i) old[r * 128 + i] = char(0xa5);
        QVERIFY(writeBytes(file, old));
        QByteArray expected = settingsFixture(1, {"9600", "N", "8", "1"}, 3);
        expected += old.mid(expected.size());
        QCOMPARE(expected.size(), 768);

        QProcess console;
        console.setProcessEnvironment(wineEnvironment());
        console.setWorkingDirectory(work.path());
        console.setProcessChannelMode(QProcess::ForwardedChannels);
        console.start(QStringLiteral("wine"), {m_exe});
        QVERIFY(console.waitForStarted(WineMs));
        const QString window = m_x->findWindow(QStringLiteral("Quindrel 1.0"), WineMs);
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        // Wine puts the client area where the console asks, as on X11: the
        // first activation has painted the indicators off there.
        const QPoint origin = RunningConsole::ClientOrigin;
        QVERIFY(m_x->waitForPixel(origin + RunningConsole::indicator(0), Black, WineMs));

        QVERIFY(m_x->focus(window));
        m_x->keys(QStringLiteral("alt+s c"));
        QCOMPARE(board.readWire(5, 30000), QByteArray("T0000"));
        m_x->click(origin + onButton(0));
        QCOMPARE(board.readWire(5, 30000), QByteArray("T0100"));
        QVERIFY(m_x->waitForPixel(origin + RunningConsole::indicator(0), Red, 30000));

        if (how == QLatin1String("session")) {
            QVERIFY(wine(QStringLiteral("wineboot"), {QStringLiteral("--end-session")}));
        } else if (how == QLatin1String("taskkill")) {
            QVERIFY(wine(QStringLiteral("wine"), {QStringLiteral("taskkill"), QStringLiteral("/im"),
                                                  QStringLiteral("quindrel.exe")}));
        } else {
            QVERIFY(m_x->focus(window));
            m_x->keys(QStringLiteral("alt+f e"));
        }
        QCOMPARE(board.readWire(5, 30000), QByteArray("T0000"));
        QDeadlineTimer deadline(WineMs);
        while (console.state() != QProcess::NotRunning && !deadline.hasExpired())
            console.waitForFinished(100);
        QCOMPARE(console.state(), QProcess::NotRunning);
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        if (how != QLatin1String("session")) QCOMPARE(console.exitCode(), 0);
        QCOMPARE(board.readWire(0, 300), QByteArray());
        QCOMPARE(readBytes(file), expected);
        // Replaced whole: no temporary and no backup left beside it.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Setting.ini")});
    }
};

QTEST_GUILESS_MAIN(WindowsTest)
#include "tst_windows.moc"
