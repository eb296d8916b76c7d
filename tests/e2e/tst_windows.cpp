// The Windows build as a user gets it: quindrel.exe from the zip, unpacked
// into an empty folder, under Wine on a private X server, with Wine's COM1 on
// a pseudo-terminal. Only what goes out is checked: under Wine a stock Qt
// Serial Port writes to a pty but never reads from it.
#include "desktop.h"
#include "support/files.h"
#include "support/ptyboard.h"
#include "support/runtoend.h"
#include "support/settingsfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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
    // Wine's COM1 on the board's pty. Wine maps it from its registry when
    // its device services start, which the next program does once this one
    // has ended.
    bool mapCom1(const PtyBoard& board) const { return mapCom1(board.slavePath()); }
    bool mapCom1(const QString& device) const {
        return wine(QStringLiteral("wine"),
                    {QStringLiteral("reg"), QStringLiteral("add"),
                     QStringLiteral("HKLM\\Software\\Wine\\Ports"), QStringLiteral("/v"),
                     QStringLiteral("COM1"), QStringLiteral("/d"), device, QStringLiteral("/f")}) &&
               wine(QStringLiteral("wineserver"), {QStringLiteral("--wait")});
    }
    // Wine's COM1 on a device at once, for the programs running now: as a
    // pulled adapter's name goes, so that a pty another program opens under
    // the old name is not taken for the board.
    bool repointCom1(const QString& device) const {
        const QString link = m_prefix.path() + QStringLiteral("/dosdevices/com1");
        QFile::remove(link);
        return QFile::link(device, link);
    }
    // The console from the zip in a working folder, as a double-click starts
    // it; its window's id once the first activation has painted the
    // indicators off, or nothing. Wine puts the client area where the
    // console asks, as on X11.
    QString startConsole(QProcess& console, const QString& workDir) const {
        console.setProcessEnvironment(wineEnvironment());
        console.setWorkingDirectory(workDir);
        console.setProcessChannelMode(QProcess::ForwardedChannels);
        console.start(QStringLiteral("wine"), {m_exe});
        if (!console.waitForStarted(WineMs)) return {};
        const QString window = m_x->findWindow(QStringLiteral("Quindrel 1.0"), WineMs);
        if (window.isEmpty() ||
            !m_x->waitForPixel(RunningConsole::ClientOrigin + RunningConsole::indicator(0), Black,
                               WineMs))
            return {};
        return window;
    }
    // Waits for the console to end; false when it outlives the deadline.
    static bool waitForEnd(QProcess& console) {
        QDeadlineTimer deadline(WineMs);
        while (console.state() != QProcess::NotRunning && !deadline.hasExpired())
            console.waitForFinished(100);
        return console.state() == QProcess::NotRunning;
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
        QVERIFY2(listing.contains("\nComm1\tCOM1\tyes\n"), listing.constData());
        QVERIFY2(!listing.contains("link") && !listing.contains("\\\\.\\"), listing.constData());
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
        const QString window = startConsole(console, work.path());
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        const QPoint origin = RunningConsole::ClientOrigin;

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
        QVERIFY(waitForEnd(console));
        QCOMPARE(console.exitStatus(), QProcess::NormalExit);
        if (how != QLatin1String("session")) QCOMPARE(console.exitCode(), 0);
        QCOMPARE(board.readWire(0, 300), QByteArray());
        QCOMPARE(readBytes(file), expected);
        // Replaced whole: no temporary and no backup left beside it.
        QCOMPARE(QDir(work.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("Setting.ini")});
    }

    // With no standard error to go to, what went wrong reaches the window:
    // a refused Connect (COM1 names nothing), a read-only Setting.ini at
    // Exit, and an all-off frame that cannot reach the board, gone after a
    // field edit with a load on. Each box is read and closed; the close's
    // box holds the program until then, after the close has run.
    void warningsReachTheWindow_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("refused Connect") << "connect";
        QTest::newRow("read-only Setting.ini") << "save";
        QTest::newRow("all-off undelivered") << "all-off";
    }
    void warningsReachTheWindow() {
        QFETCH(QString, what);
        PtyBoard board;
        QVERIFY(board.isValid());
        QVERIFY(what == QLatin1String("connect")
                    ? mapCom1(board.slavePath() + QStringLiteral(".gone"))
                    : mapCom1(board));
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        const QByteArray stored = settingsFixture(1, {"9600", "N", "8", "1"}, 3);
        QVERIFY(writeBytes(file, stored));
        // Wine shows a file no one may write as read-only, whoever runs it.
        if (what == QLatin1String("save"))
            QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadGroup));

        QProcess console;
        const QString window = startConsole(console, work.path());
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        const QPoint origin = RunningConsole::ClientOrigin;
        QVERIFY(m_x->focus(window));
        m_x->keys(QStringLiteral("alt+s c"));

        QString title, part;
        if (what == QLatin1String("connect")) {
            title = QStringLiteral("Connect failed");
            part = QStringLiteral("Comm1 (COM1): ");
        } else {
            QCOMPARE(board.readWire(5, 30000), QByteArray("T0000"));
            m_x->click(origin + onButton(0));
            QCOMPARE(board.readWire(5, 30000), QByteArray("T0100"));
            if (what == QLatin1String("save")) {
                title = QStringLiteral("Settings not saved");
                part = QStringLiteral("Setting.ini was not saved: the file is read-only.");
            } else {
                m_x->click(origin + tab(2));
                m_x->click(origin + BaudField);
                QVERIFY(m_x->focus(window));
                m_x->keys(QStringLiteral("ctrl+a BackSpace"));
                m_x->type(QStringLiteral("4800"));
                QCOMPARE(m_x->copyText(window, origin + StatusBox,
                                       QStringLiteral(" Comm1 : Disconnected"), 30000),
                         QStringLiteral(" Comm1 : Disconnected"));
                const QString gone = board.slavePath() + QStringLiteral(".gone");
                board.hangUp();
                QVERIFY(repointCom1(gone));
                title = QStringLiteral("Loads may still be on");
                part = QStringLiteral("could not reach the board on Comm1 (COM1): ");
            }
            QVERIFY(m_x->focus(window));
            m_x->keys(QStringLiteral("alt+f e"));
            if (what == QLatin1String("save"))
                QCOMPARE(board.readWire(5, 30000), QByteArray("T0000"));
        }
        const QString box = m_x->findWindow(title, WineMs);
        QVERIFY(!box.isEmpty());
        const QString text = m_x->messageText(box, part, 30000);
        QVERIFY2(text.contains(part), qPrintable(text));
        if (what == QLatin1String("all-off"))
            QVERIFY2(text.contains(QStringLiteral("loads on: B0.")), qPrintable(text));
        if (what != QLatin1String("connect")) {
            QVERIFY(m_x->waitForNoWindow(QStringLiteral("Quindrel 1.0"), 30000));
            QCOMPARE(console.state(), QProcess::Running);
        }
        QVERIFY(m_x->focus(box));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(m_x->waitForNoWindow(title, 30000));
        if (what == QLatin1String("connect")) {
            QVERIFY(m_x->focus(window));
            m_x->keys(QStringLiteral("alt+f e"));
        }
        QVERIFY(waitForEnd(console));
        QCOMPARE(console.exitCode(), 0);
        if (what == QLatin1String("save")) QCOMPARE(readBytes(file), stored);
    }
};

QTEST_GUILESS_MAIN(WindowsTest)
#include "tst_windows.moc"
