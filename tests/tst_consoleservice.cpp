// The answers the session bus service gives for refused calls.
#include "scripting/consoleservice.h"
#include "support/consolerig.h"

#include <QHash>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace quindrel;
using Rig = quindrel::test::ConsoleRig;

namespace {

// The bus's side of the watchers, written down; pings wait to be answered.
struct FakeWatcherBus final : WatcherBus {
    void sendReceived(const QString& client, const QByteArray& bytes) override {
        sent.append({client, bytes});
    }
    void sendDropped(const QString& client) override { dropped.append(client); }
    void ping(const QString& client, std::function<void(bool)> answered) override {
        pings.append({client, std::move(answered)});
        ++pinged[client];
    }
    qint64 unsentBytes() const override { return unsent; }

    void settle(const QString& client, bool answered) {
        for (qsizetype i = 0; i < pings.size();) {
            if (!client.isEmpty() && pings.at(i).first != client) {
                ++i;
                continue;
            }
            const auto done = pings.takeAt(i).second;
            done(answered);
        }
    }
    void answerPings(const QString& client = {}) { settle(client, true); }
    void failPings(const QString& client) { settle(client, false); }
    [[nodiscard]] qint64 bytesTo(const QString& client) const {
        qint64 n = 0;
        for (const auto& [name, bytes] : sent)
            if (name == client) n += bytes.size();
        return n;
    }
    [[nodiscard]] int pingsTo(const QString& client) const { return pinged.value(client); }

    QList<QPair<QString, QByteArray>> sent;
    QStringList dropped;
    QList<QPair<QString, std::function<void(bool)>>> pings;
    QHash<QString, int> pinged;
    qint64 unsent = 0;
};

}  // namespace

class ConsoleServiceTest final : public QObject {
    Q_OBJECT
private slots:
    // A script's load calls with the port closed reach nothing: they switch
    // nothing on, and keep what they switch off, so that the next Connect
    // does not switch it on again.
    void scriptsSwitchNothingOnWhileClosed() {
        Rig rig;
        ConsoleService service(rig.console);
        rig.console.setLoads(0x0003);  // the window's own: the panel and the table
        rig.painted.clear();
        service.SetLoad(5, true);
        service.Pulse(5, 10);
        service.SetLoads(0x8000 | 0x0002);
        QCOMPARE(rig.console.loadTable().mask(), quint16(0x0002));
        QCOMPARE(rig.painted.at(0), -1);
        service.SetLoad(4, false);
        service.SetLoad(1, false);
        QCOMPARE(rig.console.loadTable().mask(), quint16(0));
        rig.console.setLoads(0x0100);
        service.TurnOffAll();
        QVERIFY(rig.console.loadTable().allOff());
        rig.painted.clear();
        service.TurnOffAll();
        service.SetLoads(0);
        QVERIFY(rig.painted.isEmpty());
        QCOMPARE(rig.line->writeCalls, 0);

        rig.open();
        service.SetLoad(5, true);
        service.SetLoads(0x0120);
        QCOMPARE(rig.line->written, QByteArray("T2000T2001"));
    }

    // Received goes out only while a client asked for it, to each alone,
    // gathered: one signal for what several ticks read, in order; a batch at
    // its bound at once; nothing gathers once the last client has left.
    void receivedForWatchersOnly() {
        Rig rig;
        rig.open();
        FakeWatcherBus bus;
        ConsoleService service(rig.console, nullptr, &bus);
        const auto receive = [&](const QByteArray& bytes) {
            rig.line->received = bytes;
            rig.console.poll();
        };
        const auto signalsTo = [&](const char* client) {
            QList<QByteArray> to;
            for (const auto& [name, bytes] : bus.sent)
                if (name == QLatin1String(client)) to.append(bytes);
            return to;
        };
        receive("before");
        service.watchReceived(QStringLiteral(":1.7"));
        service.watchReceived(QStringLiteral(":1.8"));
        receive("ab");
        receive("cd");
        receive(
            "\x01"
            "ef");
        QTRY_COMPARE(bus.sent.size(), 2);
        QCOMPARE(signalsTo(":1.7"), QList<QByteArray>{"abcdef"});
        QCOMPARE(signalsTo(":1.8"), QList<QByteArray>{"abcdef"});
        bus.answerPings();

        receive(QByteArray(ConsoleService::MaxReceivedBatch, 'x'));
        QCOMPARE(bus.sent.size(), 4);
        QCOMPARE(bus.sent.at(3).second.size(), ConsoleService::MaxReceivedBatch);
        bus.answerPings();

        service.receivedWatcherLeft(QStringLiteral(":1.7"));
        receive("gh");
        QTRY_COMPARE(bus.sent.size(), 5);
        QCOMPARE(bus.sent.at(4), qMakePair(QStringLiteral(":1.8"), QByteArray("gh")));
        service.receivedWatcherLeft(QStringLiteral(":1.8"));
        receive("late");
        service.watchReceived(QStringLiteral(":1.9"));
        receive("ij");
        QTRY_COMPARE(bus.sent.size(), 6);
        QCOMPARE(bus.sent.at(5), qMakePair(QStringLiteral(":1.9"), QByteArray("ij")));
        QCOMPARE(bus.dropped, QStringList());
    }

