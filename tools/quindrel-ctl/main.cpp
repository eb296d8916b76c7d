// quindrel-ctl: switches the loads of the running console, connects it and
// sends commands through it, over the session bus. The console does the
// work exactly as for a click, so its panel stays in step.
#include "console1proxy.h"
#include "core/escapes.h"
#include "core/loadnames.h"
#include "core/names.h"
#include "core/stopsignals.h"
#include "ctlcommand.h"
#include "lineoutput.h"
#include "scripting/businterlock.h"
#include "scripting/busnames.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

using namespace quindrel;

namespace {

constexpr int Refused = 1;
constexpr int BadUsage = 2;
constexpr int NoConsole = 3;
constexpr int CallTimeoutMs = 10000;

int usage(const CtlUsageError& error) {
    std::fputs(qPrintable(usageErrorText(error)), stderr);
    return BadUsage;
}

class Client {
public:
    explicit Client(CtlTarget target)
        : m_target(std::move(target)), m_bus(QDBusConnection::sessionBus()) {}

    // Finds the console the command goes to and holds on to it: every call
    // goes to the connection that owned its name at the start, so that a
    // name passed on to another console meanwhile (the well-known one, when
    // its console ends) never carries a pulse's off to the wrong board.
    // On failure the exit status, its line said.
    std::optional<int> find() {
        m_missing = QStringLiteral("no console is running");
        if (const auto unreachable = reachBus()) return *unreachable;
        switch (m_target.kind) {
            case CtlTarget::Kind::WellKnown: m_name = QLatin1String(ServiceName); break;
            case CtlTarget::Kind::Console: m_name = m_target.busName; break;
            case CtlTarget::Kind::Port: {
                const PortPick pick = pickByPort(consoles(), m_target.port);
                if (pick.busName.isEmpty()) {
                    m_missing = pick.problem;
                    return noConsole();
                }
                m_name = pick.busName;
                break;
            }
        }
        if (m_target.kind != CtlTarget::Kind::WellKnown)
            m_missing = QStringLiteral("no console %1 is running").arg(m_name);
        const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(m_name);
        if (!owner.isValid() || owner.value().isEmpty()) return noConsole();
        m_owner = owner.value();
        return std::nullopt;
    }

    // One of the console's methods, answered; on failure the exit status.
    template <typename... Params, typename... Args>
    std::optional<int> call(QDBusPendingReply<> (Console1Proxy::*method)(Params...),
                            Args&&... args) {
        QDBusPendingReply<> answer = (proxy()->*method)(std::forward<Args>(args)...);
        answer.waitForFinished();
        if (answer.isError()) return failed(answer.error());
        return std::nullopt;
    }

    // Connect, where a console already connected is done: a script that
    // connects twice goes on.
    int connect() {
        QDBusPendingReply<> answer = proxy()->Connect();
        answer.waitForFinished();
        if (!answer.isError()) return 0;
        if (answer.error().name() != QLatin1String(ErrorPrefix) + QLatin1String("AlreadyOpen"))
            return failed(answer.error());
        std::printf("already connected\n");
        return 0;
    }

    int status() {
        // All in one answer, so that they are one moment's.
        const QDBusMessage reply = m_bus.call(getAll(m_owner), QDBus::Block, CallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) return failed(QDBusError(reply));
        const QVariantMap properties = propertiesIn(reply);
        const ushort loads = ushort(properties.value(QStringLiteral("Loads")).toUInt());
        std::printf("connection: %s\n", properties.value(QStringLiteral("Connected")).toBool()
                                            ? "connected"
                                            : "disconnected");
        std::printf("port: %s\n", qPrintable(properties.value(QStringLiteral("Port")).toString()));
        std::printf("device: %s\n",
                    qPrintable(properties.value(QStringLiteral("Device")).toString()));
        std::printf("loads: 0x%04X\n", loads);
        for (int k = 0; k < 16; ++k)
            std::printf("%s %s\n", qPrintable(loadName(k)), (loads >> k) & 1 ? "on" : "off");
        // As the names file writes them, one group a line.
        registerBusInterlocks();
        for (const Interlock& group :
             qdbus_cast<BusInterlocks>(properties.value(QStringLiteral("Interlocks"))))
            std::printf("interlock: %s\n", qPrintable(interlockText(group)));
        return 0;
    }

    // One line for each console on the bus.
    int list() {
        if (const auto unreachable = reachBus()) return *unreachable;
        const QList<FoundConsole> found = sortedConsoles(consoles());
        if (found.isEmpty()) return noConsole();
        for (const FoundConsole& console : found)
            std::printf("%s\n", qPrintable(listLine(console)));
        return 0;
    }

