// quindrel-ctl: switches the loads of the running console, connects it and
// sends commands through it, over the session bus. The console does the
// work exactly as for a click, so its panel stays in step.
#include "core/escapes.h"
#include "core/names.h"
#include "scripting/busnames.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

using namespace quindrel;

namespace {

constexpr int Refused = 1;
constexpr int BadUsage = 2;
constexpr int NoConsole = 3;

const char Usage[] =
    "usage: quindrel-ctl COMMAND\n"
    "  on LOAD | off LOAD   switch one load (B0-B7, D0-D7 or 0-15)\n"
    "  set MASK             every load at once; bit k is load k (0x2001, 8193)\n"
    "  all-off              every load off\n"
    "  pulse LOAD MS        a load on for MS milliseconds, then off\n"
    "  connect | disconnect open or close the console's port\n"
    "  send TEXT            a command, with \\r \\n \\t \\\\ and \\xHH decoded\n"
    "  status               the connection, the port and the sixteen loads\n"
    "  watch                print load changes and received bytes until Ctrl+C\n"
    "Exit status: 0 done, 1 refused by the console, 2 bad usage, 3 no console running.\n";

int usage(const char* problem = nullptr) {
    if (problem) std::fprintf(stderr, "quindrel-ctl: %s\n", problem);
    std::fputs(Usage, stderr);
    return BadUsage;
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

class Client {
public:
    Client() : m_bus(QDBusConnection::sessionBus()) {}

    // The console's answer to a method call; on failure the exit status.
    std::optional<int> call(const char* method, const QVariantList& args = {},
                            QDBusMessage* reply = nullptr) {
        return callOn(QLatin1String(InterfaceName), QLatin1String(method), args, reply);
    }
    std::optional<int> callOn(const QString& interface, const QString& method,
                              const QVariantList& args, QDBusMessage* reply = nullptr) {
        if (!sessionBusConfigured() || !m_bus.isConnected()) return noConsole();
        QDBusMessage message = QDBusMessage::createMethodCall(
            QLatin1String(ServiceName), QLatin1String(ObjectPath), interface, method);
        message.setArguments(args);
        const QDBusMessage answer = m_bus.call(message, QDBus::Block, 10000);
        if (answer.type() == QDBusMessage::ErrorMessage) {
            const QString name = answer.errorName();
            if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
                name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
                return noConsole();
            std::fprintf(
                stderr, "quindrel-ctl: %s\n",
                qPrintable(answer.errorMessage().isEmpty() ? name : answer.errorMessage()));
            return Refused;
        }
        if (reply) *reply = answer;
        return std::nullopt;
    }

    int status() {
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
        std::printf("loads: 0x%04X\n", loads);
        for (int k = 0; k < 16; ++k)
            std::printf("%s %s\n", qPrintable(loadName(k)), (loads >> k) & 1 ? "on" : "off");
        return 0;
    }

    QDBusConnection& bus() { return m_bus; }

private:
    static int noConsole() {
        std::fprintf(stderr, "quindrel-ctl: no console is running\n");
        return NoConsole;
    }
    QDBusConnection m_bus;
};

// Prints the console's signals as lines until Ctrl+C or the console ends.
class Watcher : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void loads(ushort mask) {
        QString on;
        for (int k = 0; k < 16; ++k)
            if ((mask >> k) & 1) on += QLatin1Char(' ') + loadName(k);
        std::printf("loads 0x%04X%s\n", mask, qPrintable(on));
        std::fflush(stdout);
    }
    void received(const QByteArray& bytes) {
        std::printf("received %s\n", escaped(bytes).constData());
        std::fflush(stdout);
    }
    void connection(bool open) {
        std::printf("connection %s\n", open ? "connected" : "disconnected");
        std::fflush(stdout);
    }
};

int watch(Client& client) {
    // Present now, or there is nothing to watch.
    if (const auto failed =
            client.callOn(QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"), {}))
        return *failed;
    Watcher watcher;
    QDBusConnection& bus = client.bus();
    const QString service = QLatin1String(ServiceName), path = QLatin1String(ObjectPath),
                  interface = QLatin1String(InterfaceName);
    bus.connect(service, path, interface, QStringLiteral("LoadsChanged"), &watcher,
                SLOT(loads(ushort)));
    bus.connect(service, path, interface, QStringLiteral("Received"), &watcher,
                SLOT(received(QByteArray)));
    bus.connect(service, path, interface, QStringLiteral("ConnectionChanged"), &watcher,
                SLOT(connection(bool)));
    QDBusServiceWatcher gone(service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&gone, &QDBusServiceWatcher::serviceUnregistered, [] {
        std::printf("console ended\n");
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    std::printf("watching; Ctrl+C ends\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// The stops a pulse waits for instead of dying of them.
sigset_t pulseStops() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    return stops;
}

// Taken before any thread starts, so that every thread has them blocked and
// only the pulse's wait receives them; a shell that started the client in
// the background with them ignored would otherwise discard them.
void holdStopsForPulse() {
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, SIG_DFL);
    const sigset_t stops = pulseStops();
    sigprocmask(SIG_BLOCK, &stops, nullptr);
}

// A load on for `ms`, then off, even when Ctrl+C or a stop comes meanwhile.
int pulse(Client& client, uint load, int ms) {
    const sigset_t stops = pulseStops();
    if (const auto failed = client.call("SetLoad", {load, true})) return *failed;
    const timespec wait{ms / 1000, long(ms % 1000) * 1000000L};
    const int stoppedBy = sigtimedwait(&stops, nullptr, &wait);
    if (const auto failed = client.call("SetLoad", {load, false})) return *failed;
    if (stoppedBy > 0) {
        std::fprintf(stderr, "quindrel-ctl: pulse cut short; %s is off\n",
                     qPrintable(loadName(int(load))));
        return 128 + stoppedBy;
    }
    return 0;
}

int run(const QStringList& args) {
    if (args.isEmpty()) return usage();
    const QString command = args.at(0);
    const qsizetype operands = args.size() - 1;
    const auto needs = [&](qsizetype n) { return operands == n; };
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(Usage, stdout);
        return 0;
    }

    Client client;
    const auto done = [](std::optional<int> failed) { return failed.value_or(0); };
    if ((command == QLatin1String("on") || command == QLatin1String("off")) && needs(1)) {
        const auto load = parseLoad(args.at(1));
        if (!load) return usage("a load is B0-B7, D0-D7 or 0-15");
        return done(client.call("SetLoad", {*load, command == QLatin1String("on")}));
    }
    if (command == QLatin1String("set") && needs(1)) {
        const auto mask = parseMask(args.at(1));
        if (!mask) return usage("a mask is 0 to 0xFFFF");
        return done(client.call("SetLoads", {QVariant::fromValue(*mask)}));
    }
    if (command == QLatin1String("all-off") && needs(0)) return done(client.call("TurnOffAll"));
    if (command == QLatin1String("pulse") && needs(2)) {
        const auto load = parseLoad(args.at(1));
        bool ok = false;
        const int ms = args.at(2).toInt(&ok);
        if (!load) return usage("a load is B0-B7, D0-D7 or 0-15");
        if (!ok || ms < 0) return usage("the pulse length is a number of milliseconds");
        return pulse(client, *load, ms);
    }
    if (command == QLatin1String("connect") && needs(0)) return done(client.call("Connect"));
    if (command == QLatin1String("disconnect") && needs(0)) return done(client.call("Disconnect"));
    if (command == QLatin1String("send") && needs(1)) {
        // In the line's code page, as the command box sends what is typed:
        // a character outside it goes as "?".
        const auto bytes = unescaped(args.at(1).toLatin1());
        if (!bytes) return usage("an escape is \\r, \\n, \\t, \\\\ or \\xHH");
        return done(client.call("SendCommand", {QString::fromLatin1(*bytes)}));
    }
    if (command == QLatin1String("status") && needs(0)) return client.status();
    if (command == QLatin1String("watch") && needs(0)) return watch(client);
    return usage();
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

#include "main.moc"
