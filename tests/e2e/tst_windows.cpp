// The Windows build as a user gets it: quindrel.exe from the zip, unpacked
// into an empty folder, under Wine on a private X server, with Wine's COM
// ports on pseudo-terminals: what goes out on the wire, and what the board
// says in the receive log.
#include "support/files.h"
#include "support/ptyboard.h"
#include "support/settingsfixture.h"
#include "winedesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quindrel;
using namespace quindrel::e2e;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;
using quindrel::test::readBytes;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

class WindowsTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<WineDesktop> m_wine;
    QTemporaryDir m_unpacked;
    QString m_exe;

    bool wine(const QString& program, const QStringList& args) const {
        return m_wine->run(program, args);
    }
    bool mapCom1(const PtyBoard& board) const {
        return m_wine->mapCom(QStringLiteral("COM1"), board.slavePath());
    }
    bool mapCom1(const QString& device) const {
        return m_wine->mapCom(QStringLiteral("COM1"), device);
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
        setUpZipDesktop(QStringLiteral(QUINDREL_WINDOWS_ZIP), m_unpacked, &m_x, &m_wine, &m_exe);
        if (QTest::currentTestFailed()) return;
        QVERIFY(!QFileInfo::exists(QFileInfo(m_exe).dir().filePath(QStringLiteral("Setting.ini"))));
    }
    void cleanupTestCase() {
        m_wine.reset();
        m_x.reset();
    }
    // A port's file from one test names nothing for the next.
    void cleanup() {
        const QDir ports(m_wine->appData() + QStringLiteral("/quindrel"));
        for (const QString& name : ports.entryList({QStringLiteral("Comm*")}, QDir::Files))
            QVERIFY(QFile::remove(ports.filePath(name)));
    }

    // The one-shot commands print to a redirected standard output, the help
    // is Windows' own, and the listing names the COM ports as Windows knows
    // them: COM1 is there.
    void oneShotCommands() {
        PtyBoard board;
        QVERIFY(board.isValid());
        QVERIFY(mapCom1(board));
        const auto run = [this](const QString& option) {
            const Ran r = m_wine->oneShot(m_exe, {option});
            return r.status == 0 ? r.out : "<failed: " + r.err + '>';
        };
        QCOMPARE(run(QStringLiteral("--version")), QByteArray("quindrel 1.0\n"));
        // The help speaks of COM ports, and of nothing the Windows build lacks.
        const QByteArray help = run(QStringLiteral("--help"));
        QVERIFY2(help.contains("--link <N>") && help.contains("a COM port (COM7)"),
                 help.constData());
        for (const char* elsewhere : {"/dev", "serial device", "--mqtt"})
            QVERIFY2(!help.contains(elsewhere), help.constData());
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
        QVERIFY(m_wine->mapCom(QStringLiteral("COM7"), board));
        const Ran linked = m_wine->oneShot(
            m_exe, {QStringLiteral("--link"), QStringLiteral("1"), QStringLiteral("COM7")});
        QCOMPARE(linked.status, 0);
        QCOMPARE(linked.out, QByteArray("Comm1 -> COM7\n"));
        const Ran listing = m_wine->oneShot(m_exe, {QStringLiteral("--list-ports")});
        QVERIFY2(listing.out.contains("\nCOM7\t"), listing.out.constData());
        QVERIFY2(listing.out.contains("\nComm1\tCOM7\tmapped in "), listing.out.constData());
        // A port that Windows lacks is not written over the one there.
        const Ran refused = m_wine->oneShot(
            m_exe, {QStringLiteral("--link"), QStringLiteral("1"), QStringLiteral("COM30")});
        QCOMPARE(refused.status, 1);
        QVERIFY2(refused.err.contains("Windows has no COM30 now"), refused.err.constData());

        QTemporaryDir work;
        m_wine->boardSession({m_exe}, work.path(), board);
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
        const QString window = m_wine->startConsole(console, {m_exe}, work.path());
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
        const QString window = m_wine->startConsole(console, {m_exe}, work.path());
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
                QVERIFY(m_wine->repointCom(QStringLiteral("com1"), gone));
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