    // The consoles on the bus, each asked for its properties, all at once:
    // one that does not answer holds up the rest no longer than itself.
    QList<FoundConsole> consoles() {
        const QDBusReply<QStringList> names = m_bus.interface()->registeredServiceNames();
        const QString wellKnownOwner =
            m_bus.interface()->serviceOwner(QLatin1String(ServiceName)).value();
        struct Asked {
            QString name;
            QDBusPendingCall owner;
            QDBusPendingCall properties;
        };
        QList<Asked> asked;
        for (const QString& name : names.value()) {
            if (!name.startsWith(QLatin1String(ConsoleNamePrefix))) continue;
            asked.append({name,
                          m_bus.asyncCall(QDBusMessage::createMethodCall(
                                              QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"),
                                              QStringLiteral("GetNameOwner"))
                                          << name),
                          m_bus.asyncCall(getAll(name), CallTimeoutMs)});
        }
        QList<FoundConsole> found;
        for (Asked& a : asked) {
            a.owner.waitForFinished();
            a.properties.waitForFinished();
            const QDBusMessage properties = a.properties.reply();
            // Ended since the bus listed it.
            if (a.owner.isError() || isGone(properties.errorName())) continue;
            FoundConsole console;
            console.busName = a.name;
            console.answered = properties.type() == QDBusMessage::ReplyMessage;
            if (console.answered) {
                const QVariantMap values = propertiesIn(properties);
                console.port = values.value(QStringLiteral("Port")).toString();
                console.connected = values.value(QStringLiteral("Connected")).toBool();
            }
            console.wellKnown = QDBusReply<QString>(a.owner.reply()).value() == wellKnownOwner;
            found.append(console);
        }
        return found;
    }

    // The console's proxy, on the connection found.
    Console1Proxy* proxy() {
        if (!m_proxy) {
            m_proxy = std::make_unique<Console1Proxy>(m_owner, QLatin1String(ObjectPath), m_bus);
            m_proxy->setTimeout(CallTimeoutMs);
        }
        return m_proxy.get();
    }

    QDBusConnection& bus() { return m_bus; }
    // The name the console was found by, and the connection that owned it.
    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] const QString& owner() const { return m_owner; }

private:
    // Nothing when the bus is there to use; otherwise the exit status, its
    // line said. No bus at all is no console; a bus that refuses this user
    // (another user's, or one whose socket this user may not open) is said
    // as it is.
    [[nodiscard]] std::optional<int> reachBus() const {
        if (!sessionBusConfigured()) return noConsole();
        if (m_bus.isConnected()) return std::nullopt;
        const QString error = m_bus.lastError().name();
        if (error == QLatin1String("org.freedesktop.DBus.Error.FileNotFound") ||
            error == QLatin1String("org.freedesktop.DBus.Error.NoServer"))
            return noConsole();
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        const QString where = address.isEmpty() ? QStringLiteral("the session bus")
                                                : QStringLiteral("the session bus %1").arg(address);
        say(error == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
                ? QStringLiteral("%1 may not be opened by this user (is it another user's bus?)")
                      .arg(where)
                : QStringLiteral("%1 refused this user (is it another user's bus?)").arg(where));
        return NoConsole;
    }
    static QDBusMessage getAll(const QString& service) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QLatin1String(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("GetAll"));
        message << QLatin1String(InterfaceName);
        return message;
    }
    static QVariantMap propertiesIn(const QDBusMessage& reply) {
        return qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusArgument>());
    }
    // Nobody owns the name any more, or the console has given up its
    // object at its close.
    static bool isGone(const QString& error) {
        return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
               error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
               error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
    }
    static void say(const QString& line) {
        std::fprintf(stderr, "quindrel-ctl: %s\n", qPrintable(line));
    }
    int noConsole() const {
        say(m_missing);
        return NoConsole;
    }
    // The console ended since it was found, it did not answer, or it
    // refused with its reason.
    int failed(const QDBusError& error) const {
        const QString name = error.name();
        if (isGone(name)) {
            // The name may have passed to another console meanwhile, which
            // this command never reaches.
            const QString now = m_bus.interface()->serviceOwner(m_name).value();
            if (!now.isEmpty() && now != m_owner)
                say(QStringLiteral("the console that had %1 has ended, and another console has it "
                                   "now; nothing was sent to that one")
                        .arg(m_name));
            else
                say(QStringLiteral("the console %1 has ended").arg(m_name));
            return NoConsole;
        }
        if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            name == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
            say(QStringLiteral("the console did not answer within %1 s; it may still be doing it")
                    .arg(CallTimeoutMs / 1000));
            return Refused;
        }
        if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected")) {
            say(QStringLiteral("the session bus went away"));
            return Refused;
        }
        say(error.message().isEmpty() ? name : error.message());
        return Refused;
    }

    CtlTarget m_target;
    QDBusConnection m_bus;
    QString m_name;
    QString m_owner;
    QString m_missing = QStringLiteral("no console is running");
    std::unique_ptr<Console1Proxy> m_proxy;
};

