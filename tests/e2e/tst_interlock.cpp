// Interlocked loads on the real binary: a blind's "up" B0 and "down" B1 in
// one group with a 300 ms wait, switched by a click, by quindrel-ctl and
// over the bus on a private session bus, the wire read on a thread of the
// test's own that stamps what it reads.
#include "desktop.h"
#include "support/files.h"
#include "support/ptyboard.h"
#include "support/runtoend.h"
#include "support/sessionlogevents.h"
#include "support/settingsfixture.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using quindrel::e2e::onButton;
using quindrel::e2e::RunningConsole;
using quindrel::e2e::SessionBus;
using quindrel::e2e::XServer;
using quindrel::test::loggedEventsIn;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;
using quindrel::test::runToEnd;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

const QString Ctl = QStringLiteral(QUINDREL_CTL);
constexpr int WaitMs = 300;

Ran ctl(const QStringList& args) { return runToEnd(Ctl, args); }

Ran bus(const QString& method, const QStringList& args) {
    return runToEnd(
        QStringLiteral("gdbus"),
        QStringList{"call", "--session", "--dest", "org.quindrel.Console", "--object-path",
                    "/Console", "--method", "org.quindrel.Console1." + method} +
            args);
}

}  // namespace

class InterlockTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<SessionBus> m_bus;
    std::unique_ptr<PtyBoard> m_board;
    QTemporaryDir m_work;
    std::unique_ptr<RunningConsole> m_console;

    [[nodiscard]] QString logPath() const { return m_work.filePath(QStringLiteral("session.log")); }

    // B0 on by quindrel-ctl, then B1 on by `switchB1`: the board reads
    // T0100, then T0000, then T0200 no sooner than the wait after it, as
    // the board's reader stamped them; what is wrong, or nothing. Where
    // B1's frame ends on the wire is `end`.
    QString switchesWithTheWait(const std::function<bool()>& switchB1, qsizetype* end = nullptr) {
        const qsizetype start = m_board->readSoFar().size();
        if (const Ran r = ctl({"on", "B0"}); r.status != 0) return QString::fromUtf8(r.err);
        // After the last test's B1 the group waits before B0 too.
        const QByteArray first = m_board->readerWaitFor(start, "T0100");
        if (!first.endsWith("T0100")) return "B0's frame did not come: " + QString(first);
        const qsizetype from = start + first.size();
        if (!switchB1()) return QStringLiteral("B1 could not be switched");
        const QByteArray then = m_board->readerWaitFor(from, "T0200");
        if (then != "T0000T0200") return "after T0100 the board read " + QString(then);
        const qint64 gap = m_board->arrivalMs(from + 5) - m_board->arrivalMs(from);
        if (gap < WaitMs) return QStringLiteral("T0200 came %1 ms after T0000").arg(gap);
        if (end) *end = from + then.size();
        return {};
    }

private Q_SLOTS:
    void initTestCase() {
        m_x = std::make_unique<XServer>();
        QVERIFY2(m_x->isRunning(), "Xvfb did not start");
        m_bus = std::make_unique<SessionBus>();
        QVERIFY2(m_bus->isRunning(), "dbus-daemon did not start");
        m_board = std::make_unique<PtyBoard>();
        QVERIFY(QDir(m_board->configHome()).mkpath(QStringLiteral("quindrel")));
        QVERIFY(writeBytes(m_board->configHome() + QStringLiteral("/quindrel/names"),
                           "B0 = Blind up\nB1 = Blind down\ninterlock = B0 B1 wait 300\n"));
        QVERIFY(writeBytes(m_work.filePath(QStringLiteral("Setting.ini")),
                           settingsFixture(1, {"9600", "N", "8", "1"}, 1)));
        m_console =
            std::make_unique<RunningConsole>(*m_x, m_work.path(), QStringList{"--log", logPath()});
        QVERIFY(m_console->start());
        QCOMPARE(ctl({"connect"}).status, 0);
        QCOMPARE(m_board->readWire(5), QByteArray("T0000"));
        m_board->startReader(0);
    }
    void cleanupTestCase() {
        if (m_console && m_console->isRunning()) {
            m_console->terminate();
            QVERIFY(m_console->waitForExit());
        }
        m_console.reset();
        m_board.reset();
        m_bus.reset();
        m_x.reset();
    }

    // A click on B1's "1", and quindrel-ctl on B1, while B0 is on: B0 off
    // first, B1 after the wait; the panel shows it, and the session log
    // says what the interlock switched off.
    void clickAndCtl_data() {
        QTest::addColumn<bool>("click");
        QTest::newRow("a click") << true;
        QTest::newRow("quindrel-ctl on") << false;
    }
    void clickAndCtl() {
        QFETCH(bool, click);
        const QString wrong = switchesWithTheWait([&] {
            if (!click) return ctl({"on", "Blind down"}).status == 0;
            m_console->click(onButton(1));
            return true;
        });
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const QString panel = m_console->wrongIndicators({1});
        QVERIFY2(panel.isEmpty(), qPrintable(panel));
        // Written within a second.
        QTRY_VERIFY_WITH_TIMEOUT(
            loggedEventsIn(logPath()).contains("interlock B0 (Blind up) off for B1 (Blind down)"),
            quindrel::test::Patience);
    }

    // A pulse into the group comes on after the wait, and its time runs
    // from its own frame.
    void pulse() {
        qsizetype end = 0;
        const QString wrong = switchesWithTheWait(
            [] {
                return bus("Pulse", {"1", "600"}).status == 0;
            },
            &end);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(m_board->readerWaitFor(end, "T0000"), QByteArray("T0000"));
        const qint64 on = m_board->arrivalMs(end - 5);
        QVERIFY2(m_board->arrivalMs(end) - on >= 600,
                 qPrintable(QString::number(m_board->arrivalMs(end) - on)));
    }

    // Both loads of the group in one mask: refused whole, in one line that
    // names the group, and nothing goes out. The groups are for all to see.
    void bothAtOnceRefused() {
        const qsizetype before = m_board->readSoFar().size();
        const Ran r = ctl({"set", "0x0003"});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, QByteArray("quindrel-ctl: B0 and B1 are interlocked: at most one of them "
                                   "may be on; nothing was changed\n"));
        QTest::qWait(300);  // what could follow within the wait
        QCOMPARE(m_board->readSoFar().size(), before);
        const Ran dbus = bus("SetLoads", {"3"});
        QVERIFY2(dbus.err.contains("org.quindrel.Console1.Error.Interlocked"),
                 dbus.err.constData());

        const Ran status = ctl({"status"});
        QCOMPARE(status.status, 0);
        QVERIFY2(status.out.endsWith("\nD7 off\ninterlock: B0 B1 wait 300\n"),
                 status.out.constData());
        QCOMPARE(
            runToEnd(QStringLiteral("busctl"), {"--user", "get-property", "org.quindrel.Console",
                                                "/Console", "org.quindrel.Console1", "Interlocks"})
                .out,
            QByteArray("a(qu) 1 3 300\n"));
    }
};

QTEST_GUILESS_MAIN(InterlockTest)
#include "tst_interlock.moc"
