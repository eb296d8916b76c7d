// The real console on a real X server, driven with real input events and
// read back through the wire, the clipboard, the screen and "Setting.ini".
#include "desktop.h"
#include "support/commonest.h"
#include "support/files.h"
#include "support/ptyboard.h"
#include "support/settingsfixture.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

using namespace quindrel;
using namespace quindrel::e2e;
using quindrel::test::commonestColour;
using quindrel::test::Patience;
using quindrel::test::PtyBoard;
using quindrel::test::readBytes;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

// A desktop's Qt settings as qt6ct writes them, the platform theme that
// gives Qt programs their font and palette outside KDE: the font, and the
// palette of one of its colour schemes when one is named.
bool writeDesktopTheme(const QString& configHome, int points, const QString& colourScheme) {
    QDir().mkpath(configHome + QStringLiteral("/qt6ct"));
    // The style is fixed here too, so the runs with this theme differ from one another only in the
    // font and the palette passed in.
    QByteArray conf = "[Appearance]\nstyle=Fusion\n";
    // With an empty scheme both palette keys are left out and only the font changes; the
    // large-font run in underOtherDesktops() counts on this.
    if (!colourScheme.isEmpty())
        conf += "custom_palette=true\ncolor_scheme_path=" + QFile::encodeName(colourScheme) + '\n';
    // The part of the font text after the family name, with the point size in front: 14 gives
    // "14,-1,5,400,...". The general and the fixed font share it, so the two come out in the same
    // size.
    const QByteArray font = QByteArray::number(points) + ",-1,5,400,0,0,0,0,0,0,0,0,0,0,1";
    // The inner quotes are needed because the value has commas in it, and an unquoted comma in a
    // Qt settings file splits the value into a list.
    conf +=
        "[Fonts]\ngeneral=\"DejaVu Sans," + font + "\"\nfixed=\"DejaVu Sans Mono," + font + "\"\n";
    return writeBytes(configHome + QStringLiteral("/qt6ct/qt6ct.conf"), conf);
}

