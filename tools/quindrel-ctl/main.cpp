// quindrel-ctl: switches the loads of the running console, connects it and
// sends commands through it, over the session bus. The console does the
// work exactly as for a click, so its panel stays in step.
#include "console1proxy.h"
#include "core/escapes.h"
#include "core/names.h"
#include "core/stopsignals.h"
#include "ctlcommand.h"
#include "scripting/busnames.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <QVariantMap>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    Client() : m_bus(QDBusConnection::sessionBus()) {}

    // One of the console's methods, answered; on failure the exit status.
    template <typename... Params, typename... Args>
    std::optional<int> call(QDBusPendingReply<> (Console1Proxy::*method)(Params...),
                            Args&&... args) {
        Console1Proxy* console = proxy();
        if (!console) return noConsole();
        QDBusPendingReply<> answer = (console->*method)(std::forward<Args>(args)...);
        answer.waitForFinished();
        if (answer.isError()) return failed(answer.error());
        return std::nullopt;
    }

    // Connect, where a console already connected is done: a script that
    // connects twice goes on.
    int connect() {
        Console1Proxy* console = proxy();
        if (!console) return noConsole();
        QDBusPendingReply<> answer = console->Connect();
        answer.waitForFinished();
        if (!answer.isError()) return 0;
        if (answer.error().name() != QLatin1String(ErrorPrefix) + QLatin1String("AlreadyOpen"))
            return failed(answer.error());
        std::printf("already connected\n");
        return 0;
    }

    // A method of a standard interface of the console's object.
    std::optional<int> callOn(const QString& interface, const QString& method,
                              const QVariantList& args, QDBusMessage* reply = nullptr) {
        if (!busUp()) return noConsole();
        QDBusMessage message = QDBusMessage::createMethodCall(
            QLatin1String(ServiceName), QLatin1String(ObjectPath), interface, method);
        message.setArguments(args);
        const QDBusMessage answer = m_bus.call(message, QDBus::Block, CallTimeoutMs);
        if (answer.type() == QDBusMessage::ErrorMessage) return failed(QDBusError(answer));
        if (reply) *reply = answer;
        return std::nullopt;
    }

    int status() {
        // All in one answer, so that they are one moment's.
        QDBusMessage reply;
        if (const auto failed =
                callOn(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                       {QLatin1String(InterfaceName)}, &reply))
            return *failed;
        const QVariantMap properties =
            qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusArgument>());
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
        return 0;
    }

    // The console's proxy; none without a session bus to find it on.
    Console1Proxy* proxy() {
        if (!busUp()) return nullptr;
        if (!m_proxy) {
            m_proxy = std::make_unique<Console1Proxy>(QLatin1String(ServiceName),
                                                      QLatin1String(ObjectPath), m_bus);
            m_proxy->setTimeout(CallTimeoutMs);
        }
        return m_proxy.get();
    }

    QDBusConnection& bus() { return m_bus; }

private:
    [[nodiscard]] bool busUp() const { return sessionBusConfigured() && m_bus.isConnected(); }
    static int noConsole() {
        std::fprintf(stderr, "quindrel-ctl: no console is running\n");
        return NoConsole;
    }
    // Nobody owns the name, or the console refused with its reason.
    static int failed(const QDBusError& error) {
        const QString name = error.name();
        if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
            name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
            return noConsole();
        std::fprintf(stderr, "quindrel-ctl: %s\n",
                     qPrintable(error.message().isEmpty() ? name : error.message()));
        return Refused;
    }

    QDBusConnection m_bus;
    std::unique_ptr<Console1Proxy> m_proxy;
};

// Prints the console's signals as lines until Ctrl+C or the console ends.
int watch(Client& client) {
    Console1Proxy* console = client.proxy();
    if (!console) return client.call(&Console1Proxy::WatchReceived).value_or(NoConsole);
    QObject::connect(console, &Console1Proxy::LoadsChanged, [](ushort mask) {
        QString on;
        for (int k = 0; k < 16; ++k)
            if ((mask >> k) & 1) on += QLatin1Char(' ') + loadName(k);
        std::printf("loads 0x%04X%s\n", mask, qPrintable(on));
        std::fflush(stdout);
    });
    QObject::connect(console, &Console1Proxy::Received, [](const QByteArray& bytes) {
        std::printf("received %s\n", escaped(bytes).constData());
        std::fflush(stdout);
    });
    QObject::connect(console, &Console1Proxy::ConnectionChanged, [](bool open) {
        std::printf("connection %s\n", open ? "connected" : "disconnected");
        std::fflush(stdout);
    });
    // Present now, or there is nothing to watch. The console sends what it
    // receives only while someone asked; asked once the signals are taken,
    // so that none is missed.
    if (const auto failed = client.call(&Console1Proxy::WatchReceived)) return *failed;
    QDBusServiceWatcher gone(QLatin1String(ServiceName), client.bus(),
                             QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, [] {
        std::printf("console ended\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    std::printf("watching; Ctrl+C ends\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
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

int run(const QStringList& args) {
    const auto parsed = parseCtlCommand(args);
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

    Client client;
    const auto done = [](std::optional<int> failed) { return failed.value_or(0); };
    switch (command.verb) {
        case Verb::Help:
        case Verb::Version: break;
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
    if (argc > 1 && std::strcmp(argv[1], "pulse") == 0) holdStopsForPulse();
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const int status = run(args);
    // Ended here, with nothing left to tidy: past the exit handlers, Qt's
    // bus thread can outlive the type registry and complain on stderr.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}