    // A watcher that keeps reading (its pings come back) is never dropped;
    // one that stops is dropped once it would be more than the bound behind,
    // told once and sent nothing more, while the other goes on; a ping that
    // got no answer is sent again; a new watch of a dropped client starts
    // from nothing, whatever its old pings say.
    void watchersFallingBehindAreDropped() {
        FakeWatcherBus bus;
        ReceivedWatchers watchers(bus);
        const QString fast = QStringLiteral(":1.1"), stopped = QStringLiteral(":1.2");
        watchers.add(fast);
        watchers.add(stopped);
        const QByteArray batch(1024 * 1024, 'x');
        const qint64 cost = batch.size() + ReceivedWatchers::SignalOverhead;
        const qint64 fits = ReceivedWatchers::MaxBehind / cost;
        for (qint64 n = 0; n < 3 * fits; ++n) {
            const QStringList dropped = watchers.deliver(batch);
            QCOMPARE(dropped, n == fits ? QStringList{stopped} : QStringList());
            bus.answerPings(fast);
            if (n == fits / 2) bus.failPings(stopped);  // timed out: sent again
        }
        QCOMPARE(watchers.clients(), QStringList{fast});
        QCOMPARE(bus.dropped, QStringList{stopped});
        QCOMPARE(bus.bytesTo(stopped), fits * batch.size());
        QCOMPARE(bus.bytesTo(fast), 3 * fits * batch.size());
        QVERIFY(bus.pingsTo(stopped) == 2);

        // It asks again; the answer to its old ping confirms nothing now.
        QVERIFY(watchers.add(stopped));
        QVERIFY(!watchers.add(stopped));
        bus.answerPings(stopped);
        watchers.deliver(batch);
        QCOMPARE(watchers.behind(stopped), cost);
        QCOMPARE(bus.pingsTo(stopped), 3);
    }

    // While the console's connection holds more than its bound that the bus
    // has not taken, every watcher is dropped: the bus is not reading.
    void busNotTakingDropsEveryWatcher() {
        FakeWatcherBus bus;
        ReceivedWatchers watchers(bus);
        watchers.add(QStringLiteral(":1.1"));
        watchers.add(QStringLiteral(":1.2"));
        watchers.deliver("ab");
        bus.unsent = ReceivedWatchers::MaxUnsent;
        const QStringList dropped = watchers.deliver("cd");
        QCOMPARE(QSet<QString>(dropped.cbegin(), dropped.cend()),
                 (QSet<QString>{QStringLiteral(":1.1"), QStringLiteral(":1.2")}));
        QVERIFY(watchers.isEmpty());
        QCOMPARE(bus.sent.size(), 2);
    }

    // Refused remote calls answer with the window's text where it has one.
    void serviceErrors_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        const auto row =
            [](const char* tag, Command c, CommError e, const char* name, const char* text) {
                QTest::newRow(tag)
                    << int(c) << codeOf(e)
                    << QStringLiteral("org.quindrel.Console1.Error.") + QLatin1String(name)
                    << QString::fromLatin1(text);
            };
        row("connect open", Command::Connect, CommError::AlreadyOpen, "AlreadyOpen",
            "The selected port is already open");
        row("connect refused", Command::Connect, CommError::SettingsRefused, "SettingsRefused",
            "The system can't support one or more USART setting, comunication aborted");
        row("connect busy", Command::Connect, CommError::DeviceUnavailable, "PortBusy",
            "The port is in use by another program or access is denied");
        row("connect missing", Command::Connect, CommError::NoDevice, "NoDevice",
            "No device answers to the selected port");
        row("connect failing", Command::Connect, CommError::DeviceError, "DeviceError",
            "The device failed");
        row("disconnect closed", Command::Disconnect, CommError::NotOpen, "AlreadyClosed",
            "The selected port is already closed");
        row("send closed", Command::SendCommand, CommError::PortClosed, "NotConnected",
            "You have to open a Connection!");
        row("send failing", Command::SendCommand, CommError::DeviceError, "DeviceError",
            "The device failed");
        row("two of a group", Command::SendCommand, CommError::Interlocked, "Interlocked",
            "Two loads of an interlocked group at once: at most one of them may be on; "
            "nothing was changed");
    }
    void serviceErrors() {
        QFETCH(int, command);
        QFETCH(int, code);
        QFETCH(QString, name);
        QFETCH(QString, text);
        const ServiceError error = serviceErrorFor(Command(command), CommError(code));
        QCOMPARE(error.name, name);
        QCOMPARE(error.text, text);
    }
};

QTEST_GUILESS_MAIN(ConsoleServiceTest)
#include "tst_consoleservice.moc"