// Starts the console with qt6ct as its platform theme, set up in `configHome`.
bool startThemed(RunningConsole& console, const QString& configHome) {
    // Both variables go in before startWithin(), since a process takes its environment when it
    // starts and a later change would not reach it.
    console.setEnv(QStringLiteral("QT_QPA_PLATFORMTHEME"), QStringLiteral("qt6ct"));
    console.setEnv(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return console.startWithin(30000);
}

// Starts the console and chooses Setting > Connect; true once the board has
// had the all-off frame Connect sends, and the menu is gone.
bool startConnected(RunningConsole& console, PtyBoard& board) {
    // The steps depend on each other: keys need a window with the focus, and the frame comes only
    // after Connect. The helper returns false with a warning, as QVERIFY cannot be used in a
    // function that returns a value; callers wrap it in QVERIFY so that the test stops there.
    if (!console.start()) {
        qWarning("the window never showed its indicators off");
        return false;
    }
    // Two strokes: Alt+S opens the Setting menu, then C picks Connect.
    if (!console.keys(QStringLiteral("alt+s c"))) {
        qWarning("the window never took the focus for Setting > Connect");
        return false;
    }
    // A frame is five bytes, a T and four hex digits. Reading it here also takes it off the wire,
    // so the caller's next read begins with the frame of its own first click.
    const QByteArray frame = board.readWire(5);
    if (frame != "T0000") qWarning() << "Connect sent" << frame << "where T0000 was due";
    return frame == "T0000";
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
private:
    // One server shared by the tests, made in initTestCase(). A test that has to kill its display
    // makes its own XServer, or the tests after it would have no screen.
    std::unique_ptr<XServer> m_x;
    // Folder for the pictures; empty means that none are saved.
    QString m_shots;

    // Indicators painted red exactly for `on`.
    void checkIndicators(const RunningConsole& console, const QList<int>& on) {
        // The text is empty once the indicators are right, otherwise it tells what is still wrong,
        // and becomes the failure message. A failed QVERIFY2 returns from this helper only: the
        // test is marked as failed but its remaining lines still run.
        const QString wrong = console.wrongIndicators(on);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    // The box at `at` reads `expected`, once the console has caught up.
    bool textIs(const RunningConsole& console, QPoint at, const QString& expected) {
        // Reading goes through a click, select-all and copy, so a call moves the focus to that
        // box, leaves its text selected and replaces the clipboard. Tests that send keys
        // afterwards have to reckon with this.
        const QString seen = console.copyText(at, expected);
        if (seen != expected) qWarning() << "read" << seen << "where" << expected << "was due";
        return seen == expected;
    }
    // Replaces a field's text as a user would: click, select all, delete, type. The field's page
    // must be in front already, as the click goes to a place on the screen and not to a named
    // field. If the window cannot get the focus for the deletion, nothing is typed.
    [[nodiscard]] bool setField(const RunningConsole& console, QPoint field, const QString& text) {
        console.click(field);
        return console.keys(QStringLiteral("ctrl+a BackSpace")) && console.type(text);
    }
    void saveShot(const RunningConsole& console, const QString& name) {
        if (m_shots.isEmpty()) return;
        // grab() waits for two equal pictures in a row, so a repaint still under way is not saved
        // half done.
        QVERIFY(console.grab().save(m_shots + QLatin1Char('/') + name));
    }

private Q_SLOTS:
    void initTestCase() {
        m_x = std::make_unique<XServer>();
        // A failure in initTestCase() makes Qt Test skip the test functions, so none of them has
        // to check the server again.
        QVERIFY2(m_x->isRunning(), "Xvfb did not start");
        // An unset variable reads as an empty string, which turns saveShot() off.
        m_shots = qEnvironmentVariable("QUINDREL_SCREENSHOTS");
        if (!m_shots.isEmpty()) QDir().mkpath(m_shots);
    }
    void cleanupTestCase() { m_x.reset(); }

    void firstRunInAnEmptyFolder() {
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        RunningConsole console(*m_x, work.path());
        QVERIFY(console.start());
        QVERIFY(QFileInfo::exists(file));
        // The start alone creates the file, and creates it empty; the full contents are written by
        // the close and compared at the end of this test.
        QCOMPARE(QFileInfo(file).size(), 0);
        // The four line fields are joined by commas, so four empty ones leave just the three
        // commas.
        QVERIFY(textIs(console, SummaryBox, QStringLiteral(" Setting Comm1  : ,,,")));
        QVERIFY(textIs(console, StatusBox, QStringLiteral(" Comm1 : Disconnected")));
        checkIndicators(console, {});

        // Three commas are no line: Connect says so and writes nothing.
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        const QString box = m_x->findWindow(QStringLiteral("Problemi"));
        QVERIFY(!box.isEmpty());
        // The message box is a window of its own. console.keys() would give the focus to the main
        // window, so the box is focused and answered through the X server directly.
        QVERIFY(m_x->focus(box));
        m_x->keys(QStringLiteral("Return"));
        // No bytes are wanted and 200 ms are allowed: this is how the tests check that the wire
        // stayed silent.
        QCOMPARE(board.readWire(0, 200), QByteArray());

        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        // The fixture's arguments are the port number, the four line fields and the delay. A first
        // run thus saves port 1, four empty fields and a delay of 1.
        QCOMPARE(readBytes(file), settingsFixture(1, {"", "", "", ""}, 1));
    }

    // Something other than a regular file named Setting.ini: the window
    // comes up at once with a first run's fields, the close says the
    // settings were not saved, and the thing is left as it was.
    void specialSettingsFileLeftAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("FIFO") << "fifo";
        QTest::newRow("link to a device") << "device";
        QTest::newRow("folder") << "folder";
    }
    void specialSettingsFileLeftAlone() {
        QFETCH(QString, kind);
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        const QByteArray node = QFile::encodeName(work.filePath(QStringLiteral("null")));
        if (kind == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0666), 0);
        } else if (kind == QLatin1String("device")) {
            // As root, a node of our own: nothing outside the test is at stake.
            if (::geteuid() == 0)
                QCOMPARE(::mknod(node.constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
            QVERIFY(QFile::link(
                ::geteuid() == 0 ? QFile::decodeName(node) : QStringLiteral("/dev/null"), file));
        } else {
            QVERIFY(QDir().mkdir(file));
        }
        struct stat before {};
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &before), 0);

        QElapsedTimer shown;
        shown.start();
        RunningConsole console(*m_x, work.path());
        QVERIFY(console.start());
        qInfo("%s: the window was up after %lld ms", qPrintable(kind), shown.elapsed());
        QVERIFY(textIs(console, SummaryBox, QStringLiteral(" Setting Comm1  : ,,,")));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        const QString box = m_x->findWindow(QStringLiteral("Settings not saved"));
        QVERIFY(m_x->focus(box));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(console.waitForExit());

        struct stat after {};
        QCOMPARE(::lstat(QFile::encodeName(file).constData(), &after), 0);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_ino, before.st_ino);
        if (kind == QLatin1String("device")) {
            struct stat target {};
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &target), 0);
            QVERIFY(S_ISCHR(target.st_mode));
        }
    }

    void connectSwitchTurnOffDisconnect() {
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(1, {"19200", "N", "8", "1"}, 1)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(startConnected(console, board));
        // The line settings are read only after the connect, because opening the port is what sets
        // them. 19200 comes from the settings file written above.
        QCOMPARE(PtyBoard::baudOf(board.lineSettings()), speed_t(B19200));
        QVERIFY(textIs(console, StatusBox, QStringLiteral(" Comm1 : Connected")));

        console.click(onButton(0));
        console.click(onButton(15));
        console.click(onButton(5));
        // The frames add up: load 0 gives T0100, load 15 adds 80 in the second byte for T0180,
        // load 5 adds 20 in the first for T2180. Three frames of five bytes are read at once,
        // which checks their order too.
        QCOMPARE(board.readWire(15), QByteArray("T0100T0180T2180"));
        checkIndicators(console, {0, 5, 15});
        saveShot(console, QStringLiteral("control-pannel.png"));

        // Turn off clears the loads but keeps the port open: the next click still reaches the
        // board, and its frame T0400 holds load 2 alone, with nothing left of 0, 5 and 15.
        QVERIFY(console.keys(QStringLiteral("alt+s t")));
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        checkIndicators(console, {});

        console.click(onButton(2));
        QCOMPARE(board.readWire(5), QByteArray("T0400"));
        QVERIFY(console.keys(QStringLiteral("alt+s d")));
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        QVERIFY(textIs(console, StatusBox, QStringLiteral(" Comm1 : Disconnected")));
        checkIndicators(console, {});
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        // Disconnect has already sent the all-off frame and closed the port, so this exit adds
        // nothing to the wire. Tests that exit while connected expect one T0000 instead.
        QCOMPARE(board.readWire(0, 200), QByteArray());
    }

    void sendACommandAndSeeTheAnswer() {
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(1, {"9600", "N", "8", "1"}, 1)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(startConnected(console, board));
        console.click(tab(1));
        console.click(CommandBox);
        QVERIFY(console.type(QStringLiteral("ping 1")));
        // Typing alone must send nothing; the command goes out with Return.
        QCOMPARE(board.readWire(0, 200), QByteArray());
        QVERIFY(console.keys(QStringLiteral("Return")));
        // The command goes out without a line ending. An extra byte after these six would stand in
        // front of the T0000 read at the end of the test and make that comparison fail.
        QCOMPARE(board.readWire(6), QByteArray("ping 1"));
        // The length counts the whole answer: 6 bytes for "pong" and its line end, 3 control
        // bytes, 7 for "ready" and its line end. The log is expected to show the two lines without
        // the bytes 01, 02 and 09.
        QVERIFY(board.send(QByteArray("pong\r\n\x01\x02\x09ready\r\n", 16)));
        // The answer's second line drawn in the log.
        QVERIFY(m_x->waitForInk(QRect(
            RunningConsole::ClientOrigin + ReceiveLogTopLeft + QPoint(4, 16), QSize(30, 10))));
        saveShot(console, QStringLiteral("commands.png"));
        QVERIFY(textIs(console, ReceiveLog, QStringLiteral("pong\r\nready\r\n")));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
    }

    void closingWithLoadsOnSendsAllOffLast() {
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(file, settingsFixture(1, {"9600", "N", "8", "1"}, 3)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(startConnected(console, board));
        console.click(onButton(3));
        console.click(onButton(9));
        // Load 3 is 08 in the first byte. Load 9 is the second load of the second byte, so it adds
        // 02 there.
        QCOMPARE(board.readWire(10), QByteArray("T0800T0802"));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        // The read before took exactly one frame; this one shows that nothing followed it, so all
        // off was the last word to the board.
        QCOMPARE(board.readWire(0, 200), QByteArray());
        QCOMPARE(readBytes(file), settingsFixture(1, {"9600", "N", "8", "1"}, 3));
    }

    void settingsComeBackAfterARestart() {
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        {
            // The block ends the first console before the second one starts, so the values can
            // only come back through the file.
            RunningConsole console(*m_x, work.path());
            QVERIFY(console.start());
            console.click(tab(2));
            QVERIFY(setField(console, PortField, QStringLiteral("Comm2")));
            QVERIFY(setField(console, BaudField, QStringLiteral("4800")));
            QVERIFY(setField(console, ParityField, QStringLiteral("Even")));
            QVERIFY(setField(console, DataBitsField, QStringLiteral("7")));
            QVERIFY(setField(console, StopBitsField, QStringLiteral("2")));
            QVERIFY(setField(console, DelayField, QStringLiteral("250")));
            console.click(tab(2));  // the focus off the last field, for the picture
            saveShot(console, QStringLiteral("setting.png"));
            // The summary shortens the parity to its first letter, while the field and the file
            // keep the whole word "Even".
            QVERIFY(textIs(console, SummaryBox, QStringLiteral(" Setting Comm2  : 4800,E,7,2")));
            QVERIFY(console.keys(QStringLiteral("alt+f e")));
            QVERIFY(console.waitForExit());
        }
        QCOMPARE(readBytes(file), settingsFixture(2, {"4800", "Even", "7", "2"}, 250));

        RunningConsole again(*m_x, work.path());
        QVERIFY(again.start());
        QVERIFY(textIs(again, SummaryBox, QStringLiteral(" Setting Comm2  : 4800,E,7,2")));
        QVERIFY(textIs(again, StatusBox, QStringLiteral(" Comm2 : Disconnected")));
        again.click(tab(2));
        QVERIFY(textIs(again, PortField, QStringLiteral("Comm2")));
        QVERIFY(textIs(again, ParityField, QStringLiteral("Even")));
        QVERIFY(textIs(again, DelayField, QStringLiteral("250")));
        QVERIFY(again.keys(QStringLiteral("alt+f e")));
        QVERIFY(again.waitForExit());
        // The second close writes the file again with nothing edited, and the contents must come
        // out the same, byte for byte.
        QCOMPARE(readBytes(file), settingsFixture(2, {"4800", "Even", "7", "2"}, 250));
    }

    // The main window's close runs at once with the dialog open; the
    // program ends when the dialog closes.
    void aboutOpenWhileTheMainWindowCloses() {
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(file, settingsFixture(1, {"9600", "N", "8", "1"}, 8)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(startConnected(console, board));
        console.click(onButton(1));
        QCOMPARE(board.readWire(5), QByteArray("T0200"));
        // The close will write the same contents the file has now. With the file gone, finding it
        // again proves that the close wrote it.
        QFile::remove(file);

        QVERIFY(console.keys(QStringLiteral("alt+h a")));
        const QString about = m_x->findWindow(QStringLiteral("About"));
        QVERIFY(!about.isEmpty());
        saveShot(console, QStringLiteral("about.png"));
        // These keys go to the main window, not to the dialog: console.keys() takes the focus back
        // first, which works because About does not block its parent.
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        // The process is still running with the dialog open, so there is no exit to wait for; the
        // file is polled until it has the contents.
        QTRY_COMPARE_WITH_TIMEOUT(readBytes(file), settingsFixture(1, {"9600", "N", "8", "1"}, 8),
                                  Patience);
        QVERIFY(m_x->waitForNoWindow(QStringLiteral("Quindrel 1.0")));
        QVERIFY(console.isRunning());

        // The dialog's id was kept from before, and it is now the program's last window. Return
        // closes it, and only then may the process end.
        QVERIFY(m_x->focus(about));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
    }

    // The system asking the program to stop (SIGTERM at shutdown, and every
    // other signal that would end it) closes it as the close box does, About
    // dialog and all.
    void stopRequestRunsTheCloseSequence_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGQUIT") << int(SIGQUIT);
        QTest::newRow("SIGUSR1") << int(SIGUSR1);
    }
    void stopRequestRunsTheCloseSequence() {
        QFETCH(int, signal);
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(file, settingsFixture(1, {"9600", "N", "8", "1"}, 2)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(startConnected(console, board));
        console.click(onButton(12));
        QCOMPARE(board.readWire(5), QByteArray("T0010"));
        QVERIFY(console.keys(QStringLiteral("alt+h a")));
        // About is left open and nothing in the test closes it, so the exit below can only happen
        // if the stop request ends the dialog as well.
        QVERIFY(!m_x->findWindow(QStringLiteral("About")).isEmpty());
        QFile::remove(file);
        // The result 0 says only that the signal was sent; what the console did with it shows in
        // the exit code, the frame and the file.
        QCOMPARE(::kill(pid_t(console.pid()), signal), 0);
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        QCOMPARE(readBytes(file), settingsFixture(1, {"9600", "N", "8", "1"}, 2));
    }

    // A crash runs none of the close, but its last act is the all-off frame,
    // whole and last: on the open port, after what the system still held
    // for it (a long command the board does not read) is discarded, and on
    // a board left with loads on since, its device opened again.
    void crashEndsAllOff_data() {
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("besides");
        QTest::newRow("SIGSEGV") << int(SIGSEGV) << "";
        QTest::newRow("SIGABRT") << int(SIGABRT) << "";
        QTest::newRow("SIGTRAP") << int(SIGTRAP) << "";
        QTest::newRow("SIGSEGV, the line full") << int(SIGSEGV) << "full";
        QTest::newRow("SIGSEGV, a board left on besides") << int(SIGSEGV) << "left on";
    }
    void crashEndsAllOff() {
        QFETCH(int, signal);
        QFETCH(QString, besides);
        // No core files from the console (the limit is inherited).
        const rlimit noCore{0, 0};
        QCOMPARE(::setrlimit(RLIMIT_CORE, &noCore), 0);
        PtyBoard board;
        // Comm2 as well, the links everyone's from here on.
        PtyBoard other(2);
        other.link(1, board.slavePath());
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(1, {"9600", "N", "8", "1"}, 1)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(startConnected(console, board));
        console.click(onButton(5));
        QCOMPARE(board.readWire(5), QByteArray("T2000"));
        PtyBoard* open = &board;
        if (besides == QLatin1String("full")) {
            QVERIFY(console.pasteCommand(longCommand(100000)));
            QVERIFY(board.waitUntilHolding(4000));
        }
        if (besides == QLatin1String("left on")) {
            // A field edit closes Comm1 with B5 on; Comm2 is connected.
            console.click(tab(2));
            QVERIFY(setField(console, PortField, QStringLiteral("Comm2")));
            QVERIFY(textIs(console, StatusBox, QStringLiteral(" Comm2 : Disconnected")));
            QVERIFY(console.keys(QStringLiteral("alt+s c")));
            QCOMPARE(other.readWire(5), QByteArray("T2000"));
            open = &other;
        }
        QCOMPARE(::kill(pid_t(console.pid()), signal), 0);
        QVERIFY(console.waitForExit());
        QVERIFY(console.crashed());
        QByteArray wire;
        QDeadlineTimer deadline(Patience);
        while (!wire.endsWith("T0000") && !deadline.hasExpired()) wire += open->readWire(0, 50);
        QVERIFY2(wire.endsWith("T0000"), wire.right(100).constData());
        if (besides == QLatin1String("left on")) QCOMPARE(board.readWire(5), QByteArray("T0000"));
    }

    // A line field edited while connected closes the port without a frame
    // and keeps the loads; the exit still ends with T0000 at the board.
    void exitAfterAFieldEditEndsAllOff() {
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(file, settingsFixture(1, {"9600", "N", "8", "1"}, 1)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(startConnected(console, board));
        console.click(onButton(3));
        QCOMPARE(board.readWire(5), QByteArray("T0800"));
        console.click(tab(2));
        // The page with the field has to be in front before setField() clicks. The very edit
        // closes the port, hence the status "Disconnected" without a menu choice.
        QVERIFY(setField(console, BaudField, QStringLiteral("4800")));
        QVERIFY(textIs(console, StatusBox, QStringLiteral(" Comm1 : Disconnected")));
        // Load 3 is still on at the board at this point; the silence shows that the edit itself
        // did not switch it off.
        QCOMPARE(board.readWire(0, 200), QByteArray());
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        // The edited speed is saved although the console never connected with it.
        QCOMPARE(readBytes(file), settingsFixture(1, {"4800", "N", "8", "1"}, 1));
    }

    // A Connect refused for a cause no listed message covers: the cause in a
    // box over the window, as on standard error; the window goes on as it was.
    void refusedConnectShowsItsCause() {
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(1, {"9600", "N", "8", "1"}, 1)));
        const QString device = board.configHome() + QStringLiteral("/unplugged");
        board.link(1, device);
        RunningConsole console(*m_x, work.path());
        console.keepErrors();
        QVERIFY(console.start());
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        const QString box = m_x->findWindow(QStringLiteral("Connect failed"));
        QVERIFY(!box.isEmpty());
        const QString cause = QStringLiteral("Comm1 (") + device + QStringLiteral("): missing");
        const QString text = m_x->messageText(box, cause);
        QVERIFY2(text.startsWith(cause + QLatin1Char('\n')), qPrintable(text));
        QVERIFY(m_x->focus(box));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(m_x->waitForNoWindow(QStringLiteral("Connect failed")));
        QVERIFY(textIs(console, StatusBox, QStringLiteral(" Comm1 : Disconnected")));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        QCOMPARE(consoleLines(console.errors()), QList<QByteArray>{"quindrel: " + cause.toUtf8()});
    }

    // A Setting.ini the save may not write (read-only; as root, whom no
    // mode stops, behind a link another user planted): Exit sends the
    // all-off frame and closes the port, then says why in a box where the
    // window was; the program ends once the operator has closed it.
    void unsavedSettingsAreShownAtExit() {
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        const QByteArray stored = settingsFixture(1, {"9600", "N", "8", "1"}, 4);
        QString reason;
        if (::geteuid() == 0) {
            const QString real = work.filePath(QStringLiteral("real.ini"));
            QVERIFY(writeBytes(real, stored));
            QVERIFY(QFile::link(QStringLiteral("real.ini"), file));
            QCOMPARE(::lchown(QFile::encodeName(file).constData(), 65534, 65534), 0);
            reason = QStringLiteral("the link \"Setting.ini\" belongs to another user (uid 65534)");
        } else {
            QVERIFY(writeBytes(file, stored));
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0444), 0);
            reason = QStringLiteral("the file is read-only");
        }
        RunningConsole console(*m_x, work.path());
        console.keepErrors();
        QVERIFY(startConnected(console, board));
        console.click(tab(2));
        QVERIFY(setField(console, DelayField, QStringLiteral("9")));
        console.click(tab(0));
        console.click(onButton(2));
        QCOMPARE(board.readWire(5), QByteArray("T0400"));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        const QString box = m_x->findWindow(QStringLiteral("Settings not saved"));
        QVERIFY(!box.isEmpty());
        const QString said = file + QStringLiteral(" was not saved: ") + reason + QLatin1Char('.');
        QVERIFY2(m_x->messageText(box, said).startsWith(said), qPrintable(said));
        QVERIFY(m_x->waitForNoWindow(QStringLiteral("Quindrel 1.0")));
        QVERIFY(console.isRunning());
        QVERIFY(m_x->focus(box));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        QCOMPARE(readBytes(file), stored);
        QCOMPARE(consoleLines(console.errors()),
                 QList<QByteArray>{"quindrel: Setting.ini not saved: " + reason.toUtf8()});
    }

    // The port closed by a field edit with a load on, and the device gone
    // by the close: Exit shows which board may keep which load and waits
    // for the operator; a stop the system asks for shows nothing, and one
    // that comes while the box is up takes it away.
    void undeliveredAllOffIsShown_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("Exit") << "exit";
        QTest::newRow("SIGTERM") << "stop";
        QTest::newRow("SIGTERM at the box") << "stop at the box";
    }
    void undeliveredAllOffIsShown() {
        QFETCH(QString, end);
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(1, {"9600", "N", "8", "1"}, 1)));
        RunningConsole console(*m_x, work.path());
        console.keepErrors();
        QVERIFY(startConnected(console, board));
        console.click(onButton(3));
        QCOMPARE(board.readWire(5), QByteArray("T0800"));
        console.click(tab(2));
        QVERIFY(setField(console, BaudField, QStringLiteral("4800")));
        QVERIFY(textIs(console, StatusBox, QStringLiteral(" Comm1 : Disconnected")));
        const QString device = board.slavePath();
        board.hangUp();

        const QString title = QStringLiteral("Loads may still be on");
        if (end == QLatin1String("stop")) {
            QCOMPARE(::kill(pid_t(console.pid()), SIGTERM), 0);
        } else {
            QVERIFY(console.keys(QStringLiteral("alt+f e")));
            const QString box = m_x->findWindow(title);
            QVERIFY(!box.isEmpty());
            const QString text =
                m_x->messageText(box, QStringLiteral("could not reach the board on Comm1 (") +
                                          device + QStringLiteral(")"));
            QVERIFY2(text.contains(QStringLiteral("may still have loads on: B3.")),
                     qPrintable(text));
            QVERIFY(console.isRunning());
            if (end == QLatin1String("exit")) {
                QVERIFY(m_x->focus(box));
                m_x->keys(QStringLiteral("Return"));
            } else {
                QCOMPARE(::kill(pid_t(console.pid()), SIGTERM), 0);
            }
        }
        QVERIFY(console.waitForExit());
        QCOMPARE(console.exitCode(), 0);
        QVERIFY(m_x->waitForNoWindow(title));
        const QList<QByteArray> lines = consoleLines(console.errors());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith("quindrel: the all-off frame could not reach Comm1 (" +
                                          QFile::encodeName(device) + "): "),
                 lines.first().constData());
    }

    // The keys a desktop user expects: Enter, keypad Enter and Ctrl+M send
    // the command; Enter presses a focused button; the log's caret selects.
    void keyboard() {
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(1, {"9600", "N", "8", "1"}, 1)));
        RunningConsole console(*m_x, work.path());
        QVERIFY(startConnected(console, board));

        console.click(tab(1));
        console.click(CommandBox);
        QVERIFY(console.type(QStringLiteral("ab")));
        // The text is typed once and sent three times, so this also checks that the command stays
        // in the box after sending.
        for (const char* key : {"Return", "KP_Enter", "ctrl+m"}) {
            QVERIFY(console.keys(QString::fromLatin1(key)));
            QCOMPARE(board.readWire(2), QByteArray("ab"));
        }

        // A click leaves the focus on load 2's "1"; Tab moves it to load 3's.
        console.click(tab(0));
        console.click(onButton(2));
        QCOMPARE(board.readWire(5), QByteArray("T0400"));
        // Load 3 joins load 2: 08 and 04 make 0C.
        QVERIFY(console.keys(QStringLiteral("Tab Return")));
        QCOMPARE(board.readWire(5), QByteArray("T0C00"));
        // Two steps back from load 3 lead to load 1, which adds 02 and makes 0E.
        QVERIFY(console.keys(QStringLiteral("shift+Tab shift+Tab KP_Enter")));
        QCOMPARE(board.readWire(5), QByteArray("T0E00"));
        // One step on is load 2, which is already on. Pressing its button again sends the frame
        // again with the same state.
        QVERIFY(console.keys(QStringLiteral("Tab space")));
        QCOMPARE(board.readWire(5), QByteArray("T0E00"));
        checkIndicators(console, {1, 2, 3});

        QVERIFY(board.send("line one\r\nline two\r\n"));
        console.click(tab(1));
        QVERIFY(textIs(console, ReceiveLog, QStringLiteral("line one\r\nline two\r\n")));
        // textIs() left the whole log selected. Ctrl+Home drops that and goes to the top, Down
        // reaches the second line, and Shift+End selects to its end without the line break.
        QVERIFY(console.keys(QStringLiteral("ctrl+Home Down shift+End ctrl+c")));
        // The keys are handled by another process, so the clipboard is polled rather than read
        // once.
        QTRY_COMPARE_WITH_TIMEOUT(m_x->clipboard(), QStringLiteral("line two"), Patience);
        // Home puts the anchor at the start of "line two". Shift+Up stretches the selection to the
        // start of "line one", and Shift+Right moves that end one letter in, which leaves "ine
        // one" and its line break.
        QVERIFY(console.keys(QStringLiteral("Home shift+Up shift+Right ctrl+c")));
        QTRY_COMPARE_WITH_TIMEOUT(m_x->clipboard(), QStringLiteral("ine one\r\n"), Patience);
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
    }

    // The display going away under a connected console with loads on: the
    // board still gets the all-off frame last, and the latest fields and
    // delay are saved.
    void displayLossRunsTheCloseSequence() {
        XServer display;  // the test's own, to kill
        QVERIFY(display.isRunning());
        PtyBoard board;
        QTemporaryDir work;
        const QString file = work.filePath(QStringLiteral("Setting.ini"));
        QVERIFY(writeBytes(file, settingsFixture(1, {"9600", "N", "8", "1"}, 3)));
        RunningConsole console(display, work.path());
        // Not startConnected() here: the fields are to be edited first, and editing a line field
        // while connected would close the port.
        QVERIFY(console.start());
        console.click(tab(2));
        QVERIFY(setField(console, StopBitsField, QStringLiteral("2")));
        QVERIFY(setField(console, DelayField, QStringLiteral("77")));
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        console.click(tab(0));
        console.click(onButton(3));
        console.click(onButton(12));
        // Reading all three frames before the kill makes sure that the loads are really on when
        // the display goes.
        QCOMPARE(board.readWire(15), QByteArray("T0000T0800T0810"));

        display.kill();
        QVERIFY(console.waitForExit());
        QCOMPARE(board.readWire(5), QByteArray("T0000"));
        QCOMPARE(board.readWire(0, 200), QByteArray());
        // The edits were made only in the window, so finding stop bits 2 and delay 77 in the file
        // shows that the loss of the display still ran the save.
        QCOMPARE(readBytes(file), settingsFixture(1, {"9600", "N", "8", "2"}, 77));
    }

    // The window as a desktop with a 14 point font, and one with a dark
    // palette, show it: the window's own texts keep the form's font, so the
    // client area is the same picture as on a bare X server, and the
    // captions in fixed colours stand on the face colour.
    void underOtherDesktops() {
        const auto commandsPage = [&](RunningConsole& console) {
            console.click(tab(1));
            console.click(CommandBox);
            // A lambda cannot QVERIFY and return a picture: an empty one says
            // the keys found no focus.
            if (!console.type(QStringLiteral("V? 123"))) return QImage();
            return console.grab();
        };
        // The runs share a working folder but have separate configuration folders, so a theme
        // reaches only the run it was written for. The plain run gets an empty one, which keeps
        // the user's own desktop settings out of the comparison.
        QTemporaryDir work, plainConfig, largeConfig, darkConfig;
        RunningConsole plain(*m_x, work.path());
        plain.setEnv(QStringLiteral("XDG_CONFIG_HOME"), plainConfig.path());
        QVERIFY(plain.start());
        const QImage bare = commandsPage(plain);
        QVERIFY(!bare.isNull());
        QVERIFY(plain.keys(QStringLiteral("alt+f e")));
        QVERIFY(plain.waitForExit());

        QVERIFY(writeDesktopTheme(largeConfig.path(), 14, {}));
        RunningConsole large(*m_x, work.path());
        QVERIFY(startThemed(large, largeConfig.path()));
        const QImage big = commandsPage(large);
        QVERIFY(!big.isNull());
        saveShot(large, QStringLiteral("large-font.png"));
        QVERIFY(large.keys(QStringLiteral("alt+f e")));
        QVERIFY(large.waitForExit());
        // The desktop's font took: the menu bar above the client area grew.
        QVERIFY2(big.height() > bare.height(),
                 qPrintable(QStringLiteral("%1 against %2").arg(big.height()).arg(bare.height())));
        // The command box aside, where the caret blinks.
        const QSize client(465, 377);
        // Cuts the client area from the bottom right corner, because a larger menu bar pushes it
        // down: its top is the frame's height less 377, whatever the font.
        const auto clientOf = [&](const QImage& frame) {
            QImage area = frame.copy(QRect(
                QPoint(frame.width() - client.width(), frame.height() - client.height()), client));
            // QImage's comparison also looks at the format, so both pictures are brought to the
            // same one.
            area.convertTo(QImage::Format_RGB32);
            // Blacks out the command box, x 100 to 316 and y 64 to 85, around the point that was
            // clicked. The temporary painter ends with this statement, before the picture is
            // returned.
            QPainter(&area).fillRect(QRect(100, 64, 217, 22), Qt::black);
            return area;
        };
        QCOMPARE(clientOf(big), clientOf(bare));

        QVERIFY(writeDesktopTheme(darkConfig.path(), 14,
                                  QStringLiteral("/usr/share/qt6ct/colors/darker.conf")));
        RunningConsole dark(*m_x, work.path());
        QVERIFY(startThemed(dark, darkConfig.path()));
        const QImage shot = commandsPage(dark);
        QVERIFY(!shot.isNull());
        saveShot(dark, QStringLiteral("dark-palette.png"));
        const QImage clientArea = shot.copy(
            QRect(QPoint(shot.width() - client.width(), shot.height() - client.height()), client));
        // The commonest colour of a rectangle is taken as its ground, since the letters of a
        // caption cover fewer points than what lies behind them.
        const auto colourAt = [&](const QRect& r) {
            return QColor(commonestColour(clientArea, r)).name();
        };
        const QString face = QStringLiteral("#f0f0f0");
        // Checked first, at a spot beside the captions: had the dark palette not taken effect, the
        // light grounds below would prove nothing.
        QVERIFY2(qGray(commonestColour(clientArea, QRect(340, 60, 60, 20))) < 100,
                 "the page is not dark");
        QCOMPARE(colourAt(QRect(24, 68, 73, 19)), face);  // "Command :"
        QCOMPARE(colourAt(QRect(16, 44, 40, 12)), face);  // "RS232 Tx"
        // The style lightens the face colour for the tab in front.
        QVERIFY2(qGray(commonestColour(clientArea, QRect(120, 10, 108, 18))) >= 224,
                 "the Commands tab is not on a light ground");
        QVERIFY(dark.keys(QStringLiteral("alt+f e")));
        QVERIFY(dark.waitForExit());
    }

    // Docks match the window to its launcher by the class the entry names.
    void windowMatchesItsLauncher() {
        QFile entry(QStringLiteral(QUINDREL_SOURCE_DIR "/app/org.quindrel.Quindrel.desktop"));
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QByteArray wmClass;
        for (const QByteArray& line : entry.readAll().split('\n'))
            if (line.startsWith("StartupWMClass=")) wmClass = line.mid(15);
        QVERIFY(!wmClass.isEmpty());
        QTemporaryDir work;
        RunningConsole console(*m_x, work.path());
        QVERIFY(console.start());
        // An X window has two such names, a class and an instance name, and xdotool searches them
        // by separate options; both must match the entry.
        for (const char* part : {"--class", "--classname"}) {
            const QByteArray ids =
                m_x->run(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QString::fromLatin1(part),
                          QStringLiteral("^%1$").arg(QString::fromLatin1(wmClass))});
            // xdotool prints one id per line and may find more than one window, so the console's
            // id only has to be among them. The option's name is the message on failure.
            QVERIFY2(ids.split('\n').contains(console.window().toLatin1()), part);
        }
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
    }

    // The README's demo: the console beside the simulator on port 1.
    void demo() {
        QTemporaryDir config;
        QFile::remove(QStringLiteral(QUINDREL_BUILD_DIR "/demo/Setting.ini"));
        QProcess script;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x->display());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
        env.insert(QStringLiteral("QUINDREL_BUILD_DIR"), QStringLiteral(QUINDREL_BUILD_DIR));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        script.setProcessEnvironment(env);
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral(QUINDREL_SOURCE_DIR "/scripts/quindrel"),
                     {QStringLiteral("demo")});
        QVERIFY(script.waitForStarted());
        const QString window = m_x->findWindow(QStringLiteral("Quindrel 1.0"), 60000);
        QVERIFY2(!window.isEmpty(), script.readAll().constData());
        // The first activation has painted load 1 off.
        QVERIFY(
            m_x->waitForPixel(RunningConsole::ClientOrigin + RunningConsole::indicator(1), Black));
        QVERIFY(m_x->focus(window));
        m_x->keys(QStringLiteral("alt+s c"));
        QCOMPARE(m_x->copyText(window, RunningConsole::ClientOrigin + StatusBox,
                               QStringLiteral(" Comm1 : Connected")),
                 QStringLiteral(" Comm1 : Connected"));
        m_x->click(RunningConsole::ClientOrigin + onButton(0));
        m_x->click(RunningConsole::ClientOrigin + tab(1));
        QCOMPARE(m_x->copyText(window, RunningConsole::ClientOrigin + ReceiveLog,
                               QStringLiteral("board ready\r\n")),
                 QStringLiteral("board ready\r\n"));
        QVERIFY(m_x->focus(window));
        m_x->keys(QStringLiteral("alt+f e"));
        QVERIFY(script.state() == QProcess::NotRunning || script.waitForFinished(Patience));
        const QByteArray out = script.readAll();
        QVERIFY2(out.contains("T0000  B0..B7 00000000  D0..D7 00000000"), out.constData());
        QVERIFY2(out.contains("T0100  B0..B7 10000000  D0..D7 00000000"), out.constData());
        QVERIFY2(out.trimmed().endsWith("outputs at the end: B0..B7 00000000  D0..D7 00000000"),
                 out.constData());
    }
};

// The test process itself opens no window, so it needs no display of its own and can start before
// the X server exists; drawing on a QImage works without one.
QTEST_GUILESS_MAIN(EndToEndTest)
#include "tst_e2e.moc"
