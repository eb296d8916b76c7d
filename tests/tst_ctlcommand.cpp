// quindrel-ctl's command line, read without a bus: what each line asks the
// console for and which console, or the usage error it stops with; and the
// choice of a console among those a bus has.
#include "core/escapes.h"
#include "ctlcommand.h"
#include "lineoutput.h"

#include <QScopeGuard>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

using namespace quindrel;

namespace {

// The console the command goes to, after what it asks: nothing for the
// well-known name.
QString to(const CtlTarget& target) {
    // A well-known target adds nothing, so a row without --port or --console expects just the
    // call. The other two kinds append where it goes: port 2 gives ", to Comm2".
    switch (target.kind) {
        case CtlTarget::Kind::WellKnown: return {};
        case CtlTarget::Kind::Port: return QStringLiteral(", to Comm%1").arg(target.port);
        case CtlTarget::Kind::Console: return QStringLiteral(", to ") + target.busName;
    }
    // Reached only by a kind that has no case above; it would read like the well-known name, so a
    // new kind needs its own case.
    return {};
}

// Declared ahead because described() uses it before its definition.
QString call(const CtlCommand& c);

// One line for what was parsed: the call it makes and where, or "usage" and
// the problem.
QString described(const std::variant<CtlCommand, CtlUsageError>& parsed) {
    // get_if gives null when the variant holds a command, so the error branch is taken only for a
    // real usage error. The "usage: " put in front here is why the expected error texts below
    // carry it too.
    if (const auto* bad = std::get_if<CtlUsageError>(&parsed))
        return QStringLiteral("usage: ") + bad->problem;
    // Only the command is left after the early return above, so this get cannot throw.
    const CtlCommand& c = std::get<CtlCommand>(parsed);
    // The target follows the call: `--port 2 on B0` becomes "SetLoad 0 on, to Comm2". One string
    // thus checks both halves of the parse.
    return call(c) + to(c.target);
}

// Shows only the fields that belong to the verb, so a row says nothing of what the parser leaves
// in the others.
QString call(const CtlCommand& c) {
    using Verb = CtlCommand::Verb;
    switch (c.verb) {
        case Verb::Help: return QStringLiteral("help");
        case Verb::Version: return QStringLiteral("version");
        case Verb::SetLoad:
            return QStringLiteral("SetLoad %1 %2").arg(c.load).arg(c.on ? "on" : "off");
        case Verb::SetLoads:
            // Four digits, base 16, filled with zeros: mask 0 reads "0x0000" and 8193 reads
            // "0x2001". The digits come out in lower case, so 0XFFFF is expected back as "0xffff".
            return QStringLiteral("SetLoads 0x%1").arg(c.mask, 4, 16, QLatin1Char('0'));
        case Verb::TurnOffAll: return QStringLiteral("TurnOffAll");
        case Verb::Pulse: return QStringLiteral("Pulse %1 %2").arg(c.load).arg(c.ms);
        case Verb::Connect: return QStringLiteral("Connect");
        case Verb::Disconnect: return QStringLiteral("Disconnect");
        case Verb::Send:
            // The bytes are escaped again for display, so control bytes and NUL can be compared as
            // text. A carriage return typed as \r comes back as \x0D, not as it was typed.
            return QStringLiteral("SendBytes ") + QString::fromLatin1(escaped(c.bytes));
        case Verb::Status: return QStringLiteral("status");
        case Verb::Watch: return QStringLiteral("watch");
        case Verb::List: return QStringLiteral("list");
    }
    // No row expects "?", so a verb without a case above fails its comparison.
    return QStringLiteral("?");
}

// The bench's names file.
const QString NamesPath = QStringLiteral("/home/ann/.config/quindrel/names");
// Lamp is load 5, Bench fan is load 8 (the D loads follow the eight B loads) and B9 is load 6. B9
// can be a name because the labels stop at B7. Rows below depend on these three numbers.
const QString NamesText = QStringLiteral("B5 = Lamp\nD0 = Bench fan\nB6 = B9\n");
// Pairs the path used in messages with a function that parses the text when it is called, not now.
// The text is captured by value and so outlives this call; the counter is captured as a pointer
// and must outlive the returned object.
CtlLoadNames namesOf(const QString& text, int* reads = nullptr) {
    return {NamesPath, [text, reads](QStringList* problems) {
                // Counts calls of the reader, which is how a test sees whether the names were
                // asked for at all.
                if (reads) ++*reads;
                QList<NamesProblem> found;
                const LoadNames names = LoadNames::parse(text, &found);
                // Each line that was not taken is handed on as finished text with the path in it,
                // since the caller gets strings and not NamesProblem values.
                for (const NamesProblem& p : found)
                    problems->append(LoadNames::problemText(NamesPath, p));
                return names;
            }};
}
CtlLoadNames benchNames(int* reads = nullptr) { return namesOf(NamesText, reads); }
// The refusal for a load that is neither label, number nor name. Both values go into one arg()
// call, so a percent sign in what was typed would not be taken for a place marker.
QString noLoad(const char* text) {
    return QStringLiteral("usage: no load '%1': a load is B0-B7, D0-D7, 0-15 or a name in %2")
        .arg(QLatin1String(text), NamesPath);
}
// This and the constants below hold whole expected results, prefix included, because many rows
// share each one. A change of wording in the parser is then followed in one place.
const QString BadPort = QStringLiteral("usage: --port takes a port number, 1 to 4");
const QString BadConsole = QStringLiteral(
    "usage: --console takes a console's bus name as list prints it "
    "(org.quindrel.Console.i4242, or i4242)");
const QString Once = QStringLiteral("usage: give --port or --console once");
const QString BadMask = QStringLiteral("usage: a mask is 0 to 0xFFFF");
const QString BadLength = QStringLiteral("usage: the pulse length is a number of milliseconds");
const QString BadEscape = QStringLiteral("usage: an escape is \\r, \\n, \\t, \\0, \\\\ or \\xHH");
const QString Usage = QStringLiteral("usage");
// The answer to a wrong number of operands, the same for too few and too many: `on` and `off B1
// B2` both get it.
QString takes(const char* command, const char* operands) {
    return QStringLiteral("usage: %1 takes %2")
        .arg(QLatin1String(command), QLatin1String(operands));
}
QString takesNothing(const char* command) {
    return QStringLiteral("usage: %1 takes nothing after it").arg(QLatin1String(command));
}

}  // namespace

