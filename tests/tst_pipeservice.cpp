// The console on a named pipe, as its clients' lines reach it: each call's
// answer as the framing carries it, the signals every client gets, Received
// to a watcher alone and its bound, and a client that reads nothing.
#include "scripting/pipeframing.h"
#include "scripting/pipeservice.h"
#include "support/consolerig.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quindrel;
using Rig = quindrel::test::ConsoleRig;

namespace {

// The clients' side of the pipe, written down. A client that reads takes
// each line as it is sent; one that stops leaves it waiting, and its pings
// wait with it.
struct FakeClients final : PipeClients {
    void send(quint64 client, const QByteArray& bytes) override {
        lines[client].append(bytes);
        if (!reading.value(client, true)) unread[client] += bytes.size();
    }
    void end(quint64 client, bool now) override { ended.append({client, now}); }
    qint64 waiting(quint64 client) const override { return unread.value(client); }
    void whenTaken(quint64 client, std::function<void(bool)> taken) override {
        if (reading.value(client, true))
            taken(true);
        else
            pings[client].append(std::move(taken));
    }
    // The client's lines of a kind ("signal", "ok", "error"), as objects.
    QList<QJsonObject> got(quint64 client, const char* kind) const {
        QList<QJsonObject> found;
        for (const QByteArray& line : lines.value(client)) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.contains(QLatin1String(kind))) found.append(object);
        }
        return found;
    }
    QStringList signalNames(quint64 client) const {
        QStringList names;
        for (const QJsonObject& s : got(client, "signal"))
            names.append(s.value(QStringLiteral("signal")).toString());
        return names;
    }

    QHash<quint64, QList<QByteArray>> lines;
    QHash<quint64, bool> reading;
    QHash<quint64, qint64> unread;
    QHash<quint64, QList<std::function<void(bool)>>> pings;
    QList<QPair<quint64, bool>> ended;
};

}  // namespace

