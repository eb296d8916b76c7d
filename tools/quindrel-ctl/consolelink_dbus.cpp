// The running console on the session bus, through the proxy generated from
// the interface.
#include "console1proxy.h"
#include "consolelink.h"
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

#include <memory>

namespace quindrel {

namespace {

class BusLink final : public ConsoleLink {
public:
    BusLink() : m_bus(QDBusConnection::sessionBus()) { registerBusInterlocks(); }

    // Every call goes to the connection that owned the name at the start,
    // so that a name passed on to another console meanwhile (the
    // well-known one, when its console ends) never carries a pulse's off to
    // the wrong board.
    std::optional<LinkFailure> find(const CtlTarget& target) override {
        m_missing = noConsoleText();
        if (const auto unreachable = reachBus()) return unreachable;
        const auto name = nameOf(target);
        if (const auto* failure = std::get_if<LinkFailure>(&name)) return *failure;
        m_name = std::get<QString>(name);
        if (target.kind != CtlTarget::Kind::WellKnown) m_missing = noConsoleText(m_name);
        const QDBusReply<QString> owner = m_bus.interface()->serviceOwner(m_name);
        if (!owner.isValid() || owner.value().isEmpty())
            return LinkFailure{CtlNoConsole, m_missing};
        m_owner = owner.value();
        return std::nullopt;
    }

    std::variant<QList<FoundConsole>, LinkFailure> consoles() override {
        if (const auto unreachable = reachBus()) return *unreachable;
        return found();
    }

    std::optional<LinkFailure> call(const QString& method, const QVariantList& args) override {
        QDBusPendingCall answer = proxy()->asyncCallWithArgumentList(method, args);
        answer.waitForFinished();
        if (answer.isError()) return failed(answer.error());
        return std::nullopt;
    }

    std::variant<QVariantMap, LinkFailure> properties() override {
        const QDBusMessage reply = m_bus.call(getAll(m_owner), QDBus::Block, CtlCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) return failed(QDBusError(reply));
        return propertiesIn(reply);
    }

    std::variant<int, LinkFailure> watch(const WatchHandlers& handlers) override {
        const auto endWith = [](std::optional<int> status) {
            if (status) QCoreApplication::exit(*status);
        };
        Console1Proxy* console = proxy();
        QObject::connect(console, &Console1Proxy::LoadsChanged,
                         [&](ushort mask) { endWith(handlers.loads(mask)); });
        QObject::connect(console, &Console1Proxy::Received,
                         [&](const QByteArray& bytes) { endWith(handlers.received(bytes)); });
        QObject::connect(console, &Console1Proxy::ConnectionChanged,
                         [&](bool open) { endWith(handlers.connection(open)); });
        QObject::connect(console, &Console1Proxy::WatchDropped,
                         [&] { QCoreApplication::exit(handlers.dropped()); });
        // The console ends for the watch when its name leaves it: at its
        // close, or when it dies and the well-known name passes to another
        // console.
        QDBusServiceWatcher gone(m_name, m_bus, QDBusServiceWatcher::WatchForOwnerChange);
        QObject::connect(&gone, &QDBusServiceWatcher::serviceOwnerChanged,
                         [&](const QString&, const QString&, const QString& owner) {
                             if (owner != m_owner) QCoreApplication::exit(handlers.ended());
                         });
        // Present now, or there is nothing to watch. The console sends what
        // it receives only while someone asked; asked once the signals are
        // taken, so that none is missed.
        if (const auto failure = call(QStringLiteral("WatchReceived"), {})) return *failure;
        // Gone before the watcher was told.
        if (m_bus.interface()->serviceOwner(m_name).value() != m_owner) return handlers.ended();
        if (const auto status = handlers.watching()) return *status;
        return QCoreApplication::exec();
    }

private:
    // Nothing when the bus is there to use. No bus at all is no console; a
    // bus that refuses this user (another user's, or one whose socket this
    // user may not open) is said as it is.
    [[nodiscard]] std::optional<LinkFailure> reachBus() const {
        if (!sessionBusConfigured()) return LinkFailure{CtlNoConsole, m_missing};
        if (m_bus.isConnected()) return std::nullopt;
        const QString error = m_bus.lastError().name();
        if (error == QLatin1String("org.freedesktop.DBus.Error.FileNotFound") ||
            error == QLatin1String("org.freedesktop.DBus.Error.NoServer"))
            return LinkFailure{CtlNoConsole, m_missing};
        const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
        const QString where = address.isEmpty() ? QStringLiteral("the session bus")
                                                : QStringLiteral("the session bus %1").arg(address);
        return LinkFailure{
            CtlNoConsole,
            error == QLatin1String("org.freedesktop.DBus.Error.AccessDenied")
                ? QStringLiteral("%1 may not be opened by this user (is it another user's bus?)")
                      .arg(where)
                : QStringLiteral("%1 refused this user (is it another user's bus?)").arg(where)};
    }

    // The consoles on the bus, each asked for its properties, all at once:
    // one that does not answer holds up the rest no longer than itself.
    QList<FoundConsole> found() {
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
                          m_bus.asyncCall(getAll(name), CtlCallTimeoutMs)});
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
            m_proxy->setTimeout(CtlCallTimeoutMs);
        }
        return m_proxy.get();
    }

    static QDBusMessage getAll(const QString& service) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            service, QLatin1String(ObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("GetAll"));
        message << QLatin1String(InterfaceName);
        return message;
    }
    // In the interface's types: the groups as well, which the bus leaves
    // to be taken apart.
    static QVariantMap propertiesIn(const QDBusMessage& reply) {
        QVariantMap properties =
            qdbus_cast<QVariantMap>(reply.arguments().value(0).value<QDBusArgument>());
        const auto groups = properties.find(QStringLiteral("Interlocks"));
        if (groups != properties.end())
            *groups = QVariant::fromValue(qdbus_cast<BusInterlocks>(*groups));
        return properties;
    }
    // Nobody owns the name any more, or the console has given up its
    // object at its close.
    static bool isGone(const QString& error) {
        return error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
               error == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
               error == QLatin1String("org.freedesktop.DBus.Error.UnknownObject");
    }
    // The console ended since it was found, it did not answer, or it
    // refused with its reason.
    LinkFailure failed(const QDBusError& error) const {
        const QString name = error.name();
        if (isGone(name)) {
            // The name may have passed to another console meanwhile, which
            // this command never reaches.
            const QString now = m_bus.interface()->serviceOwner(m_name).value();
            return {CtlNoConsole, !now.isEmpty() && now != m_owner ? consoleReplacedText(m_name)
                                                                   : consoleEndedText(m_name)};
        }
        if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
            return {CtlRefused, noAnswerText()};
        if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
            return {CtlRefused, QStringLiteral("the session bus went away")};
        return {CtlRefused, error.message().isEmpty() ? name : error.message(), name};
    }

    QDBusConnection m_bus;
    QString m_name;
    QString m_owner;
    QString m_missing = noConsoleText();
    std::unique_ptr<Console1Proxy> m_proxy;
};

}  // namespace

std::unique_ptr<ConsoleLink> ConsoleLink::make() { return std::make_unique<BusLink>(); }

}  // namespace quindrel