// Checks the parser and the choice of a console as plain functions, then the output writer over a
// real pipe. The first two are table driven: Qt Test runs a slot once for each row of the slot
// with the same name and _data at its end.
class CtlCommandTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandLines_data() {
        // The column names and types must match the QFETCH lines in commandLines(), which look
        // them up by name when the test runs.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("parsed");

        QTest::newRow("help") << QStringList{"--help"} << "help";
        QTest::newRow("-h") << QStringList{"-h"} << "help";
        // `on` lacks its load here, yet there is no usage error: what follows --help is not
        // checked.
        QTest::newRow("help, whatever follows") << QStringList{"--help", "on"} << "help";
        QTest::newRow("version") << QStringList{"--version"} << "version";

        // Labels count B0-B7 as 0 to 7 and D0-D7 as 8 to 15, in either case, so d7 is 8 + 7 = 15.
        // A bare number is the load itself.
        QTest::newRow("on B0") << QStringList{"on", "B0"} << "SetLoad 0 on";
        QTest::newRow("off d7") << QStringList{"off", "d7"} << "SetLoad 15 off";
        QTest::newRow("on by number") << QStringList{"on", "13"} << "SetLoad 13 on";
        QTest::newRow("off 0") << QStringList{"off", "0"} << "SetLoad 0 off";
        // One past the last B label, and the names file has no B8 either, so it is refused as an
        // unknown load. 16 is likewise one past the last number.
        QTest::newRow("on B8") << QStringList{"on", "B8"} << noLoad("B8");
        QTest::newRow("on 16") << QStringList{"on", "16"} << noLoad("16");
        QTest::newRow("on -1") << QStringList{"on", "-1"} << noLoad("-1");
        QTest::newRow("off C1") << QStringList{"off", "C1"} << noLoad("C1");
        QTest::newRow("on nothing") << QStringList{"on", ""} << noLoad("");