// Prints the console's signals as lines until Ctrl+C or the console ends.
// The lines go out through a writer of their own, so that a reader that
// stops reading never stops this client from reading the bus: the console
// then sees a client that keeps up, and this one falls behind on its own
// terms, as it does when the console drops it.
int watch(Client& client) {
    LineOutput out(STDOUT_FILENO);
    const auto print = [&out](const QByteArray& line) {
        if (out.write(line + '\n')) return;
        std::fputs("quindrel-ctl: watch fell behind\n", stderr);
        QCoreApplication::exit(Refused);
    };
    Console1Proxy* console = client.proxy();
    QObject::connect(console, &Console1Proxy::LoadsChanged, [print](ushort mask) {
        QByteArray line =
            QByteArray("loads 0x") + QByteArray::number(mask, 16).toUpper().rightJustified(4, '0');
        for (int k = 0; k < 16; ++k)
            if ((mask >> k) & 1) line += ' ' + loadName(k).toLatin1();
        print(line);
    });
    QObject::connect(console, &Console1Proxy::Received,
                     [print](const QByteArray& bytes) { print("received " + escaped(bytes)); });
    QObject::connect(console, &Console1Proxy::ConnectionChanged, [print](bool open) {
        print(open ? "connection connected" : "connection disconnected");
    });
    // Dropped by the console: what came before is printed, then said.
    QObject::connect(console, &Console1Proxy::WatchDropped, [&out] {
        out.finish();
        std::fputs("quindrel-ctl: watch fell behind\n", stderr);
        QCoreApplication::exit(Refused);
    });
    // The console ends for the watch when its name leaves it: at its close,
    // or when it dies and the well-known name passes to another console.
    const auto ended = [print, &out] {
        print("console ended");
        out.finish();
        QCoreApplication::exit(0);
    };
    QDBusServiceWatcher gone(client.name(), client.bus(), QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceOwnerChanged,
                     [&client, ended](const QString&, const QString&, const QString& owner) {
                         if (owner != client.owner()) ended();
                     });
    // Present now, or there is nothing to watch. The console sends what it
    // receives only while someone asked; asked once the signals are taken,
    // so that none is missed.
    if (const auto failed = client.call(&Console1Proxy::WatchReceived)) return *failed;
    // Gone before the watcher was told.
    if (client.bus().interface()->serviceOwner(client.name()).value() != client.owner()) {
        ended();
        return 0;
    }
    print("watching; Ctrl+C ends");
    const int status = QCoreApplication::exec();
    // Ctrl+C ends the client before this; an end of its own has printed all.
    return status;
}

// The stops a pulse waits for instead of dying of them: every signal that
// would end the client without a crash.
sigset_t pulseStops() {
    sigset_t stops;
    sigemptyset(&stops);
    for (const int s : stopSignals()) sigaddset(&stops, s);
    return stops;
}

// Taken before any thread starts, so that every thread has them blocked and
// only the pulse's wait receives them; a shell that started the client in
// the background with them ignored would otherwise discard them.
void holdStopsForPulse() {
    for (const int s : stopSignals()) std::signal(s, SIG_DFL);
    const sigset_t stops = pulseStops();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

// The first stop to come within `ms`, or 0 when none came.
int waitForStop(int ms) {
    const sigset_t stops = pulseStops();
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += ms / 1000;
    end.tv_nsec += long(ms % 1000) * 1000000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_nsec -= 1000000000L;
        ++end.tv_sec;
    }
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{end.tv_sec - now.tv_sec, end.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0) return 0;
        const int stop = sigtimedwait(&stops, nullptr, &left);
        if (stop > 0) return stop;
        if (errno != EINTR) return 0;
    }
}

// The console switches the load on and, by its own timer, off again after
// `ms`, whatever becomes of this client; the client waits as long, so that
// the shell sees the pulse's length. A stop meanwhile switches it off early.
int pulse(Client& client, uint load, int ms) {
    if (const auto failed = client.call(&Console1Proxy::Pulse, load, uint(ms))) return *failed;
    const int stoppedBy = waitForStop(ms);
    if (stoppedBy == 0) return 0;
    if (const auto failed = client.call(&Console1Proxy::SetLoad, load, false)) return *failed;
    std::fprintf(stderr, "quindrel-ctl: pulse cut short; %s is off\n",
                 qPrintable(loadName(int(load))));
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

    Client client(command.target);
    if (command.verb == Verb::List) return client.list();
    if (const auto failed = client.find()) return *failed;
    const auto done = [](std::optional<int> failed) { return failed.value_or(0); };
    switch (command.verb) {
        case Verb::Help:
        case Verb::Version:
        case Verb::List: break;
        case Verb::SetLoad:
            return done(client.call(&Console1Proxy::SetLoad, command.load, command.on));
        case Verb::SetLoads: return done(client.call(&Console1Proxy::SetLoads, command.mask));
        case Verb::TurnOffAll: return done(client.call(&Console1Proxy::TurnOffAll));
        case Verb::Pulse: return pulse(client, command.load, command.ms);
        case Verb::Connect: return client.connect();
        case Verb::Disconnect: return done(client.call(&Console1Proxy::Disconnect));
        case Verb::Send: return done(client.call(&Console1Proxy::SendBytes, command.bytes));
        case Verb::Status: return client.status();
        case Verb::Watch: return watch(client);
    }
    return BadUsage;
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
