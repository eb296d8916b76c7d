// The answers the session bus service gives for refused calls.
#include "scripting/consoleservice.h"

#include <QTest>

using namespace quindrel;

class ConsoleServiceTest final : public QObject {
    Q_OBJECT
private slots:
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