        // 0x2001 is 8192 + 1 = 8193, so this row and the next must give the same mask.
        QTest::newRow("set hex") << QStringList{"set", "0x2001"} << "SetLoads 0x2001";
        QTest::newRow("set decimal") << QStringList{"set", "8193"} << "SetLoads 0x2001";
        QTest::newRow("set 0XFFFF") << QStringList{"set", "0XFFFF"} << "SetLoads 0xffff";
        QTest::newRow("set 0") << QStringList{"set", "0"} << "SetLoads 0x0000";
        // 0x10000 is 65536, one more than sixteen bits hold. It must be refused, not cut down to
        // 0, which would ask for all loads off.
        QTest::newRow("set 0x10000") << QStringList{"set", "0x10000"} << BadMask;
        QTest::newRow("set 65536") << QStringList{"set", "65536"} << BadMask;
        QTest::newRow("set -1") << QStringList{"set", "-1"} << BadMask;
        QTest::newRow("set 0x") << QStringList{"set", "0x"} << BadMask;
        QTest::newRow("set B0") << QStringList{"set", "B0"} << BadMask;
        QTest::newRow("set 0xG1") << QStringList{"set", "0xG1"} << BadMask;
        // Numbers as typed, nothing else: no sign, space or leading zero.
        QTest::newRow("set +5") << QStringList{"set", "+5"} << BadMask;
        QTest::newRow("set ' 5'") << QStringList{"set", " 5"} << BadMask;
        QTest::newRow("set 05") << QStringList{"set", "05"} << BadMask;
        QTest::newRow("set 0x+5") << QStringList{"set", "0x+5"} << BadMask;
        // Zeros after 0x are fine, unlike the leading zero of the decimal 05 above.
        QTest::newRow("set 0x0101") << QStringList{"set", "0x0101"} << "SetLoads 0x0101";

        QTest::newRow("all-off") << QStringList{"all-off"} << "TurnOffAll";

        QTest::newRow("pulse") << QStringList{"pulse", "B3", "500"} << "Pulse 3 500";
        // Zero is a valid length to the parser and is passed on as it is.
        QTest::newRow("pulse of nothing") << QStringList{"pulse", "D0", "0"} << "Pulse 8 0";
        QTest::newRow("pulse D8") << QStringList{"pulse", "D8", "500"} << noLoad("D8");
        // Both operands are wrong; the load is looked at first, so its error is the one given.
        QTest::newRow("bad load before bad length")
            << QStringList{"pulse", "B10", "soon"} << noLoad("B10");
        QTest::newRow("pulse -1") << QStringList{"pulse", "B3", "-1"} << BadLength;
        QTest::newRow("pulse 1.5") << QStringList{"pulse", "B3", "1.5"} << BadLength;
        QTest::newRow("pulse 1s") << QStringList{"pulse", "B3", "1s"} << BadLength;
        // One more than the largest 32-bit int, 2147483647, which the next row shows is still
        // taken.
        QTest::newRow("pulse past an int") << QStringList{"pulse", "B3", "2147483648"} << BadLength;
        QTest::newRow("pulse the longest")
            << QStringList{"pulse", "B3", "2147483647"} << "Pulse 3 2147483647";
        QTest::newRow("pulse +500") << QStringList{"pulse", "B3", "+500"} << BadLength;
        QTest::newRow("pulse 0500") << QStringList{"pulse", "B3", "0500"} << BadLength;
        QTest::newRow("pulse '500 '") << QStringList{"pulse", "B3", "500 "} << BadLength;

        QTest::newRow("connect") << QStringList{"connect"} << "Connect";
        QTest::newRow("disconnect") << QStringList{"disconnect"} << "Disconnect";
        QTest::newRow("status") << QStringList{"status"} << "status";
        QTest::newRow("watch") << QStringList{"watch"} << "watch";

        // The C++ literal holds a backslash and an r, as a user would type them. The parser makes
        // one byte of the two, and call() shows it as \x0D.
        QTest::newRow("send") << QStringList{"send", "V?\\r"} << "SendBytes V?\\x0D";
        // \x2a is an asterisk, which is printable and so comes back as itself; the doubled
        // backslash is one byte and is shown doubled again.
        QTest::newRow("send every escape")
            << QStringList{"send", "AT\\x2a\\r\\n\\t\\\\"} << "SendBytes AT*\\x0D\\x0A\\x09\\\\";
        // An \x escape takes exactly two digits, so the c and d after \x00 stay text although they
        // are hex digits too. The NUL must not end the text: six bytes are sent, the last of them
        // another NUL.
        QTest::newRow("send NUL") << QStringList{"send", "ab\\x00cd\\0"}
                                  << "SendBytes ab\\x00cd\\x00";
        QTest::newRow("send as typed") << QStringList{"send", "a b"} << "SendBytes a b";
        // U+00E9 has a place in Latin-1 and goes out as the single byte E9. The euro sign in the
        // next row has none and is sent as a question mark, without an error.
        QTest::newRow("send Latin-1") << QStringList{"send", "\u00e9"} << "SendBytes \\xE9";
        QTest::newRow("send outside Latin-1") << QStringList{"send", "\u20ac"} << "SendBytes ?";
        QTest::newRow("send bad\\q") << QStringList{"send", "bad\\q"} << BadEscape;
        // One digit where two are needed; the next rows have two characters that are not hex
        // digits, and a backslash with nothing after it.
        QTest::newRow("send \\x4") << QStringList{"send", "\\x4"} << BadEscape;
        QTest::newRow("send \\xZZ") << QStringList{"send", "\\xZZ"} << BadEscape;
        QTest::newRow("send trailing \\") << QStringList{"send", "AT\\"} << BadEscape;

