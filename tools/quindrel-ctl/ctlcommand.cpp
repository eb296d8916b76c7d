/*
 * Turns command-line arguments into a CtlCommand or a usage error, and what consoles answered into
 * the lines to print. parseCtlCommand lets pickTarget read the leading options, then matches the
 * command word together with its number of operands; what matches nothing goes to wrongCommand,
 * which words the error. Problems are returned as values, so the caller decides where they are
 * printed and with which exit status. The second half sorts consoles, picks one by port and
 * formats properties and signals, working on its arguments alone.
 */
#include "ctlcommand.h"

#include "core/escapes.h"
#include "core/interlock.h"
#include "core/loadtable.h"
#include "core/names.h"
#include "scripting/busnames.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace quindrel {

const char CtlUsage[] =
    "usage: quindrel-ctl [--port N | --console NAME] COMMAND\n"
    "  on LOAD | off LOAD   switch one load (B0-B7, D0-D7, 0-15 or its name)\n"
    "  set MASK             every load at once; bit k is load k (0x2001, 8193)\n"
    "  all-off              every load off\n"
    "  pulse LOAD MS        a load on for MS milliseconds, then off\n"
    "  connect | disconnect open or close the console's port\n"
    "  send TEXT            a command, with \\r \\n \\t \\0 \\\\ and \\xHH decoded\n"
    "  status               the connection, the port, its device and the sixteen loads\n"
    "  watch                print load changes and received bytes until Ctrl+C\n"
    "  list                 every console: its bus name, its port, connected or not\n"
    "  --port N             to the console whose port is CommN (1-4)\n"
    "  --console NAME       to the console of that bus name, as list prints it (or i4242)\n"
    "  --help | --version   this text, or the version\n"
    "Without --port or --console, to org.quindrel.Console: the console started first.\n"
    "A load's name comes from $XDG_CONFIG_HOME/quindrel/names (~/.config/quindrel/names).\n"
    "Exit status: 0 done, 1 refused by the console, 2 bad usage, 3 no console running\n"
    "(or none, or more than one, with that port).\n";

