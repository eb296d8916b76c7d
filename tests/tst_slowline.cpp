// A line slower than what is written to it, with the console on top: the
// fake device for what scripts are refused and what the window queues, and a
// pty whose far end reads at 9600 baud's pace for what reaches the board.
#include "controller/console.h"
#include "scripting/consoleservice.h"
#include "serial/qtserialdevice.h"
#include "serial/serialcontrol.h"
#include "support/fakeserialdevice.h"
#include "support/patience.h"
#include "support/ptyboard.h"
#include "support/recordingsink.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace quindrel;
using namespace quindrel::test;

namespace {

const LineFieldTexts At9600{QStringLiteral("Comm1"), QStringLiteral("9600"), QStringLiteral("N"),
                            QStringLiteral("8"), QStringLiteral("1")};

// Everything the console reported writing, message by message.
struct Written {
    explicit Written(Console& console) {
        QObject::connect(&console, &Console::frameSent, &console,
                         [this](const QByteArray& m) { messages << m; });
        QObject::connect(&console, &Console::commandSent, &console,
                         [this](const QByteArray& m) { messages << m; });
        QObject::connect(&console, &Console::notSent, &console,
                         [this](const Unsent& u) { notSent << u; });
    }
    // What notSent said, in short: "held 500; cut 3 of T0300; dropped
    // T0700,cmd"; empty when it said nothing, and each time it said it.
    [[nodiscard]] QByteArray told() const {
        QList<QByteArray> said;
        for (const Unsent& u : notSent) {
            QList<QByteArray> parts;
            if (u.heldBytes > 0) parts << "held " + QByteArray::number(u.heldBytes);
            if (!u.cut.isEmpty()) parts << "cut " + QByteArray::number(u.cutBytes) + " of " + u.cut;
            if (!u.dropped.isEmpty()) parts << "dropped " + u.dropped.join(',');
            said << parts.join("; ");
        }
        return said.join(" | ");
    }
    // Whether `wire` is the first messages, each whole.
    [[nodiscard]] bool wholePrefix(const QByteArray& wire, qsizetype* count = nullptr) const {
        QByteArray prefix;
        for (qsizetype n = 0; n <= messages.size(); ++n) {
            if (prefix == wire) {
                if (count) *count = n;
                return true;
            }
            if (n == messages.size() || prefix.size() >= wire.size()) break;
            prefix += messages.at(n);
        }
        return false;
    }
    QList<QByteArray> messages;
    QList<Unsent> notSent;
};

// The console on the fake device at 9600 baud, connected, with a line that
// takes bytes only as the test lets it.
struct FakeRig {
    FakeRig() {
        console.setShownFields(At9600, QStringLiteral("1"));
        console.applyLineSettings();
        console.firstActivation();
        [this] { QVERIFY(console.tryConnect() == CommError::None); }();
        line->calls.clear();
        line->written.clear();
        written.messages.clear();
        QObject::connect(&console, &Console::indicatorPainted, &console,
                         [this](int, bool) { ++paints; });
    }
    // The bytes already waiting for the line, as far as the device knows.
    void waiting(qint64 bytes) {
        line->room = 0;
        line->pendingOutput = bytes;
    }

    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    SerialControl port{std::make_unique<FakeSerialDevice>(line),
                       [](int n) { return QStringLiteral("fake%1").arg(n); }};
    RecordingSink sink;
    Console console{port, sink};
    Written written{console};
    int paints = 0;
};

CommError runScript(Console& console, const QString& command) {
    if (command == QLatin1String("SetLoad")) return console.trySwitchLoad(4, true);
    if (command == QLatin1String("SetLoads")) return console.trySetLoads(0x0101);
    if (command == QLatin1String("TurnOffAll")) return console.tryTurnOffAll();
    return console.trySendCommand(QStringLiteral("abcde"));
}

}  // namespace

class SlowLineTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A script's load or command that would wait past the bound (1920 bytes
    // at 9600) is refused and changes nothing; one that fits goes out.
    void scriptRefusedPastTheBound_data() {
        QTest::addColumn<QString>("command");
        for (const char* c : {"SetLoad", "SetLoads", "TurnOffAll", "SendCommand"})
            QTest::newRow(c) << QString::fromLatin1(c);
    }
    void scriptRefusedPastTheBound() {
        QFETCH(QString, command);
        FakeRig rig;
        rig.console.setLoads(0x8000);
        rig.waiting(1916);  // five bytes more would make 1921, one past
        const QStringList calls = rig.line->calls;
        rig.paints = 0;
        rig.written.messages.clear();
        QCOMPARE(codeOf(runScript(rig.console, command)), codeOf(CommError::LineBusy));
        QCOMPARE(rig.line->calls, calls);
        QCOMPARE(rig.console.loadTable().mask(), quint16(0x8000));
        QCOMPARE(rig.paints, 0);
        QVERIFY(rig.written.messages.isEmpty());
        QVERIFY(rig.sink.shown.isEmpty());

        rig.line->pendingOutput = 1910;  // 1915 waiting: five bytes fit
        QCOMPARE(codeOf(runScript(rig.console, command)), codeOf(CommError::None));
        QCOMPARE(rig.line->calls.size(), calls.size() + 1);
        QCOMPARE(rig.written.messages.size(), 1);
    }

    // The window's own commands are never refused: they wait their turn.
    void windowQueuesPastTheBound() {
        FakeRig rig;
        rig.waiting(1920);
        rig.console.switchLoad(3, true);
        rig.console.setLoads(0x0300);
        rig.console.sendCommand(QStringLiteral("hello"));
        rig.console.turnOffAll();
        QCOMPARE(rig.line->waiting, (QList<QByteArray>{"T0800", "T0003", "hello", "T0000"}));
        QVERIFY(rig.sink.shown.isEmpty());
        QVERIFY(rig.console.portOpen());
    }

    // Commands above 64 KiB are refused before anything else, even the
    // reminder to connect; those that alone would wait past the line's bound
    // are too long for it; nothing of them is written.
    void commandTooLong_data() {
        QTest::addColumn<QString>("settings");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("code");
        const int tooLong = codeOf(CommError::CommandTooLong);
        const int max = int(Console::MaxCommandBytes);
        QTest::newRow("above 64 KiB, closed") << "921600" << false << max + 1 << tooLong;
        QTest::newRow("above 64 KiB") << "921600" << true << max + 1 << tooLong;
        QTest::newRow("64 KiB at 921600") << "921600" << true << max << 0;
        QTest::newRow("above 2 s at 9600") << "9600" << true << 1921 << tooLong;
        QTest::newRow("2 s at 9600") << "9600" << true << 1920 << 0;
        QTest::newRow("closed") << "9600" << false << 1921 << codeOf(CommError::PortClosed);
    }
    void commandTooLong() {
        QFETCH(QString, settings);
        QFETCH(bool, open);
        QFETCH(int, length);
        QFETCH(int, code);
        FakeRig rig;
        LineFieldTexts fields = At9600;
        fields.baud = settings;
        rig.console.setShownFields(fields, QStringLiteral("1"));
        rig.console.applyLineSettings();
        QVERIFY(rig.console.tryDisconnect() == CommError::None);
        if (open) QVERIFY(rig.console.tryConnect() == CommError::None);
        rig.line->calls.clear();
        QCOMPARE(codeOf(rig.console.trySendCommand(QString(length, QLatin1Char('c')))), code);
        QCOMPARE(rig.line->calls.size(), code == 0 ? 1 : 0);
        QVERIFY(rig.sink.shown.isEmpty());
    }

    // Disconnect and the close drop what has not started. What is on its
    // way goes out first when it is little; when the line is behind
    // (messages wait here, or the system holds more than goes in 100 ms)
    // it is discarded, and when part of a message had gone, the line is
    // kept quiet a moment. Then the all-off frame, the drain and the close.
    void lastFrameGoesBeforeWhatWaits_data() {
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("room");  // what the system takes of the writes
        QTest::addColumn<int>("held");  // what it holds beyond
        QTest::addColumn<QList<QByteArray>>("dropped");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QByteArray>("notSent");  // what the console says never went
        for (const bool close : {false, true}) {
            const QByteArray how = close ? "the close, " : "Disconnect, ";
            QTest::newRow(how + "a message half taken")
                << close << 7 << 0 << QList<QByteArray>{"T0700", "cmd", "300"}
                << QByteArray("T0100T0T0000") << true
                << QByteArray("cut 3 of T0300; dropped T0700,cmd");
            QTest::newRow(how + "whole messages waiting")
                << close << 10 << 0 << QList<QByteArray>{"T0700", "cmd"}
                << QByteArray("T0100T0300T0000") << true << QByteArray("dropped T0700,cmd");
            QTest::newRow(how + "little held")
                << close << -1 << 50 << QList<QByteArray>{} << QByteArray("T0100T0300T0700cmdT0000")
                << false << QByteArray();
            QTest::newRow(how + "much held")
                << close << -1 << 500 << QList<QByteArray>{}
                << QByteArray("T0100T0300T0700cmdT0000") << true << QByteArray("held 500");
        }
    }
    void lastFrameGoesBeforeWhatWaits() {
        QFETCH(bool, close);
        QFETCH(int, room);
        QFETCH(int, held);
        QFETCH(QList<QByteArray>, dropped);
        QFETCH(QByteArray, wire);
        QFETCH(bool, cut);
        QFETCH(QByteArray, notSent);
        FakeRig rig;
        rig.line->room = room;
        rig.console.switchLoad(0, true);
        rig.console.switchLoad(1, true);
        rig.console.switchLoad(2, true);
        rig.console.sendCommand(QStringLiteral("cmd"));
        // 100 ms of the line at 9600 is 96 bytes.
        rig.line->pendingOutput = held;
        rig.line->calls.clear();
        if (close) {
            rig.console.shutDown();
        } else {
            rig.console.disconnectPort();
            QTRY_VERIFY_WITH_TIMEOUT(!rig.console.portOpen(), Patience);
        }
        QCOMPARE(rig.line->dropped, dropped);
        QCOMPARE(rig.line->written, wire);
        const QStringList kept{"write T0000", "drain", "close"};
        QCOMPARE(rig.line->calls, cut ? QStringList{"discard"} + kept : kept);
        QCOMPARE(rig.written.messages.last(), QByteArray("T0000"));
        QCOMPARE(rig.written.told(), notSent);
    }

    // The close's own T0000 is never among what it says did not go: not
    // when the line took it late (it was discarded once and written
    // again), nor when it took nothing more (the frame is said undelivered).
    void closeNeverCountsItsOwnWord_data() {
        QTest::addColumn<bool>("stuck");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("notSent");
        QTest::newRow("taken late") << false << QByteArray("T0100cmdT0000") << QByteArray();
        QTest::newRow("nothing taken") << true << QByteArray() << QByteArray("dropped T0100,cmd");
    }
    void closeNeverCountsItsOwnWord() {
        QFETCH(bool, stuck);
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, notSent);
        FakeRig rig;
        QSignalSpy undelivered(&rig.console, &Console::allOffUndelivered);
        rig.line->stuck = stuck;
        // What is written goes, when the line is not stuck; the word waits.
        rig.line->room = stuck ? 0 : 8;
        rig.console.switchLoad(0, true);
        rig.console.sendCommand(QStringLiteral("cmd"));
        QVERIFY(rig.console.tryDisconnect() == CommError::None);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.console.portOpen(), Patience);
        QCOMPARE(rig.line->written, wire);
        QCOMPARE(undelivered.count(), stuck ? 1 : 0);
        QCOMPARE(rig.written.told(), notSent);
    }

    // What a script reads when it is refused.
    void busErrors_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("names");  // a number the text must give
        QTest::newRow("LineBusy") << codeOf(CommError::LineBusy)
                                  << "org.quindrel.Console1.Error.LineBusy"
                                  << QString::number(WaitBoundSeconds) + QStringLiteral(" seconds");
        QTest::newRow("CommandTooLong")
            << codeOf(CommError::CommandTooLong) << "org.quindrel.Console1.Error.CommandTooLong"
            << QString::number(Console::MaxCommandBytes) + QStringLiteral(" bytes");
    }
    void busErrors() {
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, names);
        for (const Command command : {Command::SendCommand, Command::Connect}) {
            const ServiceError error = serviceErrorFor(command, CommError(code));
            QCOMPARE(error.name, name);
            QString text = describe(CommError(code));
            text[0] = text[0].toUpper();
            QCOMPARE(error.text, text);
        }
        QVERIFY2(describe(CommError(code)).contains(names), qPrintable(describe(CommError(code))));
        QVERIFY(messageFor(Command::SendCommand, CommError(code)) == std::nullopt);
    }

    // At 9600 on a pty whose far end reads 960 bytes a second: a burst of
    // frames (and a command) larger than the pty's buffer leaves the port
    // open; scripts are refused meanwhile; Disconnect drops what has not
    // started and cuts what is on its way (the command, or a frame, and
    // what the pty holds), and its T0000 is the last thing the board gets,
    // after the start of what was written.
    void slowLineOnAPty_data() {
        QTest::addColumn<bool>("withCommand");
        QTest::newRow("a command on its way") << true;
        QTest::newRow("frames only") << false;
    }
    void slowLineOnAPty() {
        QFETCH(bool, withCommand);
        PtyBoard board;
        board.startReader(960);
        auto device = std::make_unique<QtSerialDevice>();
        QtSerialDevice* real = device.get();
        SerialControl port(std::move(device));
        RecordingSink sink;
        Console console(port, sink);
        Written written(console);
        QSignalSpy lost(&console, &Console::portLost);
        console.setShownFields(At9600, QStringLiteral("1"));
        console.applyLineSettings();
        console.firstActivation();
        console.connectPort();
        QVERIFY(console.portOpen());

        // Frames until the pty takes no more and a kilobyte waits besides,
        // however much the pty took (that depends on how far the kernel has
        // moved its bytes along); load 15 stays on, so that none of them is
        // T0000.
        console.switchLoad(15, true);
        for (int frame = 0; real->writer().unsentBytes() < 1000; ++frame) {
            QVERIFY2(frame < 1000000, "the pty never filled");
            console.switchLoad(frame % 15, frame % 2 == 0);
        }
        QByteArray command;
        for (int i = 0; command.size() < 2000; ++i) command += QByteArray::number(i) + ' ';
        if (withCommand) console.sendCommand(QString::fromLatin1(command));
        // A few hundred frames behind, more should the pty have made room
        // meanwhile: it frees its buffer a few kilobytes at a time as the far
        // end reads, which a busy machine's pause may well let it do.
        const int framesBehind = 300;
        for (int i = 0; i < framesBehind || real->writer().unsentBytes() <= 5 * framesBehind; ++i) {
            QVERIFY2(i < 1000000, "the pty took every frame");
            console.switchLoad(i % 15, i % 3 == 0);
        }
        QVERIFY(console.portOpen());

        const qsizetype before = written.messages.size();
        const quint16 loads = console.loadTable().mask();
        QCOMPARE(codeOf(console.trySwitchLoad(15, false)), codeOf(CommError::LineBusy));
        QCOMPARE(codeOf(console.trySendCommand(QStringLiteral("x"))), codeOf(CommError::LineBusy));
        QCOMPARE(written.messages.size(), before);
        QCOMPARE(console.loadTable().mask(), loads);

        // The line works through the frames ahead of the command until the
        // command is on its way; or through a few hundred bytes of frames.
        if (withCommand)
            QTRY_VERIFY_WITH_TIMEOUT(
                real->writer().unsentBytes() < command.size() + 5 * framesBehind, 30000);
        else
            QTRY_VERIFY_WITH_TIMEOUT(board.readSoFar().size() > 500, 30000);
        QVERIFY(console.portOpen());
        console.disconnectPort();
        QTRY_VERIFY_WITH_TIMEOUT(!console.portOpen(), Patience);
        QCOMPARE(lost.count(), 0);
        QVERIFY(sink.shown.isEmpty());

        board.setReaderRate(0);
        QTRY_VERIFY_WITH_TIMEOUT(board.readSoFar().endsWith("T0000"), Patience);
        const QByteArray wire = board.readSoFar();
        QByteArray sent;
        for (const QByteArray& message : written.messages) sent += message;
        QVERIFY2(sent.startsWith(wire.chopped(5)), "what went before T0000 is not the start");
        QCOMPARE(written.messages.last(), QByteArray("T0000"));
        if (withCommand) QVERIFY2(!wire.contains(command), "the command went whole");
    }
};

QTEST_GUILESS_MAIN(SlowLineTest)
#include "tst_slowline.moc"