        QTest::newRow("nothing") << QStringList{} << "usage: missing COMMAND";
        QTest::newRow("unknown") << QStringList{"fly"} << "usage: unknown command 'fly'";
        QTest::newRow("commands are lower case")
            << QStringList{"ON", "B1"} << "usage: unknown command 'ON'";
        // A leading dash makes it an unknown option and not an unknown command, even with no
        // command after it.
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

        // The loads' names, in any case, wherever a load goes.
        QTest::newRow("on a name") << QStringList{"on", "Lamp"} << "SetLoad 5 on";
        // The name has a space in it but is one argument, as a shell passes it when quoted. Bench
        // fan names D0, which is load 8.
        QTest::newRow("off a name in another case")
            << QStringList{"off", "BENCH FAN"} << "SetLoad 8 off";
        QTest::newRow("pulse a name") << QStringList{"pulse", "lamp", "200"} << "Pulse 5 200";
        // B9 is out of range as a label, so it is looked up as a name and found, in another case,
        // on B6: load 6.
        QTest::newRow("a name that looks like a label")
            << QStringList{"on", "b9"} << "SetLoad 6 on";
        QTest::newRow("a label before a name") << QStringList{"on", "b5"} << "SetLoad 5 on";
        QTest::newRow("a name that is not there") << QStringList{"on", "Pump"} << noLoad("Pump");
        // Names match whole; the start of "Bench fan" is not enough.
        QTest::newRow("part of a name") << QStringList{"on", "Bench"} << noLoad("Bench");
        // Lamp is found, so the error is about the length, unlike the row above where both
        // operands were bad.
        QTest::newRow("a name with a bad length")
            << QStringList{"pulse", "Lamp", "soon"} << BadLength;