class PipeServiceTest final : public QObject {
    Q_OBJECT
private slots:
    // A call's line and the one line it is answered with; what reached the
    // wire. The port is open unless the row says otherwise, B0 and B1 are
    // interlocked with a wait, B2 to B4 without. Where the row says how
    // the line drains, the answer is looked for while the close is under
    // way, where there must be none, and again once it has ended.
    void callsAndAnswers_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QByteArray>("call");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QString>("line");
        const auto row = [](const char* tag, bool open, const char* call, const char* answer,
                            const QByteArray& wire = {}, const QString& line = {}) {
            QTest::newRow(tag) << open << QByteArray(call) << QByteArray(answer) << wire << line;
        };
        row("SetLoad", true, R"({"call":"SetLoad","args":[5,true],"id":1})",
            R"({"id":1,"ok":null})", "T2000");
        row("SetLoads, a string id", true, R"({"call":"SetLoads","args":[8193],"id":"a"})",
            R"({"id":"a","ok":null})", "T0120");
        row("closed port", false, R"({"call":"SetLoad","args":[5,true],"id":2})",
            R"({"error":"org.quindrel.Console1.Error.NotConnected","id":2,)"
            R"("text":"You have to open a Connection!"})");
        row("load 16", true, R"({"call":"Pulse","args":[16,10],"id":3})",
            R"({"error":"org.freedesktop.DBus.Error.InvalidArgs","id":3,)"
            R"("text":"Load 16 does not exist; loads are 0 to 15"})");
        row("wrong types", true, R"({"call":"SetLoad","args":["5",1],"id":4})",
            R"({"error":"org.freedesktop.DBus.Error.InvalidArgs","id":4,)"
            R"j("text":"SetLoad takes load (a number 0 to 4294967295) and on (true or false)"})j");
        row("a fraction", true, R"({"call":"SetLoads","args":[1.5],"id":5})",
            R"({"error":"org.freedesktop.DBus.Error.InvalidArgs","id":5,)"
            R"j("text":"SetLoads takes mask (a number 0 to 65535)"})j");
        row("too many", true, R"({"call":"TurnOffAll","args":[1],"id":6})",
            R"({"error":"org.freedesktop.DBus.Error.InvalidArgs","id":6,)"
            R"("text":"TurnOffAll takes no arguments"})");
        row("no such method", true, R"({"call":"deleteLater","id":7})",
            R"({"error":"org.freedesktop.DBus.Error.UnknownMethod","id":7,)"
            R"("text":"No method deleteLater in org.quindrel.Console1"})");
        row("not JSON", true, "SetLoad 5",
            R"({"error":"org.freedesktop.DBus.Error.InvalidArgs","id":null,)"
            R"("text":"not JSON: illegal value at offset 1"})");
        row("an answer sent", true, R"({"id":8,"ok":null})",
            R"({"error":"org.freedesktop.DBus.Error.InvalidArgs","id":8,)"
            R"("text":"a client sends calls alone"})");
        // Every byte as it is, a NUL and a carriage return among them, and
        // the carriage return before the line feed left out.
        row("SendBytes", true,
            "{\"call\":\"SendBytes\",\"args\":[\"V\\u0000\\u00ff\\r\"],\"id\":9}\r",
            R"({"id":9,"ok":null})", QByteArray("V\0\xff\r", 4));
        row("a character no byte is", true, R"({"call":"SendBytes","args":["\u0100"],"id":10})",
            R"({"error":"org.freedesktop.DBus.Error.InvalidArgs","id":10,)"
            R"j("text":"SendBytes takes bytes (a string of U+0000 to U+00FF, a byte each)"})j");
        row("GetAll", true, R"({"call":"GetAll","id":11})",
            R"({"id":11,"ok":{"Connected":true,"Device":"fake1",)"
            R"("Interlocks":[[3,300],[28,0]],"Loads":0,"Port":"Comm1"}})");
        row("Get", true, R"({"call":"Get","args":["Port"],"id":12})", R"({"id":12,"ok":"Comm1"})");
        row("Get, no such property", true, R"({"call":"Get","args":["Speed"],"id":13})",
            R"({"error":"org.freedesktop.DBus.Error.UnknownProperty","id":13,)"
            R"("text":"No property Speed in org.quindrel.Console1"})");
        row("SetLoads, two of a group", true, R"({"call":"SetLoads","args":[12],"id":14})",
            R"({"error":"org.quindrel.Console1.Error.Interlocked","id":14,)"
            R"("text":"B2, B3 and B4 are interlocked: at most one of them may be on; )"
            R"(nothing was changed"})");
        row("Disconnect", true, R"({"call":"Disconnect","id":15})", R"({"id":15,"ok":null})",
            "T0000", QStringLiteral("draining"));
        row("Disconnect, the all-off frame not through", true, R"({"call":"Disconnect","id":16})",
            R"({"error":"org.quindrel.Console1.Error.DeviceError","id":16,)"
            R"("text":"The all-off frame did not reach Comm1 (fake1): it did not leave the line )"
            R"(within 2 s; the board may still have loads on"})",
            "T0000", QStringLiteral("not draining"));
    }
    void callsAndAnswers() {
        QFETCH(bool, open);
        QFETCH(QByteArray, call);
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, wire);
        QFETCH(QString, line);
        Rig rig;
        rig.console.setInterlocks({{0x0003, 300}, {0x001C, 0}});
        if (open) rig.open();
        // The close's drain holds until the answer has been looked for.
        rig.line->drainHolds = !line.isEmpty();
        FakeClients clients;
        PipeService service(rig.console, clients);
        service.clientCame(1);
        service.lineFrom(1, call);
        if (!line.isEmpty()) {
            QVERIFY(rig.console.isClosingPort());
            QVERIFY(clients.got(1, "id").isEmpty());
            rig.line->drainHolds = false;
            rig.line->drainFails = line == QLatin1String("not draining");
            QTRY_VERIFY(!rig.console.portOpen());
        }
        const QList<QJsonObject> answers = clients.got(1, "id");
        QCOMPARE(answers.size(), 1);
        QCOMPARE(QJsonDocument(answers.first()).toJson(QJsonDocument::Compact), answer);
        QCOMPARE(rig.line->written, wire);
    }

    // The states go to every client, and a change in one call comes before
    // its answer; Received to the watcher alone, every byte as it came.
    // One that stops reading is dropped once the bound is passed, told
    // once, and the other goes on; a client that has left is sent nothing.
    void signalsAndWatchers() {
        Rig rig;
        rig.open();
        FakeClients clients;
        PipeService service(rig.console, clients);
        for (quint64 c : {1, 2, 3}) service.clientCame(c);
        service.lineFrom(1, R"({"call":"WatchReceived","id":1})");
        service.lineFrom(2, R"({"call":"WatchReceived","id":1})");
        service.lineFrom(3, R"({"call":"SetLoad","args":[0,true],"id":2})");
        QCOMPARE(clients.lines.value(3).size(), 3);
        QVERIFY(clients.lines.value(3).at(0).startsWith(R"({"args":[1],"signal":"LoadsChanged"})"));
        QVERIFY(clients.lines.value(3).at(1).startsWith(
            R"({"args":[{"Loads":1}],"signal":"PropertiesChanged"})"));
        QCOMPARE(clients.signalNames(1), (QStringList{"LoadsChanged", "PropertiesChanged"}));

        QByteArray every;
        for (int b = 0; b < 256; ++b) every += char(b);
        rig.line->received = every;
        rig.console.poll();
        QTRY_COMPARE(clients.signalNames(1).size(), 3);
        const QJsonObject received = clients.got(1, "signal").last();
        QCOMPARE(received.value(QStringLiteral("signal")).toString(), QStringLiteral("Received"));
        QCOMPARE(pipe::bytesOf(received.value(QStringLiteral("args")).toArray().at(0)),
                 std::optional<QByteArray>(every.mid(10)));
        QCOMPARE(clients.signalNames(2).size(), 3);
        QCOMPARE(clients.signalNames(3).size(), 2);

        // 2 stops reading: what it has not taken counts, in the line's
        // bytes, which for these characters are six times the batch's.
        clients.reading[2] = false;
        const qsizetype before = clients.lines.value(2).size();
        const QByteArray batch(ConsoleCalls::MaxReceivedBatch, '\x1f');
        int sent = 0;
        while (!clients.signalNames(2).contains(QStringLiteral("WatchDropped")) && sent < 100) {
            rig.line->received = batch;
            rig.console.poll();
            ++sent;
        }
        QCOMPARE(clients.signalNames(2).last(), QStringLiteral("WatchDropped"));
        qint64 behind = 0;
        for (const QByteArray& line : clients.lines.value(2).mid(before)) behind += line.size();
        QVERIFY2(behind <= ReceivedWatchers::MaxBehind && sent == 3,
                 qPrintable(QString::number(sent)));
        QVERIFY(!service.receivedWatchers().contains(QStringLiteral("2")));
        QVERIFY(service.receivedWatchers().contains(QStringLiteral("1")));
        QVERIFY(clients.ended.isEmpty());
        const qsizetype toTwo = clients.signalNames(2).count(QStringLiteral("Received"));
        rig.line->received = "cd";
        rig.console.poll();
        QTRY_COMPARE(clients.signalNames(1).count(QStringLiteral("Received")), sent + 2);
        QCOMPARE(clients.signalNames(2).count(QStringLiteral("Received")), toTwo);

        service.clientLeft(1);
        service.lineFrom(1, R"({"call":"TurnOffAll","id":3})");
        QCOMPARE(rig.line->written, QByteArray("T0100"));
        const qsizetype toOne = clients.lines.value(1).size();
        service.lineFrom(3, R"({"call":"TurnOffAll","id":3})");
        QCOMPARE(clients.lines.value(1).size(), toOne);
        QVERIFY(service.receivedWatchers().isEmpty());
    }

    // A client that reads nothing is ended at once once more than the bound
    // waits for it; one whose line is too long is told, then ended after.
    void clientsThatMisbehaveAreEnded() {
        Rig rig;
        rig.open();
        FakeClients clients;
        PipeService service(rig.console, clients);
        service.clientCame(1);
        service.clientCame(2);
        clients.reading[1] = false;
        // Its answers echo an id of a megabyte.
        const QByteArray call =
            "{\"call\":\"GetAll\",\"id\":\"" + QByteArray(1024 * 1024, 'x') + "\"}";
        qsizetype calls = 0;
        while (clients.ended.isEmpty() && calls < 100) {
            service.lineFrom(1, call);
            ++calls;
        }
        QCOMPARE(clients.ended, (QList<QPair<quint64, bool>>{{1, true}}));
        QVERIFY(clients.unread.value(1) > PipeService::MaxWaiting);
        const qsizetype answered = clients.lines.value(1).size();
        service.lineFrom(1, call);
        QCOMPARE(clients.lines.value(1).size(), answered);

        service.lineTooLong(2);
        QCOMPARE(clients.got(2, "error").size(), 1);
        QCOMPARE(clients.got(2, "error").first().value(QStringLiteral("error")).toString(),
                 QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"));
        QCOMPARE(clients.ended.last(), (QPair<quint64, bool>{2, false}));
    }
};

QTEST_GUILESS_MAIN(PipeServiceTest)
#include "tst_pipeservice.moc"
