// Interlocked groups on the console controller alone: no window, the fake
// device. Every frame is stamped as the console hands it over, and each run
// is checked for the rule itself: never two loads of a group on, and a
// member on no sooner than its group's wait after another went off.
#include "controller/console.h"
#include "controller/sessionlog.h"
#include "core/loadnames.h"
#include "core/names.h"
#include "support/consolerig.h"
#include "support/sessionlogevents.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quindrel;
using namespace quindrel::test;

namespace {

// The console with groups from names-file lines, connected, and each frame
// it sends stamped.
struct Rig : ConsoleRig {
    explicit Rig(const QString& lines) {
        names = LoadNames::parse(lines, nullptr);
        console.setInterlocks(names.interlocks());
        clock.start();
        QObject::connect(&console, &Console::frameSent, &console, [this](const QByteArray& frame) {
            frames.append({clock.elapsed(), frame});
        });
        open();
        frames.clear();
        painted.clear();
    }
    // "on B0", "off B1", "pulse B1 60", "set 0x0002", "all-off".
    void run(const QStringList& steps) {
        for (const QString& step : steps) {
            const QStringList w = step.split(QLatin1Char(' '));
            const int load = w.size() > 1 ? loadNumberOf(w.at(1)).value_or(-1) : -1;
            if (w.at(0) == QLatin1String("on")) console.switchLoad(load, true);
            if (w.at(0) == QLatin1String("off")) console.switchLoad(load, false);
            if (w.at(0) == QLatin1String("pulse"))
                QCOMPARE(console.tryPulse(load, w.at(2).toInt()), CommError::None);
            if (w.at(0) == QLatin1String("set"))
                QCOMPARE(console.trySetLoads(quint16(w.at(1).toUShort(nullptr, 16))),
                         CommError::None);
            if (w.at(0) == QLatin1String("all-off")) console.turnOffAll();
        }
    }
    [[nodiscard]] QString sent() const {
        QStringList out;
        for (const auto& f : frames) out << QString::fromLatin1(f.second);
        return out.join(QLatin1Char(' '));
    }
    // The loads frame `i` has on: "T" and port B, then port D, in hex.
    [[nodiscard]] quint16 loadsOf(qsizetype i) const {
        const uint bd = frames.at(i).second.mid(1).toUInt(nullptr, 16);
        return quint16((bd >> 8) | ((bd & 0xFF) << 8));
    }
    // What breaks the rule in the frames sent, or nothing: two of a group
    // on, or one on within the group's wait after another went off.
    [[nodiscard]] QString broken() const {
        for (qsizetype j = 0; j < frames.size(); ++j) {
            for (const Interlock& group : names.interlocks()) {
                const QString name = interlockText(group);
                if (qPopulationCount(quint16(loadsOf(j) & group.loads)) > 1)
                    return QStringLiteral("frame %1 has two of %2 on").arg(j).arg(name);
                const quint16 cameOn = loadsOf(j) & ~(j > 0 ? loadsOf(j - 1) : 0) & group.loads;
                for (qsizetype i = 1; cameOn && i < j; ++i) {
                    const quint16 wentOff = loadsOf(i - 1) & ~loadsOf(i) & group.loads & ~cameOn;
                    const qint64 gap = frames.at(j).first - frames.at(i).first;
                    if (wentOff && gap < group.waitMs)
                        return QStringLiteral("frame %1 came %2 ms after frame %3, within %4")
                            .arg(j)
                            .arg(gap)
                            .arg(i)
                            .arg(name);
                }
            }
        }
        return {};
    }

    LoadNames names;
    QElapsedTimer clock;
    QList<QPair<qint64, QByteArray>> frames;
};

}  // namespace

class InterlocksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What goes out at once and in the end, each run checked for the rule.
    void switching_data() {
        QTest::addColumn<QString>("groups");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("atOnce");
        QTest::addColumn<QString>("inTheEnd");
        const QString two = QStringLiteral("interlock = B0 B1\n");
        const QString twoWait = QStringLiteral("interlock = B0 B1 wait 100\n");
        const QString threeWait = QStringLiteral("interlock = b0 B1 b2 wait 100\n");
        QTest::newRow("two, no wait: the off frame first, the on frame right after")
            << two << QStringList{"on B0", "on B1"} << "T0100 T0000 T0200"
            << "T0100 T0000 T0200";
        QTest::newRow("three, no wait")
            << QStringLiteral("interlock = B0 B1 B2") << QStringList{"on B0", "on B2", "on B1"}
            << "T0100 T0000 T0400 T0000 T0200"
            << "T0100 T0000 T0400 T0000 T0200";
        QTest::newRow("a wait") << twoWait << QStringList{"on B0", "on B1"} << "T0100 T0000"
                                << "T0100 T0000 T0200";
        QTest::newRow("a wait after a member switched off by hand")
            << twoWait << QStringList{"on B0", "off B0", "on B1"} << "T0100 T0000 T0000"
            << "T0100 T0000 T0000 T0200";
        QTest::newRow("the same load back on needs no wait")
            << twoWait << QStringList{"on B0", "off B0", "on B0"} << "T0100 T0000 T0100"
            << "T0100 T0000 T0100";
        QTest::newRow("loads outside the group go on meanwhile")
            << twoWait << QStringList{"on B0", "on B1", "on D0"} << "T0100 T0000 T0001"
            << "T0100 T0000 T0001 T0201";
        QTest::newRow("the latest request for the group comes on")
            << threeWait << QStringList{"on B0", "on B1", "on B2"} << "T0100 T0000 T0000"
            << "T0100 T0000 T0000 T0400";
        QTest::newRow("the load held back switched off: nothing comes on")
            << threeWait << QStringList{"on B0", "on B1", "off B1"} << "T0100 T0000 T0000"
            << "T0100 T0000 T0000";
        QTest::newRow("Turn OFF All during the wait")
            << twoWait << QStringList{"on B0", "on B1", "all-off"} << "T0100 T0000 T0000"
            << "T0100 T0000 T0000";
        QTest::newRow("a mask with one load of the group")
            << twoWait << QStringList{"on B0", "set 0102"} << "T0100 T0001"
            << "T0100 T0001 T0201";
        QTest::newRow("two groups, each with its own wait")
            << twoWait + QStringLiteral("interlock = D0 D1 wait 50")
            << QStringList{"on B0", "on D0", "on B1", "on D1"} << "T0100 T0101 T0001 T0000"
            << "T0100 T0101 T0001 T0000 T0002 T0202";
    }
    void switching() {
        QFETCH(QString, groups);
        QFETCH(QStringList, steps);
        QFETCH(QString, atOnce);
        QFETCH(QString, inTheEnd);
        Rig rig(groups);
        rig.run(steps);
        QCOMPARE(rig.sent(), atOnce);
        QTRY_COMPARE(rig.sent(), inTheEnd);
        QTRY_COMPARE(rig.console.heldLoads(), quint16(0));
        QCOMPARE(rig.sent(), inTheEnd);
        QCOMPARE(rig.broken(), QString());
        // The panel shows the table as it was sent.
        QList<int> shown(LoadCount, -1);
        for (const int p : rig.painted) shown[p < 0 ? -1 - p : p] = p;
        for (int k = 0; k < LoadCount; ++k)
            if (shown.at(k) != -1)
                QCOMPARE(shown.at(k) >= 0, rig.console.loadTable().entry(k) != 0);
    }

    // Two loads of a group at once are refused whole, whether the port is
    // open or not: nothing is sent, painted or switched off.
    void twoAtOnceAreRefused_data() {
        QTest::addColumn<bool>("open");
        QTest::newRow("open") << true;
        QTest::newRow("closed") << false;
    }
    void twoAtOnceAreRefused() {
        QFETCH(bool, open);
        Rig rig(QStringLiteral("interlock = B0 B1 B2\n"));
        rig.console.switchLoad(8, true);
        if (!open) QCOMPARE(rig.console.tryDisconnect(), CommError::None);
        rig.console.switchLoad(8, true);
        rig.frames.clear();
        rig.painted.clear();
        rig.line->written.clear();
        QCOMPARE(rig.console.trySetLoads(0x0005), CommError::Interlocked);
        QCOMPARE(rig.console.loadTable().mask(), quint16(0x0100));
        QVERIFY(rig.line->written.isEmpty() && rig.frames.isEmpty() && rig.painted.isEmpty());
        QCOMPARE(interlockedRefusalText(*groupAskedTwice(rig.console.interlocks(), 0x0005)),
                 QStringLiteral("B0, B1 and B2 are interlocked: at most one of them may be on; "
                                "nothing was changed"));
        rig.console.shutDown();
        QCOMPARE(rig.console.trySetLoads(0x0005), CommError::Ended);
    }

    // A pulse into a group comes on after the wait, and its time runs from
    // its own frame.
    void pulseIntoAGroup() {
        Rig rig(QStringLiteral("interlock = B0 B1 wait 100\n"));
        rig.run({"on B0", "pulse B1 80"});
        QCOMPARE(rig.sent(), QStringLiteral("T0100 T0000"));
        QTRY_COMPARE(rig.sent(), QStringLiteral("T0100 T0000 T0200 T0000"));
        QCOMPARE(rig.broken(), QString());
        QVERIFY2(rig.frames.at(3).first - rig.frames.at(2).first >= 80,
                 qPrintable(QString::number(rig.frames.at(3).first - rig.frames.at(2).first)));
    }

    // Disconnect or the close while a load waits: it never comes on, and the
    // board's last frame is the all-off one.
    void endedDuringAWait_data() {
        QTest::addColumn<bool>("close");
        QTest::newRow("Disconnect") << false;
        QTest::newRow("the close") << true;
    }
    void endedDuringAWait() {
        QFETCH(bool, close);
        Rig rig(QStringLiteral("interlock = B0 B1 wait 100\n"));
        rig.run({"on B0", "on B1"});
        rig.painted.clear();
        if (close)
            rig.console.shutDown();
        else
            QCOMPARE(rig.console.tryDisconnect(), CommError::None);
        QCOMPARE(rig.console.heldLoads(), quint16(0));
        QVERIFY(rig.console.loadTable().allOff());
        QCOMPARE(rig.painted.size(), close ? 0 : LoadCount);
        QTRY_VERIFY(!rig.console.portOpen());
        QCOMPARE(rig.line->written, QByteArray("T0100T0000T0000"));
        QCOMPARE(rig.console.tryConnect(), close ? CommError::Ended : CommError::None);
        QCOMPARE(rig.line->written.right(5), QByteArray("T0000"));
    }

    // On a line slower than the frames, the wait starts once the off frame
    // has left it, not when it was handed over.
    void theWaitStartsWhenTheOffFrameHasLeft() {
        Rig rig(QStringLiteral("interlock = B0 B1 wait 50\n"));
        rig.run({"on B0"});
        rig.line->room = 0;  // the line takes nothing for now
        rig.run({"on B1"});
        // Longer than the wait, which has not begun: B1 is still held.
        QTest::qWait(120);
        QCOMPARE(rig.sent(), QStringLiteral("T0100 T0000"));
        QCOMPARE(rig.line->written, QByteArray("T0100"));
        const qint64 leftAt = rig.clock.elapsed();
        rig.line->lineTakes(-1);
        QCOMPARE(rig.line->written, QByteArray("T0100T0000"));
        QTRY_COMPARE(rig.line->written, QByteArray("T0100T0000T0200"));
        QVERIFY2(rig.frames.last().first - leftAt >= 50,
                 qPrintable(QString::number(rig.frames.last().first - leftAt)));
    }

    // A board left with one load of a group on (its port closed by a field
    // change) meets the panel's other one at the next Connect: the off frame
    // first, then the wait.
    void connectToABoardLeftWithAnotherOn() {
        Rig rig(QStringLiteral("interlock = B0 B1 wait 50\n"));
        rig.run({"on B0"});
        rig.fields.baud = QStringLiteral("4800");
        rig.typed(Field::Baud);
        QVERIFY(!rig.console.portOpen());
        rig.run({"on B1"});
        QTRY_COMPARE(rig.console.loadTable().mask(), quint16(0x0002));
        rig.frames.clear();
        QCOMPARE(rig.console.tryConnect(), CommError::None);
        QCOMPARE(rig.sent(), QStringLiteral("T0000"));
        QTRY_COMPARE(rig.sent(), QStringLiteral("T0000 T0200"));
        QVERIFY(rig.frames.at(1).first - rig.frames.at(0).first >= 50);
    }

    // The session log says what each interlock switched off, and for which load.
    void sessionLog() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        {
            Rig rig(QStringLiteral("B0 = Blind up\ninterlock = B0 B1 B2\n"));
            QString error;
            auto log = SessionLog::open(path, &error);
            QVERIFY2(log, qPrintable(error));
            log->attach(rig.console);
            log->setLoadNames(rig.names);
            rig.run({"on B0", "on B1"});
        }
        const QList<QByteArray> events = loggedEventsIn(path);
        const qsizetype at = events.indexOf("interlock B0 (Blind up) off for B1");
        QVERIFY2(at > 0, events.join('\n').constData());
        QCOMPARE(events.mid(at - 1, 4), (QList<QByteArray>{"sent T0100 (B0 Blind up)",
                                                           "interlock B0 (Blind up) off for B1",
                                                           "sent T0000", "sent T0200"}));
    }
};

QTEST_GUILESS_MAIN(InterlocksTest)
#include "tst_interlocks.moc"