        // Which console: before the command, --port N or --console NAME.
        QTest::newRow("--port") << QStringList{"--port", "2", "on", "B0"}
                                << "SetLoad 0 on, to Comm2";
        QTest::newRow("--port=4") << QStringList{"--port=4", "status"} << "status, to Comm4";
        QTest::newRow("--port with a name")
            << QStringList{"--port", "1", "off", "Lamp"} << "SetLoad 5 off, to Comm1";
        // Both sides of the range are covered: 0 and 5 are refused, while 1 and 4 are taken in
        // rows above.
        QTest::newRow("--port 0") << QStringList{"--port", "0", "status"} << BadPort;
        QTest::newRow("--port 5") << QStringList{"--port", "5", "status"} << BadPort;
        QTest::newRow("--port Comm2") << QStringList{"--port", "Comm2", "status"} << BadPort;
        QTest::newRow("--port=") << QStringList{"--port=", "status"} << BadPort;
        QTest::newRow("--port 02") << QStringList{"--port", "02", "status"} << BadPort;
        QTest::newRow("--port +2") << QStringList{"--port", "+2", "status"} << BadPort;
        QTest::newRow("--port without N")
            << QStringList{"--port"} << "usage: missing value after '--port'";
        // The option used up its value, so 2 is not mistaken for the command.
        QTest::newRow("--port without a command")
            << QStringList{"--port", "2"} << "usage: missing COMMAND";
        // The short form is completed to the full bus name, so both spellings lead to the same
        // target.
        QTest::newRow("--console, short") << QStringList{"--console", "i4242", "connect"}
                                          << "Connect, to org.quindrel.Console.i4242";
        QTest::newRow("--console, whole")
            << QStringList{"--console", "org.quindrel.Console.i17", "watch"}
            << "watch, to org.quindrel.Console.i17";
        QTest::newRow("--console=")
            << QStringList{"--console=i1", "all-off"} << "TurnOffAll, to org.quindrel.Console.i1";
        // Naming the well-known name gives the same target as giving no option, hence no ", to" in
        // the result.
        QTest::newRow("--console, the well-known name")
            << QStringList{"--console", "org.quindrel.Console", "on", "B0"} << "SetLoad 0 on";
        QTest::newRow("--console lab") << QStringList{"--console", "lab", "status"} << BadConsole;
        QTest::newRow("--console i") << QStringList{"--console", "i", "status"} << BadConsole;
        // Bus names are case sensitive, so unlike a load's label the short form is not matched in
        // any case.
        QTest::newRow("--console I42") << QStringList{"--console", "I42", "status"} << BadConsole;
        QTest::newRow("--console of another service")
            << QStringList{"--console", "org.quindrel.Console.x1", "status"} << BadConsole;
        QTest::newRow("--console, a unique name")
            << QStringList{"--console", ":1.42", "status"} << BadConsole;
        QTest::newRow("--console without NAME")
            << QStringList{"--console"} << "usage: missing value after '--console'";
        QTest::newRow("--port and --console")
            << QStringList{"--port", "1", "--console", "i2", "status"} << Once;
        // Also covers the two spellings, with a space and with an equals sign: they count as the
        // same option.
        QTest::newRow("--port twice") << QStringList{"--port", "1", "--port=2", "status"} << Once;
        // Options are read from left to right, so the bad port stops the parse before --help is
        // seen. In the next row the port is good, and help keeps it as its target.
        QTest::newRow("a bad port before help") << QStringList{"--port", "9", "--help"} << BadPort;
        QTest::newRow("help after --port")
            << QStringList{"--port", "2", "--help"} << "help, to Comm2";
        // Once the command is read, the rest are its operands: `on` gets three, B0, --port and 2,
        // where it takes one.
        QTest::newRow("options before the command only")
            << QStringList{"on", "B0", "--port", "2"} << takes("on", "LOAD");
        QTest::newRow("-- ends the options") << QStringList{"--", "on", "B0"} << "SetLoad 0 on";
        // After -- the next word is the command, whatever it looks like. It begins with a dash, so
        // the answer is still the one for an unknown option.
        QTest::newRow("an option after --")
            << QStringList{"--", "--port", "2", "on", "B0"} << "usage: unknown option '--port'";
        QTest::newRow("an unknown option before the command")
            << QStringList{"--verbose", "on", "B0"} << "usage: unknown option '--verbose'";

