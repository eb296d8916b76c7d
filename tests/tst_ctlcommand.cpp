// quindrel-ctl's command line, read without a bus: what each line asks the
// console for, or the usage error it stops with.
#include "core/escapes.h"
#include "ctlcommand.h"

#include <QTest>

using namespace quindrel;

namespace {

// One line for what was parsed: the call it makes, or "usage" and the problem.
QString described(const std::variant<CtlCommand, CtlUsageError>& parsed) {
    if (const auto* bad = std::get_if<CtlUsageError>(&parsed))
        return QStringLiteral("usage: ") + bad->problem;
    const CtlCommand& c = std::get<CtlCommand>(parsed);
    using Verb = CtlCommand::Verb;
    switch (c.verb) {
        case Verb::Help: return QStringLiteral("help");
        case Verb::Version: return QStringLiteral("version");
        case Verb::SetLoad:
            return QStringLiteral("SetLoad %1 %2").arg(c.load).arg(c.on ? "on" : "off");
        case Verb::SetLoads:
            return QStringLiteral("SetLoads 0x%1").arg(c.mask, 4, 16, QLatin1Char('0'));
        case Verb::TurnOffAll: return QStringLiteral("TurnOffAll");
        case Verb::Pulse: return QStringLiteral("Pulse %1 %2").arg(c.load).arg(c.ms);
        case Verb::Connect: return QStringLiteral("Connect");
        case Verb::Disconnect: return QStringLiteral("Disconnect");
        case Verb::Send:
            return QStringLiteral("SendBytes ") + QString::fromLatin1(escaped(c.bytes));
        case Verb::Status: return QStringLiteral("status");
        case Verb::Watch: return QStringLiteral("watch");
    }
    return QStringLiteral("?");
}

const QString BadLoad = QStringLiteral("usage: a load is B0-B7, D0-D7 or 0-15");
const QString BadMask = QStringLiteral("usage: a mask is 0 to 0xFFFF");
const QString BadLength = QStringLiteral("usage: the pulse length is a number of milliseconds");
const QString BadEscape = QStringLiteral("usage: an escape is \\r, \\n, \\t, \\0, \\\\ or \\xHH");
const QString Usage = QStringLiteral("usage");
QString takes(const char* command, const char* operands) {
    return QStringLiteral("usage: %1 takes %2")
        .arg(QLatin1String(command), QLatin1String(operands));
}
QString takesNothing(const char* command) {
    return QStringLiteral("usage: %1 takes nothing after it").arg(QLatin1String(command));
}

}  // namespace

class CtlCommandTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandLines_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("parsed");

        QTest::newRow("help") << QStringList{"--help"} << "help";
        QTest::newRow("-h") << QStringList{"-h"} << "help";
        QTest::newRow("help, whatever follows") << QStringList{"--help", "on"} << "help";
        QTest::newRow("version") << QStringList{"--version"} << "version";

        QTest::newRow("on B0") << QStringList{"on", "B0"} << "SetLoad 0 on";
        QTest::newRow("off d7") << QStringList{"off", "d7"} << "SetLoad 15 off";
        QTest::newRow("on by number") << QStringList{"on", "13"} << "SetLoad 13 on";
        QTest::newRow("off 0") << QStringList{"off", "0"} << "SetLoad 0 off";
        QTest::newRow("on B8") << QStringList{"on", "B8"} << BadLoad;
        QTest::newRow("on 16") << QStringList{"on", "16"} << BadLoad;
        QTest::newRow("on -1") << QStringList{"on", "-1"} << BadLoad;
        QTest::newRow("off C1") << QStringList{"off", "C1"} << BadLoad;
        QTest::newRow("on nothing") << QStringList{"on", ""} << BadLoad;

        QTest::newRow("set hex") << QStringList{"set", "0x2001"} << "SetLoads 0x2001";
        QTest::newRow("set decimal") << QStringList{"set", "8193"} << "SetLoads 0x2001";
        QTest::newRow("set 0XFFFF") << QStringList{"set", "0XFFFF"} << "SetLoads 0xffff";
        QTest::newRow("set 0") << QStringList{"set", "0"} << "SetLoads 0x0000";
        QTest::newRow("set 0x10000") << QStringList{"set", "0x10000"} << BadMask;
        QTest::newRow("set 65536") << QStringList{"set", "65536"} << BadMask;
        QTest::newRow("set -1") << QStringList{"set", "-1"} << BadMask;
        QTest::newRow("set 0x") << QStringList{"set", "0x"} << BadMask;
        QTest::newRow("set B0") << QStringList{"set", "B0"} << BadMask;
        QTest::newRow("set 0xG1") << QStringList{"set", "0xG1"} << BadMask;

        QTest::newRow("all-off") << QStringList{"all-off"} << "TurnOffAll";

        QTest::newRow("pulse") << QStringList{"pulse", "B3", "500"} << "Pulse 3 500";
        QTest::newRow("pulse of nothing") << QStringList{"pulse", "D0", "0"} << "Pulse 8 0";
        QTest::newRow("pulse D8") << QStringList{"pulse", "D8", "500"} << BadLoad;
        QTest::newRow("bad load before bad length")
            << QStringList{"pulse", "B9", "soon"} << BadLoad;
        QTest::newRow("pulse -1") << QStringList{"pulse", "B3", "-1"} << BadLength;
        QTest::newRow("pulse 1.5") << QStringList{"pulse", "B3", "1.5"} << BadLength;
        QTest::newRow("pulse 1s") << QStringList{"pulse", "B3", "1s"} << BadLength;
        QTest::newRow("pulse past an int") << QStringList{"pulse", "B3", "2147483648"} << BadLength;

        QTest::newRow("connect") << QStringList{"connect"} << "Connect";
        QTest::newRow("disconnect") << QStringList{"disconnect"} << "Disconnect";
        QTest::newRow("status") << QStringList{"status"} << "status";
        QTest::newRow("watch") << QStringList{"watch"} << "watch";

        QTest::newRow("send") << QStringList{"send", "V?\\r"} << "SendBytes V?\\x0D";
        QTest::newRow("send every escape")
            << QStringList{"send", "AT\\x2a\\r\\n\\t\\\\"} << "SendBytes AT*\\x0D\\x0A\\x09\\\\";
        QTest::newRow("send NUL") << QStringList{"send", "ab\\x00cd\\0"}
                                  << "SendBytes ab\\x00cd\\x00";
        QTest::newRow("send as typed") << QStringList{"send", "a b"} << "SendBytes a b";
        QTest::newRow("send Latin-1") << QStringList{"send", "\u00e9"} << "SendBytes \\xE9";
        QTest::newRow("send outside Latin-1") << QStringList{"send", "\u20ac"} << "SendBytes ?";
        QTest::newRow("send bad\\q") << QStringList{"send", "bad\\q"} << BadEscape;
        QTest::newRow("send \\x4") << QStringList{"send", "\\x4"} << BadEscape;
        QTest::newRow("send \\xZZ") << QStringList{"send", "\\xZZ"} << BadEscape;
        QTest::newRow("send trailing \\") << QStringList{"send", "AT\\"} << BadEscape;

        QTest::newRow("nothing") << QStringList{} << "usage: missing COMMAND";
        QTest::newRow("unknown") << QStringList{"fly"} << "usage: unknown command 'fly'";
        QTest::newRow("commands are lower case")
            << QStringList{"ON", "B1"} << "usage: unknown command 'ON'";
        QTest::newRow("an option")
            << QStringList{"--verbose"} << "usage: unknown option '--verbose'";
        QTest::newRow("on without a load") << QStringList{"on"} << takes("on", "LOAD");
        QTest::newRow("off with two") << QStringList{"off", "B1", "B2"} << takes("off", "LOAD");
        QTest::newRow("set without a mask") << QStringList{"set"} << takes("set", "MASK");
        QTest::newRow("all-off with one")
            << QStringList{"all-off", "B1"} << takesNothing("all-off");
        QTest::newRow("pulse without a length")
            << QStringList{"pulse", "B3"} << takes("pulse", "LOAD MS");
        QTest::newRow("pulse with three")
            << QStringList{"pulse", "B3", "1", "2"} << takes("pulse", "LOAD MS");
        QTest::newRow("connect with one")
            << QStringList{"connect", "Comm1"} << takesNothing("connect");
        QTest::newRow("disconnect with one")
            << QStringList{"disconnect", "now"} << takesNothing("disconnect");
        QTest::newRow("send without text") << QStringList{"send"} << takes("send", "TEXT");
        QTest::newRow("send with two") << QStringList{"send", "AT", "\\r"} << takes("send", "TEXT");
        QTest::newRow("status with one") << QStringList{"status", "B1"} << takesNothing("status");
        QTest::newRow("watch with one") << QStringList{"watch", "B1"} << takesNothing("watch");
    }
    void commandLines() {
        QFETCH(QStringList, args);
        QFETCH(QString, parsed);
        QCOMPARE(described(parseCtlCommand(args)), parsed);
    }
};

QTEST_APPLESS_MAIN(CtlCommandTest)
#include "tst_ctlcommand.moc"