namespace {

// Each command with the operands it takes.
struct VerbUsage {
    const char* name;
    const char* operands;
};
// Read only to word errors. A command added here also needs its branch in parseCtlCommand, or its
// correct use ends in wrongCommand and is told what operands it takes.
constexpr VerbUsage Verbs[] = {
    {"on", "LOAD"},       {"off", "LOAD"},      {"set", "MASK"},         {"all-off", nullptr},
    {"pulse", "LOAD MS"}, {"connect", nullptr}, {"disconnect", nullptr}, {"send", "TEXT"},
    {"status", nullptr},  {"watch", nullptr},   {"list", nullptr},
};

// A command line that names no command, an unknown one, or a known one with
// the wrong number of operands.
CtlUsageError wrongCommand(const QStringList& args) {
    if (args.isEmpty()) return {QStringLiteral("missing COMMAND")};
    const QString& command = args.at(0);
    // pickTarget stops at the first argument it does not know, so a mistyped option such as --prt
    // arrives here in the command's place.
    if (command.startsWith(QLatin1Char('-')))
        return {QStringLiteral("unknown option '%1'").arg(command)};
    // A name found here had the wrong number of operands, since parseCtlCommand has already tried
    // it with the right one: "on" alone gives "on takes LOAD".
    for (const VerbUsage& verb : Verbs)
        if (command == QLatin1String(verb.name))
            return {verb.operands ? QStringLiteral("%1 takes %2").arg(command, verb.operands)
                                  : QStringLiteral("%1 takes nothing after it").arg(command)};
    return {QStringLiteral("unknown command '%1'").arg(command)};
}

// A label or a number as it stands; anything else is looked up in the names
// file, which is read for it.
std::variant<uint, CtlUsageError> parseLoad(const QString& text, const CtlLoadNames& names) {
    // Tried first, so a label or number keeps its meaning even if the names file gives the same
    // text to another load.
    if (const auto load = loadNumberOf(text)) return uint(*load);
    QStringList problems;
    // The default CtlLoadNames has an empty read, and calling an empty std::function throws.
    if (names.read)
        if (const auto load = names.read(&problems).loadOf(text)) return uint(*load);
    if (names.path.isEmpty())
        return CtlUsageError{
            QStringLiteral("no load '%1': a load is B0-B7, D0-D7 or 0-15").arg(text)};
    return CtlUsageError{
        QStringLiteral("no load '%1': a load is B0-B7, D0-D7, 0-15 or a name in %2")
            .arg(text, names.path),
        problems};
}

// Decimal or 0x form, to 16 bits: 0x2001 and 8193 (8192 + 1) both set bits 13 and 0.
std::optional<ushort> parseMask(const QString& text) {
    if (!text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        // The limit is the largest ushort, so that the cast drops no bits.
        const std::optional<int> value = plainNumber(text, 0xFFFF);
        return value ? std::optional<ushort>(ushort(*value)) : std::nullopt;
    }
    // Hexadecimal digits alone after the 0x, leading zeros as a mask has them.
    const QString digits = text.mid(2);
    // toUInt would also take spaces around the digits or a sign, hence the check of each
    // character. Four digits are exactly 16 bits; 0x00001 is refused for its length although its
    // value would fit.
    if (digits.isEmpty() || digits.size() > 4 ||
        !std::all_of(digits.cbegin(), digits.cend(), [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        }))
        return std::nullopt;
    return ushort(digits.toUInt(nullptr, 16));
}

// A console's own name whole, or its part after the well-known name's dot.
std::optional<QString> consoleBusName(const QString& text) {
    // Only the form is checked; no console need have the name. "i4242" becomes
    // org.quindrel.Console.i4242, and 4242 is what must remain after the prefix.
    const QString wellKnown = QLatin1String(ServiceName);
    if (text == wellKnown) return text;
    const QString whole =
        text.startsWith(wellKnown + QLatin1Char('.')) ? text : wellKnown + QLatin1Char('.') + text;
    const QString prefix = QLatin1String(ConsoleNamePrefix);
    // Cut before the prefix is compared: mid past the end gives an empty view, so a short text is
    // refused below. The view points into whole, which must stay unchanged while it is used.
    const QStringView pid = QStringView(whole).mid(prefix.size());
    // Ten digits are enough for the largest 32-bit number, 4294967295.
    if (!whole.startsWith(prefix) || pid.isEmpty() || pid.size() > 10 ||
        !std::all_of(pid.begin(), pid.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    return whole;
}

// The options before the command, which say which console it goes to; what
// is left is the command. Help and version end the reading at once.
struct Picked {
    CtlTarget target;
    // Kept apart from target.kind, because --console org.quindrel.Console leaves the kind at
    // WellKnown and must still count as given.
    bool given = false;     // --port or --console was there
    qsizetype command = 0;  // the command's index in the arguments
    // Help or Version; when set, command is not filled in and must not be used.
    std::optional<CtlCommand::Verb> early;
};

std::variant<Picked, CtlUsageError> pickTarget(const QStringList& args) {
    Picked picked;
    qsizetype i = 0;
    // Each round consumes one option with its value, and the first argument that is neither ends
    // the loop. For "--port 2 on B0" the first round moves i from 0 to 2, where "on" stops it, so
    // command is 2.
    while (i < args.size()) {
        const QString& arg = args.at(i);
        if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            picked.early = CtlCommand::Verb::Help;
            return picked;
        }
        if (arg == QLatin1String("--version")) {
            picked.early = CtlCommand::Verb::Version;
            return picked;
        }
        // Skipped itself; whatever follows is the command, even if it looks like an option.
        if (arg == QLatin1String("--")) {
            ++i;
            break;
        }
        QString option = arg, value;
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        // "--port=2" splits into --port and 2. Without "=" the value is the next argument.
        if (equals > 0) {
            option = arg.left(equals);
            value = arg.mid(equals + 1);
        }
        const bool port = option == QLatin1String("--port");
        if (!port && option != QLatin1String("--console")) break;
        // Tests for a missing "=", not for an empty value: "--console=" has its value, an empty
        // one, and does not take the next argument.
        if (equals < 0) {
            if (i + 1 >= args.size())
                return CtlUsageError{QStringLiteral("missing value after '%1'").arg(option)};
            // Taken whatever it looks like, so in "--port --help" the value is "--help" and no
            // help is shown.
            value = args.at(++i);
        }
        ++i;
        // A repeat is refused even when both name the same console, so neither silently wins.
        if (picked.given) return CtlUsageError{QStringLiteral("give --port or --console once")};
        picked.given = true;
        if (port) {
            // Text that is no number becomes 0, so the one test below refuses both that and a real
            // 0.
            picked.target.port = plainNumber(value, FieldPorts).value_or(0);
            if (picked.target.port < 1)
                return CtlUsageError{
                    QStringLiteral("--port takes a port number, 1 to %1").arg(FieldPorts)};
            picked.target.kind = CtlTarget::Kind::Port;
            continue;
        }
        const std::optional<QString> name = consoleBusName(value);
        if (!name)
            return CtlUsageError{
                QStringLiteral("--console takes a console's bus name as list prints it "
                               "(org.quindrel.Console.i4242, or i4242)")};
        // The well-known name keeps the default kind, exactly as if no option had been given.
        if (*name != QLatin1String(ServiceName)) {
            picked.target.kind = CtlTarget::Kind::Console;
            picked.target.busName = *name;
        }
    }
    // Equals args.size() when only options were given; mid then yields an empty list and the
    // caller reports a missing command.
    picked.command = i;
    return picked;
}

}  // namespace

std::variant<CtlCommand, CtlUsageError> parseCtlCommand(const QStringList& all,
                                                        const CtlLoadNames& names) {
    using Verb = CtlCommand::Verb;
    const auto target = pickTarget(all);
    if (const auto* bad = std::get_if<CtlUsageError>(&target)) return *bad;
    const Picked& picked = std::get<Picked>(target);
    // Every command is built through this, so that none loses the picked target; the fields its
    // verb does not use keep their defaults.
    const auto plain = [&](Verb verb) {
        CtlCommand c;
        c.verb = verb;
        c.target = picked.target;
        return c;
    };
    // Nothing after --help or --version is examined, but what stands before is: "--port 0 --help"
    // is still a usage error.
    if (picked.early) return plain(*picked.early);
    const QStringList args = all.mid(picked.command);
    if (args.isEmpty()) return wrongCommand(args);
    const QString command = args.at(0);
    const qsizetype operands = args.size() - 1;
    // The count is part of each match below, so inside a branch args.at(1), and args.at(2) for
    // pulse, are known to exist.
    const auto needs = [&](qsizetype n) { return operands == n; };
    const auto is = [&](const char* name) { return command == QLatin1String(name); };

    if ((is("on") || is("off")) && needs(1)) {
        const auto load = parseLoad(args.at(1), names);
        if (const auto* bad = std::get_if<CtlUsageError>(&load)) return *bad;
        CtlCommand c = plain(Verb::SetLoad);
        c.load = std::get<uint>(load);
        c.on = is("on");
        return c;
    }
    if (is("set") && needs(1)) {
        const auto mask = parseMask(args.at(1));
        if (!mask) return CtlUsageError{QStringLiteral("a mask is 0 to 0xFFFF")};
        CtlCommand c = plain(Verb::SetLoads);
        c.mask = *mask;
        return c;
    }
    if (is("all-off") && needs(0)) return plain(Verb::TurnOffAll);
    if (is("pulse") && needs(2)) {
        // The load is checked before the length, so a command wrong in both reports the load.
        const auto load = parseLoad(args.at(1), names);
        if (const auto* bad = std::get_if<CtlUsageError>(&load)) return *bad;
        // The limit is what c.ms can hold; no shorter pulse limit is set here.
        const std::optional<int> ms = plainNumber(args.at(2), std::numeric_limits<int>::max());
        if (!ms)
            return CtlUsageError{QStringLiteral("the pulse length is a number of milliseconds")};
        CtlCommand c = plain(Verb::Pulse);
        c.load = std::get<uint>(load);
        c.ms = *ms;
        return c;
    }
    if (is("connect") && needs(0)) return plain(Verb::Connect);
    if (is("disconnect") && needs(0)) return plain(Verb::Disconnect);
    if (is("send") && needs(1)) {
        // In the line's code page, as the command box sends what is typed:
        // a character outside it goes as "?". Bytes, so that a NUL goes too.
        const auto bytes = unescaped(args.at(1).toLatin1());
        // One bad escape refuses the whole text, so a command is never sent in part.
        if (!bytes)
            return CtlUsageError{QStringLiteral("an escape is \\r, \\n, \\t, \\0, \\\\ or \\xHH")};
        CtlCommand c = plain(Verb::Send);
        c.bytes = *bytes;
        return c;
    }
    if (is("status") && needs(0)) return plain(Verb::Status);
    if (is("watch") && needs(0)) return plain(Verb::Watch);
    if (is("list") && needs(0)) {
        // Every console, whichever was picked.
        if (picked.given) return CtlUsageError{QStringLiteral("list takes no --port or --console")};
        return plain(Verb::List);
    }
    return wrongCommand(args);
}

QString usageErrorText(const CtlUsageError& error) {
    QString text;
    for (const QString& note : error.notes) text += QStringLiteral("quindrel-ctl: %1\n").arg(note);
    return text +
           QStringLiteral("quindrel-ctl: %1\nTry 'quindrel-ctl --help' for more information.\n")
               .arg(error.problem);
}

namespace {

// "Comm2" gives 2. Any other form, an empty port included, gives 0 and so sorts before port 1.
int portNumber(const QString& port) {
    return port.startsWith(QLatin1String("Comm")) ? port.mid(4).toInt() : 0;
}
// Compared as a number, so that process 999 comes before 4242; as text it would come after.
qint64 processOf(const QString& busName) {
    return busName.mid(QLatin1String(ConsoleNamePrefix).size()).toLongLong();
}

}  // namespace

QList<FoundConsole> sortedConsoles(QList<FoundConsole> consoles) {
    // Consoles equal in all three keys keep the order they came in.
    std::stable_sort(consoles.begin(), consoles.end(),
                     [](const FoundConsole& a, const FoundConsole& b) {
                         // Those that answered come first, then the lower port, then the lower
                         // process: Comm2/i50, Comm1/i900, Comm2/i7 become i900, i7, i50.
                         if (a.answered != b.answered) return a.answered;
                         const int pa = portNumber(a.port), pb = portNumber(b.port);
                         if (pa != pb) return pa < pb;
                         return processOf(a.busName) < processOf(b.busName);
                     });
    return consoles;
}

QString listLine(const FoundConsole& console) {
    // Port and connection are left out, as without an answer they hold nothing learned from the
    // console.
    if (!console.answered) return console.busName + QStringLiteral(" ? not answering");
    // The three values go in with one arg call, so a "%2" inside a value is not replaced by the
    // next.
    QString line =
        QStringLiteral("%1 %2 %3")
            .arg(console.busName, console.port,
                 console.connected ? QStringLiteral("connected") : QStringLiteral("disconnected"));
    if (console.wellKnown) line += QLatin1Char(' ') + QLatin1String(ServiceName);
    return line;
}

// Exactly one field of the result is filled: busName when a single console matches, else problem.
PortPick pickByPort(const QList<FoundConsole>& consoles, int port) {
    if (consoles.isEmpty()) return {{}, noConsoleText()};
    const QString wanted = portFieldName(port);
    QStringList matching, silent;
    // Sorted so that the messages name consoles in the order list prints them.
    for (const FoundConsole& c : sortedConsoles(consoles)) {
        if (!c.answered)
            silent.append(c.busName);
        else if (c.port == wanted)
            matching.append(c.busName);
    }
    // A silent console does not prevent a match. It is named only when nothing matched, since it
    // may be the one with that port.
    if (matching.size() == 1) return {matching.first(), {}};
    if (matching.size() > 1)
        return {{},
                QStringLiteral("%1 consoles have port %2: %3; pick one with --console")
                    .arg(matching.size())
                    .arg(wanted, matching.join(QStringLiteral(", ")))};
    QString problem = QStringLiteral("no console has port %1").arg(wanted);
    if (!silent.isEmpty())
        problem += QStringLiteral("; %1 did not answer").arg(silent.join(QStringLiteral(", ")));
    return {{}, problem};
}

// A property missing from the map reads as its type's default: loads off, disconnected, empty
// text.
QByteArray statusText(const QVariantMap& properties) {
    const ushort loads = ushort(properties.value(QStringLiteral("Loads")).toUInt());
    QByteArray text = "connection: ";
    text +=
        properties.value(QStringLiteral("Connected")).toBool() ? "connected\n" : "disconnected\n";
    text += "port: " + properties.value(QStringLiteral("Port")).toString().toLocal8Bit() + '\n';
    text += "device: " + properties.value(QStringLiteral("Device")).toString().toLocal8Bit() + '\n';
    // Upper case is applied to the digits alone, before they join the "0x": a mask of 10 prints as
    // 0x000A.
    text += "loads: 0x" + QByteArray::number(loads, 16).toUpper().rightJustified(4, '0') + '\n';
    // Every load gets a line, on or off, whereas watchLoadsLine names just those that are on.
    for (int k = 0; k < LoadCount; ++k)
        text += loadName(k).toLatin1() + ((loads >> k) & 1 ? " on\n" : " off\n");
    // As the names file writes them, one group a line.
    for (const Interlock& group :
         properties.value(QStringLiteral("Interlocks")).value<QList<Interlock>>())
        text += "interlock: " + interlockText(group).toLatin1() + '\n';
    return text;
}

// 0x2001 gives "loads 0x2001" and then the names of loads 0 and 13; a mask of 0 gives "loads
// 0x0000" with nothing after it.
QByteArray watchLoadsLine(ushort mask) {
    QByteArray line =
        QByteArray("loads 0x") + QByteArray::number(mask, 16).toUpper().rightJustified(4, '0');
    for (int k = 0; k < LoadCount; ++k)
        if ((mask >> k) & 1) line += ' ' + loadName(k).toLatin1();
    return line;
}

// A raw newline among the bytes would split the line for whoever reads the output, hence escaped.
QByteArray watchReceivedLine(const QByteArray& bytes) { return "received " + escaped(bytes); }

QByteArray watchConnectionLine(bool connected) {
    return connected ? "connection connected" : "connection disconnected";
}

QString noConsoleText(const QString& name) {
    return name.isEmpty() ? QStringLiteral("no console is running")
                          : QStringLiteral("no console %1 is running").arg(name);
}

// The timeout ends the wait, not the console's work, so the text claims no failure. The division
// is whole: 10000 gives 10, but 1500 would print as 1.
QString noAnswerText() {
    return QStringLiteral("the console did not answer within %1 s; it may still be doing it")
        .arg(CtlCallTimeoutMs / 1000);
}

QString consoleEndedText(const QString& name) {
    return QStringLiteral("the console %1 has ended").arg(name);
}

// The caller must have stopped before sending anything to the new holder, because the text says
// so.
QString consoleReplacedText(const QString& name) {
    return QStringLiteral(
               "the console that had %1 has ended, and another console has it now; nothing was "
               "sent to that one")
        .arg(name);
}

}  // namespace quindrel