        QTest::newRow("list") << QStringList{"list"} << "list";
        QTest::newRow("list with one") << QStringList{"list", "all"} << takesNothing("list");
        QTest::newRow("list with --port")
            << QStringList{"--port", "2", "list"} << "usage: list takes no --port or --console";
        // The well-known name is refused here too, although it gives the same target as no option:
        // what counts is that the option was given.
        QTest::newRow("list with --console")
            << QStringList{"--console", "org.quindrel.Console", "list"}
            << "usage: list takes no --port or --console";
    }
    void commandLines() {
        QFETCH(QStringList, args);
        QFETCH(QString, parsed);
        // The whole answer is compared as one string. Each row gets its own names reader, so no
        // row depends on another.
        QCOMPARE(described(parseCtlCommand(args, benchNames())), parsed);
    }

    // The names file is read only for a load given by name, once; a line
    // without a load, or with a label or number, never reads it.
    void namesFileReadForNamesAlone() {
        int reads = 0;
        // Covers labels in both cases, a number, a mask, a command without operands and a target
        // option. Each must also parse, or a count of zero would prove nothing.
        for (const QStringList& args :
             {QStringList{"on", "B5"}, QStringList{"pulse", "7", "10"}, QStringList{"set", "1"},
              QStringList{"status"}, QStringList{"--port", "2", "off", "d0"}})
            QVERIFY(std::holds_alternative<CtlCommand>(parseCtlCommand(args, benchNames(&reads))));
        QCOMPARE(reads, 0);
        QVERIFY(std::holds_alternative<CtlCommand>(
            parseCtlCommand({"pulse", "Lamp", "10"}, benchNames(&reads))));
        // The same counter goes on from zero, so 1 means a single read for this one line.
        QCOMPARE(reads, 1);
        // The file's lines that were not taken are said only when the name
        // asked for is not found, before the usage error: one of them may
        // have been meant to give it.
        const CtlLoadNames flawed = namesOf(QStringLiteral("B5 = Lamp\nD2 = 7\n"));
        // The second line of the text is faulty, but Lamp is found on the first, so a command
        // comes back and the fault is not mentioned.
        QVERIFY(std::holds_alternative<CtlCommand>(parseCtlCommand({"on", "lamp"}, flawed)));
        const auto missing = parseCtlCommand({"on", "Heater"}, flawed);
        QVERIFY(std::holds_alternative<CtlUsageError>(missing));
        // The order is the point: the skipped line with its number, 2, then the usage error, then
        // the hint. The path stands in the text twice, and a single arg() fills both places.
        QCOMPARE(usageErrorText(std::get<CtlUsageError>(missing)),
                 QStringLiteral("quindrel-ctl: %1:2: \"7\" is a load's label or number, not a "
                                "name; line skipped\n"
                                "quindrel-ctl: no load 'Heater': a load is B0-B7, D0-D7, 0-15 or a "
                                "name in %1\n"
                                "Try 'quindrel-ctl --help' for more information.\n")
                     .arg(NamesPath));
        // Without a names file to look in, a name is no load.
        QCOMPARE(described(parseCtlCommand({"on", "Lamp"})),
                 QStringLiteral("usage: no load 'Lamp': a load is B0-B7, D0-D7 or 0-15"));
    }

    // --port picks the one console that answers with that port; list prints
    // them by port, then by process.
    void consolesOnTheBus_data() {
        QTest::addColumn<QList<FoundConsole>>("consoles");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QStringList>("listed");

        // After the bus name come: whether it answered, its port, whether it is connected, and
        // whether it holds the well-known name. The listed lines below show each of them; only
        // this console has the well-known name after its state.
        const FoundConsole one{"org.quindrel.Console.i300", true, "Comm1", true, true};
        const FoundConsole two{"org.quindrel.Console.i41", true, "Comm2", false, false};
        const FoundConsole twoAgain{"org.quindrel.Console.i5000", true, "Comm2", true, false};
        const FoundConsole seven{"org.quindrel.Console.i7", true, "Comm7", false, false};
        // It gave no port, so its line shows a question mark, and it is listed after those that
        // answered although its process number is lower than theirs.
        const FoundConsole silent{"org.quindrel.Console.i12", false, {}, false, false};
        const QString oneLine = "org.quindrel.Console.i300 Comm1 connected org.quindrel.Console";
        const QString twoLine = "org.quindrel.Console.i41 Comm2 disconnected";
        const QString twoAgainLine = "org.quindrel.Console.i5000 Comm2 connected";
        const QString silentLine = "org.quindrel.Console.i12 ? not answering";

        QTest::newRow("none running")
            << QList<FoundConsole>{} << 1 << "no console is running" << QStringList{};
        QTest::newRow("the first") << QList<FoundConsole>{two, one} << 1
                                   << "org.quindrel.Console.i300" << QStringList{oneLine, twoLine};
        QTest::newRow("the second") << QList<FoundConsole>{two, one} << 2
                                    << "org.quindrel.Console.i41" << QStringList{oneLine, twoLine};
        QTest::newRow("no console on the port")
            << QList<FoundConsole>{one, two} << 3 << "no console has port Comm3"
            << QStringList{oneLine, twoLine};
        // The consoles are handed over out of order; the message and the list must both put i41
        // before i5000. With two on the port nothing is picked, and the user is told how to
        // choose.
        QTest::newRow("two on the port, by process")
            << QList<FoundConsole>{twoAgain, one, two} << 2
            << "2 consoles have port Comm2: org.quindrel.Console.i41, "
               "org.quindrel.Console.i5000; pick one with --console"
            << QStringList{oneLine, twoLine, twoAgainLine};
        // The silent console might be the one with that port, so the refusal names it instead of
        // just saying there is none.
        QTest::newRow("one that does not answer")
            << QList<FoundConsole>{silent, one} << 2
            << "no console has port Comm2; org.quindrel.Console.i12 did not answer"
            << QStringList{oneLine, silentLine};
        // One match is enough: a console that did not answer does not hold up the choice.
        QTest::newRow("the one that answers")
            << QList<FoundConsole>{silent, two} << 2 << "org.quindrel.Console.i41"
            << QStringList{twoLine, silentLine};
        // Comm7 is more than --port accepts, yet such a console can be on the bus. It sorts after
        // Comm2 because the port comes before the process number, 7 against 41.
        QTest::newRow("a port past the field's, by number")
            << QList<FoundConsole>{seven, two} << 2 << "org.quindrel.Console.i41"
            << QStringList{twoLine, "org.quindrel.Console.i7 Comm7 disconnected"};
    }
    void consolesOnTheBus() {
        QFETCH(QList<FoundConsole>, consoles);
        QFETCH(int, port);
        QFETCH(QString, picked);
        QFETCH(QStringList, listed);
        const PortPick pick = pickByPort(consoles, port);
        // Column "picked" holds either the chosen bus name or the problem, whichever the pick
        // gave.
        QCOMPARE(pick.busName.isEmpty() ? pick.problem : pick.busName, picked);
        // Exactly one of the two must be set. The line above could not show this, since it ignores
        // a problem that comes along with a name.
        QVERIFY(pick.busName.isEmpty() != pick.problem.isEmpty());
        QStringList lines;
        for (const FoundConsole& c : sortedConsoles(consoles)) lines.append(listLine(c));
        QCOMPARE(lines, listed);
    }

    // watch's output: a reader that stops reading holds the writer alone;
    // what waits is bounded, and once read again everything goes, in order.
    void outputToAStoppedReader() {
        int fds[2];
        QVERIFY(::pipe2(fds, O_CLOEXEC) == 0);
        // Set up only after pipe2() succeeded, so the descriptors are valid. A failing QVERIFY
        // returns from the slot at once, and the guard closes them then too. LineOutput is
        // declared later and so is destroyed before its descriptor is closed.
        const auto closeBoth = qScopeGuard([&] {
            ::close(fds[0]);
            ::close(fds[1]);
        });
        // The pipe's capacity is asked for because it differs between systems; the limits checked
        // below are worked out from it.
        const int pipeSize = ::fcntl(fds[1], F_GETPIPE_SZ);
        constexpr qsizetype Bound = 256 * 1024;
        LineOutput out(fds[1], Bound);
        QByteArray taken;
        // Nobody reads yet, so the loop ends only when a write is refused. Each line is 100 bytes,
        // 99 with the number filled up by dots and the line feed, so a lost or misplaced line
        // changes the text.
        for (int n = 0;; ++n) {
            const QByteArray line = QByteArray::number(n).rightJustified(99, '.') + '\n';
            if (!out.write(line)) break;
            // Only accepted lines are noted down. The final comparison therefore also shows that
            // the refused line left nothing behind in the output.
            taken += line;
        }
        // What waits is bounded; the pipe's own buffer holds the rest.
        QVERIFY2(taken.size() > Bound - 100 && taken.size() <= Bound + pipeSize,
                 QByteArray::number(taken.size()));
        // Of what was accepted, at most one pipe's worth can have left. With a pipe of 65536
        // bytes, more than 262144 - 100 - 65536 = 196508 must still wait.
        QVERIFY(out.waiting() > Bound - 100 - pipeSize);
        // A refusal lasts while nothing is read: another 100 bytes do not fit either.
        QVERIFY(!out.write(QByteArray(100, 'x')));
        QByteArray read;
        // Started only now, after the checks on the full output. It has to run beside finish(),
        // because what waits goes out only as the pipe is emptied.
        std::thread reader([&] {
            char buffer[65536];
            // Stops by count and not at the end of the stream: the write end stays open until the
            // guard runs, so a further read would block instead of returning 0. Nothing changes
            // `taken` while the thread reads its size.
            while (read.size() < taken.size()) {
                const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
                if (n <= 0) break;
                read.append(buffer, n);
            }
        });
        out.finish();
        // The join comes before the checks for two reasons: `read` belongs to the thread until
        // then, and a QVERIFY that returned with the thread still joinable would end the whole
        // program.
        reader.join();
        QCOMPARE(out.waiting(), 0);
        // Equal bytes mean that nothing was lost, repeated or put out of order across the stop.
        QVERIFY(read == taken);
    }
};

// Runs the tests without an application object; none of them needs an event loop or a bus.
QTEST_APPLESS_MAIN(CtlCommandTest)
#include "tst_ctlcommand.moc"
