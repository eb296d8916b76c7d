// quindrel-ctl: switches the loads of the running console, connects it and
// sends commands through it, over the session bus (Linux) or the user's
// named pipes (Windows). The console does the work exactly as for a click,
// so its panel stays in step.
#include "consolelink.h"
#include "core/loadnames.h"
#include "core/names.h"
#include "ctlcommand.h"
#include "lineoutput.h"
#include "pulsestops.h"
#include "scripting/busnames.h"

#include <QCoreApplication>
#include <QStringList>
#include <QVariantList>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <variant>

using namespace quindrel;

namespace {

void say(const QString& line) { std::fprintf(stderr, "quindrel-ctl: %s\n", qPrintable(line)); }

int usage(const CtlUsageError& error) {
    std::fputs(qPrintable(usageErrorText(error)), stderr);
    return CtlBadUsage;
}

// The exit status of a call: 0 when it was done, else its failure's, said.
int done(const std::optional<LinkFailure>& failure) {
    if (!failure) return 0;
    say(failure->line);
    return failure->status;
}

// Connect, where a console already connected is done: a script that
// connects twice goes on.
int connect(ConsoleLink& link) {
    const auto failure = link.call(QStringLiteral("Connect"));
    if (failure && failure->error == QLatin1String(ErrorPrefix) + QLatin1String("AlreadyOpen")) {
        std::printf("already connected\n");
        return 0;
    }
    return done(failure);
}

int status(ConsoleLink& link) {
    // All in one answer, so that they are one moment's.
    const auto properties = link.properties();
    if (const auto* failure = std::get_if<LinkFailure>(&properties)) return done(*failure);
    std::fputs(statusText(std::get<QVariantMap>(properties)).constData(), stdout);
    return 0;
}

// One line for each console running.
int list(ConsoleLink& link) {
    const auto found = link.consoles();
    if (const auto* failure = std::get_if<LinkFailure>(&found)) return done(*failure);
    const QList<FoundConsole> consoles = sortedConsoles(std::get<QList<FoundConsole>>(found));
    if (consoles.isEmpty()) return done(LinkFailure{CtlNoConsole, noConsoleText()});
    for (const FoundConsole& console : consoles) std::printf("%s\n", qPrintable(listLine(console)));
    return 0;
}

// Prints the console's signals as lines until Ctrl+C or the console ends.
// The lines go out through a writer of their own, so that a reader that
// stops reading never stops this client from reading the console: the
// console then sees a client that keeps up, and this one falls behind on
// its own terms, as it does when the console drops it.
int watch(ConsoleLink& link) {
    LineOutput out(LineOutput::StandardOutput);
    const auto fellBehind = [&out] {
        out.finish();
        say(QStringLiteral("watch fell behind"));
        return CtlRefused;
    };
    const auto print = [&out](const QByteArray& line) -> std::optional<int> {
        if (out.write(line + '\n')) return std::nullopt;
        say(QStringLiteral("watch fell behind"));
        return CtlRefused;
    };
    WatchHandlers handlers;
    handlers.loads = [&](ushort mask) { return print(watchLoadsLine(mask)); };
    handlers.connection = [&](bool open) { return print(watchConnectionLine(open)); };
    handlers.received = [&](const QByteArray& bytes) { return print(watchReceivedLine(bytes)); };
    // Dropped by the console: what came before is printed, then said.
    handlers.dropped = fellBehind;
    handlers.ended = [&] {
        (void)print("console ended");
        out.finish();
        return 0;
    };
    handlers.watching = [&] { return print("watching; Ctrl+C ends"); };
    const auto watched = link.watch(handlers);
    if (const auto* failure = std::get_if<LinkFailure>(&watched)) return done(*failure);
    // Ctrl+C ends the client before this; an end of its own has printed all.
    return std::get<int>(watched);
}

// The console switches the load on and, by its own timer, off again after
// `ms`, whatever becomes of this client; the client waits as long, so that
// the shell sees the pulse's length. A stop meanwhile switches it off early.
int pulse(ConsoleLink& link, uint load, int ms) {
    if (const int failed = done(link.call(QStringLiteral("Pulse"), {load, uint(ms)})))
        return failed;
    const int stoppedBy = waitForStop(ms);
    if (stoppedBy == 0) return 0;
    if (const int failed = done(link.call(QStringLiteral("SetLoad"), {load, false}))) return failed;
    say(QStringLiteral("pulse cut short; %1 is off").arg(loadName(int(load))));
    return 128 + stoppedBy;
}

// The names file, read when a command names a load by a name; its lines
// that are not taken, as the console says them.
LoadNames readNames(const QString& path, QStringList* problemLines) {
    QList<NamesProblem> problems;
    LoadNames names = LoadNames::read(path, &problems);
    for (const NamesProblem& p : problems) problemLines->append(LoadNames::problemText(path, p));
    return names;
}

// The command line after the program's name, read before the application
// object exists: a pulse must hold its stops before any thread starts.
std::variant<CtlCommand, CtlUsageError> parse(int argc, char* argv[]) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    const QString namesPath = LoadNames::defaultPath();
    return parseCtlCommand(args, CtlLoadNames{namesPath, [&namesPath](QStringList* problems) {
                                                  return readNames(namesPath, problems);
                                              }});
}

int run(const std::variant<CtlCommand, CtlUsageError>& parsed) {
    if (const auto* bad = std::get_if<CtlUsageError>(&parsed)) return usage(*bad);
    const CtlCommand& command = std::get<CtlCommand>(parsed);
    using Verb = CtlCommand::Verb;
    if (command.verb == Verb::Help) {
        std::fputs(CtlUsage, stdout);
        return 0;
    }
    if (command.verb == Verb::Version) {
        std::printf("quindrel-ctl %s\n", QUINDREL_VERSION);
        return 0;
    }

    const std::unique_ptr<ConsoleLink> link = ConsoleLink::make();
    if (command.verb == Verb::List) return list(*link);
    if (const int failed = done(link->find(command.target))) return failed;
    switch (command.verb) {
        case Verb::Help:
        case Verb::Version:
        case Verb::List: break;
        case Verb::SetLoad:
            return done(link->call(QStringLiteral("SetLoad"), {command.load, command.on}));
        case Verb::SetLoads:
            return done(
                link->call(QStringLiteral("SetLoads"), {QVariant::fromValue(command.mask)}));
        case Verb::TurnOffAll: return done(link->call(QStringLiteral("TurnOffAll")));
        case Verb::Pulse: return pulse(*link, command.load, command.ms);
        case Verb::Connect: return connect(*link);
        case Verb::Disconnect: return done(link->call(QStringLiteral("Disconnect")));
        case Verb::Send: return done(link->call(QStringLiteral("SendBytes"), {command.bytes}));
        case Verb::Status: return status(*link);
        case Verb::Watch: return watch(*link);
    }
    return CtlBadUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto parsed = parse(argc, argv);
    // Wherever the command stands, after --port or --console too.
    if (const auto* command = std::get_if<CtlCommand>(&parsed);
        command && command->verb == CtlCommand::Verb::Pulse)
        holdStopsForPulse();
    QCoreApplication app(argc, argv);
    const int status = run(parsed);
    // Ended here, with nothing left to tidy: past the exit handlers, Qt's
    // bus thread can outlive the type registry and complain on stderr.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
