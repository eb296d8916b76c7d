// The Windows build's window under Wine as the system's light or dark
// choice has it: each of the three pages, every caption readable, saved as
// the README's screenshots (QUINDREL_SCREENSHOTS names the folder).
#include "support/commonest.h"
#include "support/files.h"
#include "support/settingsfixture.h"
#include "winedesktop.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace quindrel;
using namespace quindrel::e2e;
using quindrel::test::commonestColour;

// Drives a real console under Wine with mouse clicks and keys and judges it only by pixels from
// the X server's screenshots. The X server, the Wine desktop and the unpacked program are set up
// once and shared by both data rows. Each row writes the theme choice to the registry, starts a
// fresh console, clicks through the tabs, and ends it from the keyboard. Colours are checked on
// the second tab alone; the others are only captured.
class WindowsLookTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<WineDesktop> m_wine;
    QTemporaryDir m_unpacked;
    QString m_exe;
    // Empty when no screenshots are wanted; the pages are still visited and checked then.
    QString m_shots;

    // The window with its frame as the screen shows it, once two looks agree.
    QImage windowShot(const QString& window) const {
        QRect frame;
        for (const QByteArray& line :
             m_x->run(QStringLiteral("xdotool"),
                      {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
                 .split('\n')) {
            // A line without '=' yields 0 or some other number that no prefix below picks up.
            const int value = line.mid(line.indexOf('=') + 1).toInt();
            if (line.startsWith("X=")) frame.moveLeft(value);
            if (line.startsWith("Y=")) frame.moveTop(value);
            if (line.startsWith("WIDTH=")) frame.setWidth(value);
            if (line.startsWith("HEIGHT=")) frame.setHeight(value);
        }
        // A page may still be painting after a click, so shots 100 ms apart are compared until two
        // are equal. After 5 seconds the latest is returned even if it still differs, so a
        // restless window does not fail here.
        QImage last = m_x->screenshot().copy(frame);
        QDeadlineTimer deadline(5000);
        for (;;) {
            QThread::msleep(100);
            QImage now = m_x->screenshot().copy(frame);
            if (now == last || deadline.hasExpired()) return now;
            last = std::move(now);
        }
    }

private Q_SLOTS:
    void initTestCase() {
        setUpZipDesktop(QStringLiteral(QUINDREL_WINDOWS_ZIP), m_unpacked, &m_x, &m_wine, &m_exe);
        // A failed QVERIFY in a helper returns only from the helper, so the failure has to be
        // asked for here.
        if (QTest::currentTestFailed()) return;
        m_shots = qEnvironmentVariable("QUINDREL_SCREENSHOTS");
        if (!m_shots.isEmpty()) QDir().mkpath(m_shots);
    }
    void cleanupTestCase() {
        // Wine runs on the X server's display, so it goes first.
        m_wine.reset();
        m_x.reset();
    }

    // Dark, the body goes dark and the captions drawn in fixed colours
    // (black, red, blue) stand on the face colour, the tabs' among them;
    // light, all is as before.
    void pagesUnderTheSystemsChoice_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void pagesUnderTheSystemsChoice() {
        QFETCH(bool, dark);
        // The value is inverted: 0 means dark. It is written before the console starts, and /f
        // overwrites without a prompt the value the previous row left.
        QVERIFY(m_wine->run(
            QStringLiteral("wine"),
            {QStringLiteral("reg"), QStringLiteral("add"),
             QStringLiteral(
                 "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
             QStringLiteral("/v"), QStringLiteral("AppsUseLightTheme"), QStringLiteral("/t"),
             QStringLiteral("REG_DWORD"), QStringLiteral("/d"),
             dark ? QStringLiteral("0") : QStringLiteral("1"), QStringLiteral("/f")}));
        QTemporaryDir work;
        QVERIFY(test::writeBytes(work.filePath(QStringLiteral("Setting.ini")),
                                 test::settingsFixture(1, {"9600", "N", "8", "1"}, 3)));
        // Declared after the folder it works in, so on an early return the process is destroyed
        // before the folder is removed.
        QProcess console;
        const QString window = m_wine->startConsole(console, {m_exe}, work.path());
        QVERIFY2(!window.isEmpty(), "the window did not appear");
        const QPoint origin = RunningConsole::ClientOrigin;

        const QString mode = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Indexed by tab number, so the order must match the tabs'.
        const char* pages[] = {"control-pannel", "commands", "setting"};
        const QSize clientSize(465, 377);
        for (int page = 0; page < 3; ++page) {
            m_x->click(origin + tab(page));
            const QImage shot = windowShot(window);
            QVERIFY(!shot.isNull());
            if (!m_shots.isEmpty())
                QVERIFY(shot.save(QStringLiteral("%1/windows-%2-%3.png")
                                      .arg(m_shots, mode, QLatin1String(pages[page]))));
            if (page != 1) continue;
            // Cropped to the client area, so the rectangles below count from its corner, without
            // the frame.
            const QImage client = m_x->screenshot().copy(QRect(origin, clientSize));
            // The commonest colour in a rectangle is its ground rather than its text, provided the
            // letters cover less of it. #f0f0f0 has a gray of 240.
            const auto gray = [&](const QRect& r) { return qGray(commonestColour(client, r)); };
            const auto colourAt = [&](const QRect& r) {
                return QColor(commonestColour(client, r)).name();
            };
            if (dark) {
                QVERIFY2(gray(QRect(340, 60, 60, 20)) < 100, "the page is not dark");
                QCOMPARE(colourAt(QRect(24, 68, 73, 19)),
                         QStringLiteral("#f0f0f0"));  // "Command :"
                QCOMPARE(colourAt(QRect(16, 44, 40, 12)), QStringLiteral("#f0f0f0"));  // "RS232 Tx"
                // The style lightens the face colour for the tab in front.
                QVERIFY2(gray(QRect(120, 10, 108, 18)) >= 224,
                         "the Commands tab is not on a light ground");
            } else {
                // Grays from 100 to 199 pass neither row's check, so a half-applied theme fails
                // both.
                QVERIFY2(gray(QRect(340, 60, 60, 20)) >= 200, "the page is not light");
            }
        }
        QVERIFY(m_x->focus(window));
        m_x->keys(QStringLiteral("alt+f e"));
        QVERIFY(m_x->waitForNoWindow(QStringLiteral("Quindrel 1.0"), WineMs));
        // waitForFinished returns false for a process that has already ended, so the state is
        // asked first.
        QVERIFY(console.state() == QProcess::NotRunning || console.waitForFinished(WineMs));
    }
};

QTEST_GUILESS_MAIN(WindowsLookTest)
#include "tst_windows_look.moc"
