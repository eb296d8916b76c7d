// The answers the session bus service gives for refused calls.
#include "scripting/consoleservice.h"
#include "support/consolerig.h"

#include <QSignalSpy>
#include <QTest>

using namespace quindrel;
using Rig = quindrel::test::ConsoleRig;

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

    // Received goes out only while a client asked for it, gathered: one
    // signal for what several ticks read, in order; a batch at its bound at
    // once; nothing gathers once the last client has left.
    void receivedForWatchersOnly() {
        Rig rig;
        rig.open();
        ConsoleService service(rig.console);
        QSignalSpy sent(&service, &ConsoleService::Received);
        const auto receive = [&](const QByteArray& bytes) {
            rig.line->received = bytes;
            rig.console.poll();
        };
        receive("before");
        service.watchReceived(QStringLiteral(":1.7"));
        service.watchReceived(QStringLiteral(":1.8"));
        receive("ab");
        receive("cd");
        receive(
            "\x01"
            "ef");
        QTRY_COMPARE(sent.size(), 1);
        QCOMPARE(sent.at(0).at(0).toByteArray(), QByteArray("abcdef"));

        receive(QByteArray(ConsoleService::MaxReceivedBatch, 'x'));
        QCOMPARE(sent.size(), 2);
        QCOMPARE(sent.at(1).at(0).toByteArray().size(), ConsoleService::MaxReceivedBatch);

        service.receivedWatcherLeft(QStringLiteral(":1.7"));
        receive("gh");
        QTRY_COMPARE(sent.size(), 3);
        QCOMPARE(sent.at(2).at(0).toByteArray(), QByteArray("gh"));
        service.receivedWatcherLeft(QStringLiteral(":1.8"));
        receive("late");
        service.watchReceived(QStringLiteral(":1.9"));
        receive("ij");
        QTRY_COMPARE(sent.size(), 4);
        QCOMPARE(sent.at(3).at(0).toByteArray(), QByteArray("ij"));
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
