// The console controller on its own: no window, the fake device, a recording
// message sink and fields held by the test.
#include "controller/console.h"
#include "controller/sessionlog.h"
#include "core/lineconfig.h"
#include "serial/sendloadframe.h"
#include "serial/serialcontrol.h"
#include "settings/settingsfile.h"
#include "support/consolerig.h"
#include "support/delaytexts.h"
#include "support/fakeserialdevice.h"
#include "support/files.h"
#include "support/memorystorage.h"
#include "support/patience.h"
#include "support/recordingsink.h"
#include "support/sessionlogevents.h"
#include "support/settingsfixture.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace quindrel;
using namespace quindrel::test;
using Rig = ConsoleRig;

Q_DECLARE_METATYPE(std::optional<int>)

namespace {

const QString UsartText =
    QStringLiteral("The system can't support one or more USART setting, comunication aborted");

// A session log on `path` that records what `console` does; null, with the
// reason said, when the file cannot be opened.
std::unique_ptr<SessionLog> logOf(const Console& console, const QString& path) {
    QString error;
    std::unique_ptr<SessionLog> log = SessionLog::open(path, &error);
    if (!log) qWarning("session log %s: %s", qPrintable(path), qPrintable(error));
    if (log) log->attach(console);
    return log;
}

QList<int> allPaintedOff() {
    QList<int> out;
    for (int k = 0; k < LoadCount; ++k) out << -1 - k;
    return out;
}

}  // namespace

class ConsoleTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each way Connect can end: only a real open writes the status and a frame.
    void connectOutcomes_data() {
        QTest::addColumn<bool>("alreadyOpen");
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const int opened = int(OpenOutcome::Opened);
        QTest::newRow("opens") << false << "9600,N,8,1" << opened << 0 << "";
        QTest::newRow("8005 already open")
            << true << "9600,N,8,1" << opened << codeOf(CommError::AlreadyOpen)
            << "The selected port is already open";
        QTest::newRow("8015 settings text")
            << false << "96x0,N,8,1" << opened << codeOf(CommError::SettingsRefused) << UsartText;
        QTest::newRow("8015 device refuses the line")
            << false << "9600,N,8,1" << int(OpenOutcome::SettingsRefused)
            << codeOf(CommError::SettingsRefused) << UsartText;
        QTest::newRow("8002 no device") << false << "9600,N,8,1" << int(OpenOutcome::NoDevice)
                                        << codeOf(CommError::NoDevice) << "";
        QTest::newRow("8010 busy") << false << "9600,N,8,1" << int(OpenOutcome::Busy)
                                   << codeOf(CommError::DeviceUnavailable) << "";
        QTest::newRow("8020 other") << false << "9600,N,8,1" << int(OpenOutcome::Failed)
                                    << codeOf(CommError::DeviceError) << "";
    }
    void connectOutcomes() {
        QFETCH(bool, alreadyOpen);
        QFETCH(QString, settings);
        QFETCH(int, outcome);
        QFETCH(int, code);
        QFETCH(QString, message);
        Rig rig;
        rig.console.switchLoad(0, true);
        rig.console.switchLoad(8, true);
        if (alreadyOpen) rig.open();
        rig.fields.baud = settings.section(',', 0, 0);
        rig.show();
        rig.console.applyLineSettings();
        rig.line->nextOpen = OpenOutcome(outcome);

        rig.console.connectPort();
        if (code == 0) {
            QCOMPARE(rig.statuses, QStringList{QStringLiteral(" Comm1 : Connected")});
            QCOMPARE(rig.line->written, QByteArray("T0101"));
            QVERIFY(rig.console.portOpen());
        } else {
            QVERIFY(rig.statuses.isEmpty());
            QCOMPARE(rig.line->written, QByteArray());
            QCOMPARE(rig.console.portOpen(), alreadyOpen);
        }
        QCOMPARE(rig.sink.texts(), message.isEmpty() ? QStringList() : QStringList{message});
        if (!message.isEmpty()) QCOMPARE(rig.sink.shown.first().first, QStringLiteral("Problemi"));
        // The same command for a script: the code, and never a message.
        rig.sink.shown.clear();
        if (code != 0) QCOMPARE(codeOf(rig.console.tryConnect()), code);
        QVERIFY(rig.sink.shown.isEmpty());
    }

    // A Connect that fails without a message box says why, once, with the
    // port in force and its device; the session log records the same line.
    void failedConnectIsSaid_data() {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("said");
        // The serial layer's words for each cause.
        QTest::newRow("missing") << int(OpenOutcome::NoDevice) << "Comm2 (fake2): missing";
        QTest::newRow("busy") << int(OpenOutcome::Busy)
                              << "Comm2 (fake2): in use by another program";
        QTest::newRow("failing") << int(OpenOutcome::Failed) << "Comm2 (fake2): the device failed";
        QTest::newRow("line refused, a box") << int(OpenOutcome::SettingsRefused) << "";
    }
    void failedConnectIsSaid() {
        QFETCH(int, outcome);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        {
            Rig rig;
            const auto log = logOf(rig.console, path);
            QVERIFY(log);
            rig.fields.port = QStringLiteral("Comm2");
            rig.typed(Field::Port);
            rig.fields.port = QStringLiteral("Comm9");  // names no port: Comm2 stays
            rig.typed(Field::Port);
            QSignalSpy failed(&rig.console, &Console::connectFailed);
            rig.line->nextOpen = OpenOutcome(outcome);
            (void)rig.console.tryConnect();
            QCOMPARE(failed.size(), said.isEmpty() ? 0 : 1);
            if (!said.isEmpty()) {
                const QList<QVariant> args = failed.at(0);
                QCOMPARE(connectFailureText(args.at(0).toString(), args.at(1).toString(),
                                            args.at(2).toString()),
                         said);
            }
            rig.line->nextOpen = OpenOutcome::Opened;
            QVERIFY(rig.console.tryConnect() == CommError::None);
            (void)rig.console.tryConnect();  // already open: the box's, not said
            QCOMPARE(failed.size(), said.isEmpty() ? 0 : 1);
        }
        const QByteArray logged = readBytes(path);
        QCOMPARE(logged.contains(" connect failed " + said.toUtf8() + "\n"), !said.isEmpty());
        QCOMPARE(logged.count("connect failed"), said.isEmpty() ? 0 : 1);
    }

    // Loads off and painted first, then the all-off frame, then the close.
    void disconnect_data() {
        QTest::addColumn<bool>("open");
        QTest::newRow("open") << true;
        QTest::newRow("closed") << false;
    }
    void disconnect() {
        QFETCH(bool, open);
        Rig rig;
        rig.console.switchLoad(3, true);
        rig.console.switchLoad(12, true);
        if (open) rig.open();
        rig.painted.clear();
        rig.console.disconnectPort();
        QVERIFY(rig.console.loadTable().allOff());
        QCOMPARE(rig.painted, allPaintedOff());
        QVERIFY(!rig.console.portOpen());
        if (open) {
            QCOMPARE(rig.line->calls, (QStringList{"write T0000", "drain", "close"}));
            QCOMPARE(rig.statuses, QStringList{QStringLiteral(" Comm1 : Disconnected")});
            QVERIFY(rig.sink.shown.isEmpty());
        } else {
            QCOMPARE(rig.line->calls, QStringList());
            QVERIFY(rig.statuses.isEmpty());
            QCOMPARE(rig.sink.texts(), QStringList{"The selected port is already closed"});
            QCOMPARE(codeOf(rig.console.tryDisconnect()), codeOf(CommError::NotOpen));
        }
    }

    // The close: every load off without a repaint, the all-off frame, the
    // settings written while the port is still open, then the close.
    void closeSequence_data() {
        QTest::addColumn<bool>("open");
        QTest::newRow("open") << true;
        QTest::newRow("closed") << false;
    }
    void closeSequence() {
        QFETCH(bool, open);
        Rig rig;
        rig.fields = {QStringLiteral("Comm3"), QStringLiteral("57600"), QStringLiteral("None"),
                      QStringLiteral("8"), QStringLiteral("2")};
        rig.typed(Field::Port);
        rig.console.switchLoad(0, true);
        if (open) rig.open();
        rig.console.fieldChanged(Field::Delay, QStringLiteral("300"));
        rig.painted.clear();
        bool openAtSave = false;
        rig.storage.onWrite = [&] {
            openAtSave = rig.console.portOpen();
            rig.line->calls << QStringLiteral("save");
        };
        rig.console.shutDown();
        QVERIFY(rig.console.loadTable().allOff());
        QVERIFY(rig.painted.isEmpty());
        QCOMPARE(openAtSave, open);
        const QStringList calls =
            open ? QStringList{"write T0000", "save", "drain", "close"} : QStringList{"save"};
        QCOMPARE(rig.line->calls, calls);
        QCOMPARE(*rig.storage.content, settingsFixture(3, {"57600", "None", "8", "2"}, 300));
        QVERIFY(rig.sink.shown.isEmpty());
    }

    // The board's last frame had loads on and the port was closed by a field
    // change: the close opens again the device that frame went to, by its
    // identity and with the line it went at, whatever the port number names
    // by then; a device that is no longer there, or no longer that device,
    // or another program's, gets nothing, and the console says which board
    // may still have loads on.
    void closeReopensTheDeviceThatHadTheLoads_data() {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("undelivered");  // why, or empty when it got T0000
        QTest::newRow("device there") << ""
                                      << "";
        QTest::newRow("link re-pointed") << "re-pointed"
                                         << "";
        QTest::newRow("link gone, the default named") << "default"
                                                      << "";
        QTest::newRow("device gone") << "gone"
                                     << "missing";
        QTest::newRow("another device at its path") << "replaced"
                                                    << "another device is at fake1 now";
        QTest::newRow("held by another program") << "held"
                                                 << "in use by PID 4242";
    }
    void closeReopensTheDeviceThatHadTheLoads() {
        QFETCH(QString, then);
        QFETCH(QString, undelivered);
        Rig rig;
        rig.fields.baud = QStringLiteral("4800");
        rig.typed(Field::Baud);
        rig.open();
        rig.console.switchLoad(3, true);
        rig.fields.baud = QStringLiteral("19200");
        rig.typed(Field::Baud);
        QVERIFY(!rig.console.portOpen());
        QCOMPARE(rig.line->keptForCrash.value(QStringLiteral("fake1")), true);
        if (then == QLatin1String("re-pointed")) rig.names[1] = QStringLiteral("fake7");
        if (then == QLatin1String("default")) rig.names[1] = QStringLiteral("/dev/ttyS0");
        if (then == QLatin1String("gone")) rig.line->gone << QStringLiteral("fake1");
        if (then == QLatin1String("replaced"))
            rig.line->nodes[QStringLiteral("fake1")] = {1, 99, 7};
        if (then == QLatin1String("held")) {
            rig.line->nextOpen = OpenOutcome::Busy;
            rig.line->nextCause = QStringLiteral("in use by PID 4242");
        }
        QSignalSpy reopened(&rig.console, &Console::reopenedForAllOff);
        QSignalSpy notDelivered(&rig.console, &Console::allOffUndelivered);
        rig.line->calls.clear();
        rig.line->openedPaths.clear();
        rig.console.shutDown();

        QCOMPARE(rig.line->wires.value(QStringLiteral("fake7")), QByteArray());
        QVERIFY(!rig.line->openedPaths.contains(QStringLiteral("/dev/ttyS0")));
        if (undelivered.isEmpty()) {
            QCOMPARE(rig.line->openedPaths, QList<QString>{QStringLiteral("fake1")});
            QCOMPARE(rig.line->wires.value(QStringLiteral("fake1")), QByteArray("T0000T0800T0000"));
            QCOMPARE(rig.line->calls, (QStringList{"write T0000", "drain", "close"}));
            QCOMPARE(rig.line->appliedLines.last().baudRate, 4800);
            QCOMPARE(reopened.size(), 1);
            QCOMPARE(reopened.first(), (QVariantList{"fake1", "Comm1"}));
            QVERIFY(notDelivered.isEmpty());
            QCOMPARE(rig.line->keptForCrash.value(QStringLiteral("fake1")), false);
        } else {
            QVERIFY(rig.line->calls.isEmpty());
            QCOMPARE(rig.line->wires.value(QStringLiteral("fake1")), QByteArray("T0000T0800"));
            QCOMPARE(notDelivered.size(), 1);
            QCOMPARE(notDelivered.first().at(0).toString(), QStringLiteral("fake1"));
            QCOMPARE(notDelivered.first().at(2).toString(), QStringLiteral("Comm1"));
            QCOMPARE(notDelivered.first().at(3).toString(), undelivered);
        }
        QVERIFY(!rig.console.portOpen());
    }

    // A board left with loads on stays so when another port is connected
    // and closed: each device gets the all-off frame at the close, and the
    // second only the frames it was asked for.
    void everyBoardLeftOnGetsTheAllOffFrame() {
        Rig rig;
        rig.open();
        rig.console.switchLoad(3, true);
        rig.fields.port = QStringLiteral("Comm2");
        rig.typed(Field::Port);
        rig.open();  // Comm2, with the panel's loads
        QSignalSpy reopened(&rig.console, &Console::reopenedForAllOff);
        rig.console.shutDown();
        QCOMPARE(rig.line->wires.value(QStringLiteral("fake2")), QByteArray("T0800T0000"));
        QCOMPARE(rig.line->wires.value(QStringLiteral("fake1")), QByteArray("T0000T0800T0000"));
        QCOMPARE(reopened.size(), 1);
        QCOMPARE(reopened.first(), (QVariantList{"fake1", "Comm1"}));
    }

    // A board that was last sent T0000 (or never anything) is left alone.
    void closeAfterDisconnectOpensNothing() {
        Rig rig;
        rig.open();
        rig.console.switchLoad(3, true);
        rig.console.disconnectPort();
        rig.line->openedPaths.clear();
        rig.console.shutDown();
        QVERIFY(rig.line->openedPaths.isEmpty());
    }

    // Once closed, nothing opens the port or switches a load, whoever asks.
    void nothingAfterTheClose() {
        Rig rig;
        rig.console.shutDown();
        rig.line->calls.clear();
        QCOMPARE(rig.console.tryConnect(), CommError::Ended);
        rig.console.connectPort();
        rig.console.switchLoad(1, true);
        rig.console.setLoads(0xFFFF);
        QVERIFY(rig.console.loadTable().allOff());
        QVERIFY(rig.line->calls.isEmpty());
        QVERIFY(!rig.console.portOpen());
        QVERIFY(rig.sink.shown.isEmpty());
    }

    // A pulse is on at once and off by the console's own timer; a second
    // pulse starts the time again, the load going off sooner ends it, and
    // the close ends every one.
    void pulses() {
        Rig rig;
        rig.open();
        QVERIFY(rig.console.tryPulse(3, 10) == CommError::None);
        QCOMPARE(rig.line->written, QByteArray("T0800"));
        QTRY_COMPARE(rig.line->written, QByteArray("T0800T0000"));
        QVERIFY(rig.console.loadTable().allOff());
        QCOMPARE(rig.painted.last(), -1 - 3);

        // Load 3 pulses again for a minute, load 4 for a moment: when 4 is
        // off, 3's first, shorter time has passed too, and 3 is still on.
        rig.line->written.clear();
        QVERIFY(rig.console.tryPulse(3, 10) == CommError::None);
        QVERIFY(rig.console.tryPulse(3, 60000) == CommError::None);
        QVERIFY(rig.console.tryPulse(4, 30) == CommError::None);
        QTRY_COMPARE(rig.line->written, QByteArray("T0800T0800T1800T0800"));

        // Switched off and on again by hand: that pulse is over.
        QVERIFY(rig.console.tryPulse(3, 10) == CommError::None);
        rig.line->written.clear();
        rig.console.switchLoad(3, false);
        rig.console.switchLoad(3, true);
        QVERIFY(rig.console.tryPulse(5, 30) == CommError::None);
        QTRY_COMPARE(rig.line->written, QByteArray("T0000T0800T2800T0800"));

        QVERIFY(rig.console.tryPulse(6, 60000) == CommError::None);
        rig.console.shutDown();
        QVERIFY(rig.line->written.endsWith("T0000"));
        QVERIFY(rig.console.loadTable().allOff());
    }

    // A client that cannot see the panel switches a load on only while a
    // frame can tell the board; after the close, nothing.
    void trySwitchLoad() {
        Rig rig;
        QCOMPARE(rig.console.trySwitchLoad(5, true), CommError::PortClosed);
        QVERIFY(rig.console.loadTable().allOff());
        QVERIFY(rig.painted.isEmpty());
        rig.open();
        QCOMPARE(rig.console.trySwitchLoad(5, true), CommError::None);
        QCOMPARE(rig.line->written, QByteArray("T2000"));
        QCOMPARE(rig.painted, QList<int>{5});
        rig.console.shutDown();
        QCOMPARE(rig.console.trySwitchLoad(5, true), CommError::Ended);
        QVERIFY(rig.console.loadTable().allOff());
    }

    // A script may connect before the window was ever active: its frames
    // are whole all the same.
    void framesAreWholeBeforeTheFirstActivation() {
        Rig rig(false);
        rig.console.switchLoad(15, true);
        QVERIFY(rig.console.tryConnect() == CommError::None);
        QCOMPARE(rig.line->written, QByteArray("T0080"));
    }

    // However the close comes, it runs once: a second request finds it done.
    void closeSequenceRunsOnce() {
        Rig rig;
        rig.open();
        rig.console.switchLoad(2, true);
        rig.console.shutDown();
        const QStringList calls = rig.line->calls;
        rig.console.shutDown();
        QCOMPARE(rig.line->calls, calls);
        QCOMPARE(rig.storage.writes, 1);
        QVERIFY(rig.console.hasShutDown());
    }

    // The close needs no widget (the display may have gone): what the
    // fields last said is saved, and the port is drained and closed.
    void closeSavesTheFieldsAsLastTold() {
        Rig rig;
        rig.fields.baud = QStringLiteral("2400");
        rig.typed(Field::Baud);
        rig.console.fieldChanged(Field::Delay, QStringLiteral("77"));
        rig.open();
        rig.console.switchLoad(9, true);
        rig.line->calls.clear();
        rig.console.shutDown();
        QCOMPARE(rig.line->calls, (QStringList{"write T0000", "drain", "close"}));
        QCOMPARE(*rig.storage.content, settingsFixture(1, {"2400", "N", "8", "1"}, 77));
    }

    // A drain that fails ends the close all the same: what did not leave is
    // discarded so that the close does not wait for it, the port closes, and
    // the all-off frame is not taken for sent.
    void drainThatFailsStillCloses() {
        Rig rig;
        rig.open();
        rig.console.switchLoad(6, true);
        rig.line->calls.clear();
        rig.line->pendingOutput = 5;
        rig.line->drainFails = true;
        QSignalSpy sent(&rig.console, &Console::frameSent);
        QSignalSpy undelivered(&rig.console, &Console::allOffUndelivered);
        rig.console.disconnectPort();
        QCOMPARE(rig.line->calls, (QStringList{"write T0000", "drain", "discard", "close"}));
        QVERIFY(!rig.console.portOpen());
        QVERIFY(sent.isEmpty());
        QCOMPARE(undelivered.size(), 1);
        QCOMPARE(undelivered.first().at(2).toString(), QStringLiteral("Comm1"));
        QCOMPARE(undelivered.first().at(3).toString(),
                 QStringLiteral("it did not leave the line within 2 s"));
        QCOMPARE(rig.statuses, QStringList{QStringLiteral(" Comm1 : Disconnected")});
    }

    // Disconnect's close runs on from the event loop until the line has
    // taken its frame: meanwhile the console answers, and takes nothing for
    // the line; the end is told when it comes.
    void disconnectRunsOnTheEventLoop() {
        Rig rig;
        rig.open();
        rig.console.switchLoad(4, true);
        rig.line->written.clear();
        rig.line->drainHolds = true;
        QSignalSpy disconnected(&rig.console, &Console::disconnected);
        QSignalSpy sent(&rig.console, &Console::frameSent);
        QCOMPARE(codeOf(rig.console.tryDisconnect()), codeOf(CommError::None));
        QVERIFY(rig.console.isClosingPort());
        QVERIFY(rig.console.portOpen());
        QCOMPARE(codeOf(rig.console.trySwitchLoad(1, true)), codeOf(CommError::PortClosed));
        QCOMPARE(codeOf(rig.console.tryDisconnect()), codeOf(CommError::NotOpen));
        QCOMPARE(rig.line->written, QByteArray("T0000"));
        QVERIFY(disconnected.isEmpty() && sent.isEmpty() && rig.statuses.isEmpty());

        rig.line->drainHolds = false;
        QTRY_COMPARE(disconnected.size(), 1);
        QVERIFY(!rig.console.portOpen());
        QCOMPARE(sent.size(), 1);
        QCOMPARE(rig.statuses, QStringList{QStringLiteral(" Comm1 : Disconnected")});
        QCOMPARE(rig.line->written, QByteArray("T0000"));
    }

    // Two seconds and the last word's line time, whatever was queued.
    void closeBounds_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<int>("ms");
        // 10 bits a character: 1.04 ms at 9600, 8.3 ms at 1200.
        QTest::newRow("a frame at 9600") << "9600,N,8,1" << 2006;
        QTest::newRow("a frame at 1200") << "1200,N,8,1" << 2042;
        // 12 bits with parity and two stop bits.
        QTest::newRow("parity, two stop bits") << "1200,E,8,2" << 2050;
    }
    void closeBounds() {
        QFETCH(QString, settings);
        QFETCH(int, ms);
        const auto line = parseSettingsText(settings);
        QVERIFY(line);
        QCOMPARE(closeBoundMs(*line, LoadFrameBytes), ms);
    }

    // Any line field's change closes the port without a frame, shows it
    // disconnected and gives the port the new settings text.
    void lineFieldReaction_data() {
        QTest::addColumn<QStringList>("texts");  // baud, parity, data bits, stop bits
        QTest::addColumn<QString>("settings");
        QTest::newRow("initial texts") << QStringList{"1200", "None", "8", "1"} << "1200,N,8,1";
        QTest::newRow("letter case kept") << QStringList{"9600", "e", "7", "2"} << "9600,e,7,2";
        QTest::newRow("empty parity") << QStringList{"9600", "", "8", "1"} << "9600,,8,1";
        QTest::newRow("all empty") << QStringList{"", "", "", ""} << ",,,";
        QTest::newRow("commas inside") << QStringList{"96,00", "N", "8", "1,5"} << "96,00,N,8,1,5";
        QTest::newRow("spaces kept") << QStringList{" 9600", " N", "8 ", "1"} << " 9600, ,8 ,1";
    }
    void lineFieldReaction() {
        QFETCH(QStringList, texts);
        QFETCH(QString, settings);
        for (bool open : {true, false}) {
            Rig rig;
            rig.console.switchLoad(4, true);
            if (open) rig.open();
            rig.fields = {QStringLiteral("Comm2"), texts[0], texts[1], texts[2], texts[3]};
            rig.typed(Field::StopBits);
            QVERIFY(!rig.console.portOpen());
            QCOMPARE(rig.line->written, QByteArray());
            QCOMPARE(rig.console.loadTable().entry(4), qint16(1));
            QCOMPARE(rig.statuses, QStringList{QStringLiteral(" Comm2 : Disconnected")});
            QCOMPARE(rig.console.portSettings(), settings);
            QCOMPARE(rig.summaries.last(), " Setting Comm2  : " + settings);
            QVERIFY(rig.sink.shown.isEmpty());
        }
    }

    // The port field sets the number for exact names only; the port keeps
    // its settings, and the next Connect opens the number in force.
    void portFieldReaction_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("number");
        QTest::newRow("Comm3") << "Comm3" << 3;
        QTest::newRow("Comm4") << "Comm4" << 4;
        QTest::newRow("comm3") << "comm3" << 2;
        QTest::newRow("Comm5") << "Comm5" << 2;
        QTest::newRow("Comm3 and a space") << "Comm3 " << 2;
        QTest::newRow("empty") << "" << 2;
    }
    void portFieldReaction() {
        QFETCH(QString, text);
        QFETCH(int, number);
        Rig rig;
        rig.fields.port = QStringLiteral("Comm2");
        rig.typed(Field::Port);
        rig.fields.baud = QStringLiteral("4800");
        rig.show();
        rig.open();
        // A mark the reaction must leave alone.
        QVERIFY(rig.port.setSettings(QStringLiteral("19200,N,8,1")) == CommError::None);

        rig.fields.port = text;
        rig.typed(Field::Port);
        QVERIFY(!rig.console.portOpen());
        QCOMPARE(rig.console.commPort(), number);
        QCOMPARE(rig.console.portSettings(), QStringLiteral("19200,N,8,1"));
        QCOMPARE(rig.statuses.last(), " " + text + " : Disconnected");
        QCOMPARE(rig.summaries.last(), " Setting " + text + "  : 4800,N,8,1");

        rig.console.connectPort();
        QCOMPARE(rig.line->openedPaths.last(), QStringLiteral("fake%1").arg(number));
        QCOMPARE(rig.line->appliedLines.last().baudRate, 19200);
        QCOMPARE(rig.statuses.last(), " " + text + " : Connected");
    }

    // What start-up gives the port and the fields from a loaded file.
    void applyLoadedSettings_data() {
        QTest::addColumn<std::optional<int>>("port");
        QTest::addColumn<qint32>("delay");
        QTest::addColumn<int>("commPort");
        QTest::addColumn<QStringList>("portText");  // what the port field is given
        QTest::addColumn<QString>("delayText");
        QTest::newRow("port 2") << std::optional<int>(2) << 25 << 2 << QStringList{"Comm2"} << "25";
        QTest::newRow("port 4") << std::optional<int>(4) << 1 << 4 << QStringList{"Comm4"} << "1";
        QTest::newRow("port 7 keeps the field")
            << std::optional<int>(7) << 1 << 7 << QStringList{} << "1";
        QTest::newRow("no port keeps 1")
            << std::optional<int>() << 1 << 1 << QStringList{"Comm1"} << "1";
        QTest::newRow("port 0 refused")
            << std::optional<int>(0) << 1 << 1 << QStringList{"Comm1"} << "1";
        QTest::newRow("delay 0 becomes 1")
            << std::optional<int>(1) << 0 << 1 << QStringList{"Comm1"} << "1";
        QTest::newRow("negative delay kept")
            << std::optional<int>(1) << -40 << 1 << QStringList{"Comm1"} << "-40";
    }
    void applyLoadedSettings() {
        QFETCH(std::optional<int>, port);
        QFETCH(qint32, delay);
        QFETCH(int, commPort);
        QFETCH(QStringList, portText);
        QFETCH(QString, delayText);
        Rig rig;
        LoadedSettings stored;
        stored.port = port;
        stored.lineTexts = {QStringLiteral("19200"), QStringLiteral("Even"), QStringLiteral("7"),
                            QString()};
        stored.delayTime = delay;
        rig.console.applyLoadedSettings(stored);
        QCOMPARE(rig.console.commPort(), commPort);
        QList<QPair<int, QString>> expected;
        for (const QString& t : portText) expected << qMakePair(int(Field::Port), t);
        expected << qMakePair(int(Field::Baud), QStringLiteral("19200"))
                 << qMakePair(int(Field::Parity), QStringLiteral("Even"))
                 << qMakePair(int(Field::DataBits), QStringLiteral("7"))
                 << qMakePair(int(Field::StopBits), QString())
                 << qMakePair(int(Field::Delay), delayText);
        QCOMPARE(rig.set, expected);
        QCOMPARE(rig.console.delayTime(), delayText.toInt());
        QVERIFY(!rig.console.portOpen());
    }

    // The delay is refreshed from its field's text at save; a text that does
    // not convert keeps the last value.
    void delayAtSave_data() { addDelayTextRows(); }
    void delayAtSave() {
        QFETCH(QString, text);
        QFETCH(qint32, delay);
        Rig rig;
        rig.console.fieldChanged(Field::Delay, QStringLiteral("7"));
        rig.console.fieldChanged(Field::Delay, text);
        QCOMPARE(rig.console.settingsToSave().delayTime, delay);
    }

    // Each command shows only the codes it lists; the two 8015 texts differ.
    void messages_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        const int c = int(Command::Connect), d = int(Command::Disconnect),
                  s = int(Command::SendCommand);
        QTest::newRow("Connect 8005") << c << codeOf(CommError::AlreadyOpen) << "Problemi"
                                      << "The selected port is already open";
        QTest::newRow("Connect 8015")
            << c << codeOf(CommError::SettingsRefused) << "Problemi" << UsartText;
        QTest::newRow("Connect 8012") << c << codeOf(CommError::NotOpen) << ""
                                      << "";
        QTest::newRow("Connect 8010") << c << codeOf(CommError::DeviceUnavailable) << ""
                                      << "";
        QTest::newRow("Disconnect 8012") << d << codeOf(CommError::NotOpen) << "Problemi"
                                         << "The selected port is already closed";
        QTest::newRow("Disconnect 8005") << d << codeOf(CommError::AlreadyOpen) << ""
                                         << "";
        QTest::newRow("command not connected") << s << int(CommError::PortClosed) << "Tarvelo"
                                               << "You have to open a Connection!";
        QTest::newRow("command 8005") << s << codeOf(CommError::AlreadyOpen) << "Problemi"
                                      << "The selected port is already open";
        QTest::newRow("command 8015")
            << s << codeOf(CommError::SettingsRefused) << "Problemi"
            << "The system can't support one or more setting, comunication aborted";
        QTest::newRow("command 8020") << s << codeOf(CommError::DeviceError) << ""
                                      << "";
        QTest::newRow("none") << c << 0 << ""
                              << "";
    }
    void messages() {
        QFETCH(int, command);
        QFETCH(int, code);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const auto message = messageFor(Command(command), CommError(code));
        QCOMPARE(message.has_value(), !text.isEmpty());
        if (message) QCOMPARE(*message, (Message{title, text}));
    }

    // The command box: nothing goes out while closed; open, the text exactly.
    void sendCommand() {
        Rig rig;
        rig.console.sendCommand(QStringLiteral("AB"));
        QCOMPARE(rig.sink.texts(), QStringList{"You have to open a Connection!"});
        QCOMPARE(rig.line->writeCalls, 0);
        rig.open();
        rig.sink.shown.clear();
        QVERIFY(rig.console.trySendCommand(QStringLiteral(" AB\r")) == CommError::None);
        QVERIFY(rig.console.trySendCommand(QString()) == CommError::None);
        QCOMPARE(rig.line->written, QByteArray(" AB\r"));
        QCOMPARE(rig.line->calls, (QStringList{"write  AB\r", "write "}));
        rig.line->failWrites = true;
        QCOMPARE(codeOf(rig.console.trySendCommand(QStringLiteral("X"))),
                 codeOf(CommError::DeviceError));
        QVERIFY(rig.sink.shown.isEmpty());
    }

    // What scripts and the session log are told: a frame only when the port
    // took it, the table only when it changed, the connection each way it
    // changes, and every byte taken, 0 to 9 included.
    void observations() {
        Rig rig;
        QSignalSpy frames(&rig.console, &Console::frameSent);
        QSignalSpy loads(&rig.console, &Console::loadsChanged);
        QSignalSpy connection(&rig.console, &Console::connectionChanged);
        QSignalSpy lost(&rig.console, &Console::portLost);
        QSignalSpy taken(&rig.console, &Console::bytesTaken);
        QSignalSpy received(&rig.console, &Console::received);

        rig.console.setLoads(0x2001);  // closed: the panel and table change, nothing goes out
        QCOMPARE(rig.painted.size(), LoadCount);
        QCOMPARE(rig.painted.at(0), 0);
        QCOMPARE(rig.painted.at(13), 13);
        QCOMPARE(rig.painted.at(1), -2);
        QCOMPARE(frames.size(), 0);
        QCOMPARE(loads.size(), 1);
        rig.open();
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames.at(0).at(0).toByteArray(), QByteArray("T0120"));
        QCOMPARE(connection.size(), 1);
        QCOMPARE(connection.at(0).at(0).toBool(), true);

        rig.console.setLoads(0x2001);  // the same table: one frame, no change reported
        QCOMPARE(rig.line->written, QByteArray("T0120"));
        QCOMPARE(loads.size(), 1);
        rig.console.switchLoad(1, true);
        QCOMPARE(loads.size(), 2);
        QCOMPARE(loads.at(1).at(0).value<quint16>(), quint16(0x2003));

        rig.line->received = QByteArray(
            "a\0\x09"
            "b\r",
            5);
        rig.console.poll();
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.at(0).at(0).toByteArray(), QByteArray("a\0\x09"
                                                             "b\r",
                                                             5));
        QCOMPARE(received.at(0).at(0).toByteArray(), QByteArray("ab\r"));

        // The device goes away under the console: the next tick notices.
        rig.line->open = false;
        rig.console.poll();
        QCOMPARE(lost.size(), 1);
        QCOMPARE(connection.size(), 2);
        QCOMPARE(connection.at(1).at(0).toBool(), false);

        // A field change closes an open port: reported, but not as lost.
        rig.open();
        rig.fields.baud = QStringLiteral("4800");
        rig.typed(Field::Baud);
        QCOMPARE(connection.size(), 4);
        QCOMPARE(lost.size(), 1);
    }

    // The port closed under the console: the status box says so at the next
    // tick, with the port field's text; the table and the indicators stay,
    // and the next Connect sends them.
    void lostPortWritesTheDisconnectedText() {
        Rig rig;
        rig.open();
        rig.console.switchLoad(4, true);
        rig.fields.port = QStringLiteral("Comm9");
        rig.show();
        rig.painted.clear();
        rig.line->open = false;
        rig.console.poll();
        QCOMPARE(rig.statuses, QStringList{QStringLiteral(" Comm9 : Disconnected")});
        rig.console.poll();
        QCOMPARE(rig.statuses.size(), 1);
        QVERIFY(rig.painted.isEmpty());
        QCOMPARE(rig.console.loadTable().mask(), quint16(0x0010));
        rig.line->written.clear();
        QCOMPARE(rig.console.tryConnect(), CommError::None);
        QCOMPARE(rig.statuses.last(), QStringLiteral(" Comm9 : Connected"));
        QCOMPARE(rig.line->written, QByteArray("T1000"));
    }

    // With reconnecting on, a lost port is tried again, without a word,
    // until its device is back; then it connects as Connect does.
    void reconnectsWhenTheDeviceIsBack() {
        Rig rig;
        rig.console.setReconnect(true);
        rig.open();
        rig.console.switchLoad(2, true);
        QSignalSpy back(&rig.console, &Console::portBack);
        QSignalSpy failed(&rig.console, &Console::connectFailed);
        rig.line->open = false;
        rig.line->nextOpen = OpenOutcome::NoDevice;
        rig.line->written.clear();
        rig.line->openedPaths.clear();
        rig.console.poll();
        QTRY_VERIFY(rig.line->openedPaths.size() >= 2);
        QCOMPARE(failed.size(), 0);
        QVERIFY(!rig.console.portOpen());

        rig.line->nextOpen = OpenOutcome::Opened;
        QTRY_VERIFY(rig.console.portOpen());
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.at(0).at(0).toString(), QStringLiteral("fake1"));
        QCOMPARE(rig.statuses, (QStringList{QStringLiteral(" Comm1 : Disconnected"),
                                            QStringLiteral(" Comm1 : Connected")}));
        QCOMPARE(rig.line->written, QByteArray("T0400"));
        QVERIFY(!rig.console.waitingForPort());
    }

    // A lost port comes back only as the device it was, however the port
    // number names another by then; the board gets the panel's loads again
    // when nobody else had the device and it was soon back, and every load
    // off otherwise, the panel showing so.
    void reconnectsOnlyToTheSameDevice_data() {
        QTest::addColumn<QString>("meanwhile");
        QTest::addColumn<QByteArray>("frame");  // empty: it does not reconnect
        QTest::addColumn<QString>("reason");
        QTest::newRow("back soon") << "" << QByteArray("T0400") << "";
        QTest::newRow("held by another program meanwhile")
            << "held" << QByteArray("T0000") << "another program held it meanwhile";
        QTest::newRow("away long") << "long" << QByteArray("T0000") << "it was away more than 0 s";
        QTest::newRow("link re-pointed") << "re-pointed" << QByteArray() << "";
        QTest::newRow("link gone, the default named") << "default" << QByteArray() << "";
        QTest::newRow("another device at its path") << "replaced" << QByteArray() << "";
    }
    void reconnectsOnlyToTheSameDevice() {
        QFETCH(QString, meanwhile);
        QFETCH(QByteArray, frame);
        QFETCH(QString, reason);
        Rig rig;
        rig.console.setReconnect(true, meanwhile == QLatin1String("long") ? 0 : 60000);
        rig.open();
        rig.console.switchLoad(2, true);
        QSignalSpy allOff(&rig.console, &Console::reconnectedAllOff);
        rig.line->open = false;
        rig.console.poll();
        rig.line->written.clear();
        rig.line->openedPaths.clear();
        rig.painted.clear();
        if (meanwhile == QLatin1String("held")) {
            rig.line->nextOpen = OpenOutcome::Busy;
            QTRY_VERIFY(!rig.line->openedPaths.isEmpty());
            rig.line->nextOpen = OpenOutcome::Opened;
        }
        const QString elsewhere = meanwhile == QLatin1String("default") ? "/dev/ttyS0" : "fake7";
        if (meanwhile == QLatin1String("re-pointed") || meanwhile == QLatin1String("default")) {
            rig.names[1] = elsewhere;
            rig.line->gone << QStringLiteral("fake1");
        }
        if (meanwhile == QLatin1String("replaced"))
            rig.line->nodes[QStringLiteral("fake1")] = {1, 99, 7};

        if (frame.isEmpty()) {
            // Several tries, none of them elsewhere.
            const int looks = rig.line->looks;
            QTRY_VERIFY(rig.line->looks >= looks + 3);
            QVERIFY(rig.console.waitingForPort());
            QVERIFY(!rig.console.portOpen());
            QVERIFY(!rig.line->openedPaths.contains(elsewhere));
            QVERIFY(rig.line->written.isEmpty());
            return;
        }
        QTRY_VERIFY(rig.console.portOpen());
        QCOMPARE(rig.line->openedPaths.last(), QStringLiteral("fake1"));
        QCOMPARE(rig.line->written, frame);
        QCOMPARE(rig.console.loadTable().mask(), quint16(frame == "T0000" ? 0 : 0x0004));
        QCOMPARE(rig.painted, frame == "T0000" ? allPaintedOff() : QList<int>());
        QCOMPARE(allOff.size(), reason.isEmpty() ? 0 : 1);
        if (!reason.isEmpty()) QCOMPARE(allOff.first(), (QVariantList{"Comm1", "fake1", reason}));
    }

    // The wait for a lost port is opt-in, and ends with anything the
    // operator does to the connection.
    void reconnectWaitEnds_data() {
        QTest::addColumn<bool>("reconnect");
        QTest::addColumn<QString>("then");
        QTest::newRow("off by default") << false << "";
        QTest::newRow("disconnect") << true << "disconnect";
        QTest::newRow("line field") << true << "field";
        QTest::newRow("close") << true << "close";
    }
    void reconnectWaitEnds() {
        QFETCH(bool, reconnect);
        QFETCH(QString, then);
        Rig rig;
        rig.console.setReconnect(reconnect);
        rig.open();
        rig.line->open = false;
        rig.console.poll();
        QCOMPARE(rig.console.waitingForPort(), reconnect);
        if (then == QLatin1String("disconnect"))
            QCOMPARE(rig.console.tryDisconnect(), CommError::NotOpen);
        if (then == QLatin1String("field")) {
            rig.fields.baud = QStringLiteral("4800");
            rig.typed(Field::Baud);
        }
        if (then == QLatin1String("close")) rig.console.shutDown();
        QVERIFY(!rig.console.waitingForPort());
        QVERIFY(!rig.console.portOpen());
    }

    // The session log on a real file: each event a stamped line, bytes
    // escaped, written within a second and at the end.
    void sessionLog() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        QVERIFY(writeBytes(path, "earlier session\n"));
        {
            Rig rig;
            const auto log = logOf(rig.console, path);
            QVERIFY(log);
            rig.console.setLoads(1);  // closed: not sent, not logged
            QVERIFY(rig.console.tryConnect() == CommError::None);
            rig.line->received = QByteArray("ok\r\n\x80\\", 6);
            rig.console.poll();
            QVERIFY(rig.console.trySendCommand(QStringLiteral("AT\r")) == CommError::None);
            // Soon (within a second), without being asked.
            QTRY_VERIFY_WITH_TIMEOUT(readBytes(path).contains("command AT\\x0D\n"),
                                     quindrel::test::Patience);
            // The adapter pulled, then Connect again.
            rig.line->open = false;
            rig.console.poll();
            QVERIFY(rig.console.tryConnect() == CommError::None);
            rig.console.shutDown();
        }
        const QByteArray text = readBytes(path);
        const QByteArray earlier = "earlier session\n";
        QVERIFY2(text.startsWith(earlier), text.constData());
        QVERIFY2(text.endsWith('\n'), text.constData());
        QCOMPARE(loggedEvents(text.mid(earlier.size())),
                 (QList<QByteArray>{"start", "connect Comm1 9600,N,8,1", "sent T0100",
                                    "received ok\\x0D\\x0A\\x80\\\\", "command AT\\x0D",
                                    "port closed by the system", "connect Comm1 9600,N,8,1",
                                    "sent T0100", "sent T0000", "disconnect Comm1", "end"}));
    }

    // What the close could not do is in the log: the settings not saved,
    // the all-off frame that found no device.
    void sessionLogAtTheClose() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        {
            Rig rig;
            const auto log = logOf(rig.console, path);
            QVERIFY(log);
            rig.open();
            rig.console.switchLoad(0, true);
            rig.line->open = false;  // the adapter pulled
            rig.console.poll();
            rig.line->nextOpen = OpenOutcome::NoDevice;
            rig.storage.failWrites = true;
            rig.console.shutDown();
        }
        const QByteArray text = readBytes(path);
        QVERIFY2(text.contains(" settings not saved the file is read-only\n"), text.constData());
        QVERIFY2(text.contains(" all-off frame not delivered Comm1 (fake1): missing\n"),
                 text.constData());
    }

    // Frames and a command the port took and a slow line had not sent when
    // Disconnect came: the log says, before the close's own T0000, what
    // never went (what the system held, the rest of the one on its way, a
    // long one by its start, and the ones dropped whole), never only that
    // they were sent.
    void sessionLogSaysWhatNeverWent() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("session.log"));
        const QString command = QStringLiteral("0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17");
        {
            Rig rig;
            const auto log = logOf(rig.console, path);
            QVERIFY(log);
            rig.open();
            rig.line->room = 6;  // the start of the command
            QVERIFY(rig.console.trySendCommand(command) == CommError::None);
            rig.console.switchLoad(0, true);
            rig.console.sendCommand(QStringLiteral("cmd"));
            rig.console.switchLoad(1, true);
            rig.line->pendingOutput = 500;
            QVERIFY(rig.console.tryDisconnect() == CommError::None);
            QTRY_VERIFY_WITH_TIMEOUT(!rig.console.portOpen(), Patience);
        }
        const QList<QByteArray> events = loggedEvents(readBytes(path));
        QCOMPARE(events.mid(events.size() - 4),
                 (QList<QByteArray>{"not sent at the close: 500 bytes the system held for the "
                                    "line; the last 37 of the 43 bytes of 0 1 2 3 4 5 6 7 8 9 "
                                    "10 11 12 13 ...; 3 messages from T0100 to T0300",
                                    "sent T0000", "disconnect Comm1", "end"}));
    }

    // A log whose writes fail loses lines, says so once, and the console
    // goes on; the device is real.
    void sessionLogWriteFailure() {
        if (!QFileInfo::exists(QStringLiteral("/dev/full"))) QSKIP("no /dev/full here");
        Rig rig;
        const auto log = logOf(rig.console, QStringLiteral("/dev/full"));
        QVERIFY(log);
        rig.open();
        log->flush();
        QVERIFY(log->hasFailed());
        rig.console.switchLoad(2, true);
        log->flush();
        QCOMPARE(rig.line->written, QByteArray("T0400"));
    }
};

QTEST_GUILESS_MAIN(ConsoleTest)
#include "tst_console.moc"
