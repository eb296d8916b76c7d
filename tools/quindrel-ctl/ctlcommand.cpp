#include "ctlcommand.h"

#include "core/escapes.h"
#include "core/names.h"

#include <optional>

namespace quindrel {

const char CtlUsage[] =
    "usage: quindrel-ctl COMMAND\n"
    "  on LOAD | off LOAD   switch one load (B0-B7, D0-D7 or 0-15)\n"
    "  set MASK             every load at once; bit k is load k (0x2001, 8193)\n"
    "  all-off              every load off\n"
    "  pulse LOAD MS        a load on for MS milliseconds, then off\n"
    "  connect | disconnect open or close the console's port\n"
    "  send TEXT            a command, with \\r \\n \\t \\0 \\\\ and \\xHH decoded\n"
    "  status               the connection, the port, its device and the sixteen loads\n"
    "  watch                print load changes and received bytes until Ctrl+C\n"
    "  --help | --version   this text, or the version\n"
    "Exit status: 0 done, 1 refused by the console, 2 bad usage, 3 no console running.\n";

namespace {

const QString BadLoad = QStringLiteral("a load is B0-B7, D0-D7 or 0-15");

// Each command with the operands it takes.
struct VerbUsage {
    const char* name;
    const char* operands;
};
constexpr VerbUsage Verbs[] = {
    {"on", "LOAD"},       {"off", "LOAD"},      {"set", "MASK"},         {"all-off", nullptr},
    {"pulse", "LOAD MS"}, {"connect", nullptr}, {"disconnect", nullptr}, {"send", "TEXT"},
    {"status", nullptr},  {"watch", nullptr},
};

// A command line that names no command, an unknown one, or a known one with
// the wrong number of operands.
CtlUsageError wrongCommand(const QStringList& args) {
    if (args.isEmpty()) return {QStringLiteral("missing COMMAND")};
    const QString& command = args.at(0);
    if (command.startsWith(QLatin1Char('-')))
        return {QStringLiteral("unknown option '%1'").arg(command)};
    for (const VerbUsage& verb : Verbs)
        if (command == QLatin1String(verb.name))
            return {verb.operands ? QStringLiteral("%1 takes %2").arg(command, verb.operands)
                                  : QStringLiteral("%1 takes nothing after it").arg(command)};
    return {QStringLiteral("unknown command '%1'").arg(command)};
}

std::optional<uint> parseLoad(const QString& text) {
    if (const auto load = loadNumberOf(text)) return uint(*load);
    return std::nullopt;
}

std::optional<ushort> parseMask(const QString& text) {
    bool ok = false;
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const uint value = hex ? text.mid(2).toUInt(&ok, 16) : text.toUInt(&ok, 10);
    if (!ok || value > 0xFFFF) return std::nullopt;
    return ushort(value);
}

}  // namespace

std::variant<CtlCommand, CtlUsageError> parseCtlCommand(const QStringList& args) {
    using Verb = CtlCommand::Verb;
    if (args.isEmpty()) return wrongCommand(args);
    const QString command = args.at(0);
    const qsizetype operands = args.size() - 1;
    const auto needs = [&](qsizetype n) { return operands == n; };
    const auto is = [&](const char* name) { return command == QLatin1String(name); };
    const auto plain = [](Verb verb) {
        CtlCommand c;
        c.verb = verb;
        return c;
    };

    if (is("--help") || is("-h")) return plain(Verb::Help);
    if (is("--version")) return plain(Verb::Version);
    if ((is("on") || is("off")) && needs(1)) {
        const auto load = parseLoad(args.at(1));
        if (!load) return CtlUsageError{BadLoad};
        CtlCommand c = plain(Verb::SetLoad);
        c.load = *load;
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
        const auto load = parseLoad(args.at(1));
        bool ok = false;
        const int ms = args.at(2).toInt(&ok);
        if (!load) return CtlUsageError{BadLoad};
        if (!ok || ms < 0)
            return CtlUsageError{QStringLiteral("the pulse length is a number of milliseconds")};
        CtlCommand c = plain(Verb::Pulse);
        c.load = *load;
        c.ms = ms;
        return c;
    }
    if (is("connect") && needs(0)) return plain(Verb::Connect);
    if (is("disconnect") && needs(0)) return plain(Verb::Disconnect);
    if (is("send") && needs(1)) {
        // In the line's code page, as the command box sends what is typed:
        // a character outside it goes as "?". Bytes, so that a NUL goes too.
        const auto bytes = unescaped(args.at(1).toLatin1());
        if (!bytes)
            return CtlUsageError{QStringLiteral("an escape is \\r, \\n, \\t, \\0, \\\\ or \\xHH")};
        CtlCommand c = plain(Verb::Send);
        c.bytes = *bytes;
        return c;
    }
    if (is("status") && needs(0)) return plain(Verb::Status);
    if (is("watch") && needs(0)) return plain(Verb::Watch);
    return wrongCommand(args);
}

QString usageErrorText(const CtlUsageError& error) {
    return QStringLiteral("quindrel-ctl: %1\nTry 'quindrel-ctl --help' for more information.\n")
        .arg(error.problem);
}

}  // namespace quindrel
