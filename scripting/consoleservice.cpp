#include "scripting/consoleservice.h"

#include "console1adaptor.h"
#include "scripting/propertiesadaptor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QLibrary>

#include <limits>
#include <utility>

namespace quindrel {

namespace {

// libdbus stops reading a connection while the messages it has read and not
// yet freed add up past a bound (63 MiB unless told), and reads again once
// enough are freed. Qt frees a call on the window's thread, and from there
// the restart never reaches the socket notifier on Qt's bus thread: one call
// that size and the connection would never read again. Without a bound, a
// call of any size the bus carries (128 MiB at most) is read, and refused.
void neverStopReading(const QDBusConnection& bus) {
    using SetMaxReceivedSize = void (*)(void*, long);
    static const auto setMaxReceivedSize = reinterpret_cast<SetMaxReceivedSize>(
        QLibrary::resolve(QStringLiteral("dbus-1"), 3, "dbus_connection_set_max_received_size"));
    if (setMaxReceivedSize && bus.internalPointer())
        setMaxReceivedSize(bus.internalPointer(), std::numeric_limits<long>::max());
}

// What the connection holds that the bus has not taken yet: libdbus keeps
// every message sent until the bus daemon reads it, however long that takes.
qint64 outgoingSize(const QDBusConnection& bus) {
    using OutgoingSize = long (*)(void*);
    static const auto outgoing = reinterpret_cast<OutgoingSize>(
        QLibrary::resolve(QStringLiteral("dbus-1"), 3, "dbus_connection_get_outgoing_size"));
    return outgoing && bus.internalPointer() ? qint64(outgoing(bus.internalPointer())) : 0;
}

// A ping that comes back within this time confirms what went before it;
// one that does not is sent again with the next batch.
constexpr int PingTimeoutMs = 60000;

// A client that answered the ping with anything at all (an error of its
// own included) has read what came before it; these the bus or libdbus
// give for a client that did not answer.
bool unanswered(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ErrorMessage) return false;
    const QString name = reply.errorName();
    for (const char* none :
         {"org.freedesktop.DBus.Error.NoReply", "org.freedesktop.DBus.Error.Timeout",
          "org.freedesktop.DBus.Error.TimedOut", "org.freedesktop.DBus.Error.Disconnected",
          "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
          "org.freedesktop.DBus.Error.LimitsExceeded"})
        if (name == QLatin1String(none)) return true;
    return false;
}

// A call to the bus daemon, sent without waiting for its answer.
void tellBus(const QDBusConnection& bus, const char* method, const QString& name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
    call << name;
    call.setAutoStartService(false);
    (void)bus.send(call);
}

}  // namespace

ConsoleService::ConsoleService(Console& console, QObject* parent, WatcherBus* watcherBus)
    : ConsoleCalls(console, watcherBus ? *watcherBus : static_cast<WatcherBus&>(*this), parent),
      m_properties(new PropertiesAdaptor(this)),
      m_watchersGone(new QDBusServiceWatcher(this)) {
    registerBusInterlocks();
    m_watchersGone->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    new Console1Adaptor(this);
    connect(this, &ConsoleCalls::PropertiesChanged, this, [this](const QVariantMap& changed) {
        if (m_bus)
            Q_EMIT m_properties->PropertiesChanged(QLatin1String(InterfaceName), changed, {});
    });
    connect(m_watchersGone, &QDBusServiceWatcher::serviceUnregistered, this,
            &ConsoleService::receivedWatcherLeft);
}

QString ConsoleService::ownName() { return consoleNameOf(QCoreApplication::applicationPid()); }

ConsoleService::Registration ConsoleService::registerOn(QDBusConnection bus) {
    if (!bus.isConnected()) return Registration::NoBus;
    neverStopReading(bus);
    const QString own = ownName();
    if (!bus.registerService(own)) return Registration::NameTaken;
    // The adaptor's interface alone: nothing of the QObject beneath it.
    if (!bus.registerObject(QLatin1String(ObjectPath), this, QDBusConnection::ExportAdaptors)) {
        bus.unregisterService(own);
        return Registration::NameTaken;
    }
    // In line for the well-known name: while another console holds it the
    // bus keeps this one waiting and hands it the name when that one gives
    // it up, so that a script without a choice of console still finds one.
    // Nobody may take it away meanwhile.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> wellKnown =
        bus.interface()->registerService(QLatin1String(ServiceName),
                                         QDBusConnectionInterface::QueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    m_bus = bus;
    m_watchersGone->setConnection(bus);
    return wellKnown.isValid() && wellKnown.value() == QDBusConnectionInterface::ServiceRegistered
               ? Registration::Registered
               : Registration::Queued;
}

void ConsoleService::withdraw() {
    if (!m_bus) return;
    m_bus->unregisterObject(QLatin1String(ObjectPath));
    // Also leaves the line for the name when this console was waiting in it.
    // Nothing waits for the bus: one that has stopped reading would hold
    // the close for as long as each call's timeout.
    tellBus(*m_bus, "ReleaseName", QLatin1String(ServiceName));
    tellBus(*m_bus, "ReleaseName", ownName());
    for (const QString& client : receivedWatchers().clients()) receivedWatcherLeft(client);
    m_bus.reset();
}

bool ConsoleService::isOurInterface(const QString& interface) {
    // An empty name asks for any interface the object has.
    if (interface.isEmpty() || interface == QLatin1String(InterfaceName)) return true;
    if (calledFromDBus())
        sendErrorReply(QDBusError::UnknownInterface,
                       QStringLiteral("No interface %1 with properties at %2")
                           .arg(interface, QLatin1String(ObjectPath)));
    return false;
}

QVariant ConsoleService::propertyValue(const QString& interface, const QString& name) {
    if (!isOurInterface(interface)) return {};
    const QVariantMap all = allProperties();
    if (const auto it = all.constFind(name); it != all.cend()) return *it;
    if (calledFromDBus())
        sendErrorReply(
            QDBusError::UnknownProperty,
            QStringLiteral("No property %1 in %2").arg(name, QLatin1String(InterfaceName)));
    return {};
}

void ConsoleService::refusePropertyWrite(const QString& interface, const QString& name) {
    if (!isOurInterface(interface) || !propertyValue(interface, name).isValid()) return;
    if (calledFromDBus())
        sendErrorReply(QDBusError::PropertyReadOnly,
                       QStringLiteral("Property %1 is read-only").arg(name));
}

QVariantMap ConsoleService::propertiesOf(const QString& interface) {
    if (!isOurInterface(interface)) return {};
    return allProperties();
}

QString ConsoleService::caller() const {
    return calledFromDBus() ? message().service() : QString();
}

void ConsoleService::refuse(const ServiceError& error) {
    if (calledFromDBus()) sendErrorReply(error.name, error.text);
}

ConsoleCalls::LaterAnswer ConsoleService::answerLater() {
    if (!calledFromDBus()) return {};
    setDelayedReply(true);
    return [bus = connection(), call = message()](const std::optional<ServiceError>& error) {
        (void)bus.send(error ? call.createErrorReply(error->name, error->text)
                             : call.createReply());
    };
}

bool ConsoleService::statesHeld() const { return m_bus && unsentBytes() > MaxUnsentStates; }

void ConsoleService::watcherAdded(const QString& client) {
    m_watchersGone->addWatchedService(client);
    // Gone before it was watched: its leaving would never be told.
    if (m_bus && !m_bus->interface()->isServiceRegistered(client)) receivedWatcherLeft(client);
}

void ConsoleService::watcherRemoved(const QString& client) {
    m_watchersGone->removeWatchedService(client);
}

void ConsoleService::sendReceived(const QString& client, const QByteArray& bytes) {
    if (!m_bus) return;
    QDBusMessage signal = QDBusMessage::createTargetedSignal(client, QLatin1String(ObjectPath),
                                                             QLatin1String(InterfaceName),
                                                             QStringLiteral("Received"));
    signal << bytes;
    (void)m_bus->send(signal);
}

void ConsoleService::sendDropped(const QString& client) {
    if (!m_bus) return;
    (void)m_bus->send(QDBusMessage::createTargetedSignal(client, QLatin1String(ObjectPath),
                                                         QLatin1String(InterfaceName),
                                                         QStringLiteral("WatchDropped")));
}

void ConsoleService::ping(const QString& client, std::function<void(bool)> answered) {
    if (!m_bus) return answered(false);
    QDBusMessage call = QDBusMessage::createMethodCall(client, QStringLiteral("/"),
                                                       QStringLiteral("org.freedesktop.DBus.Peer"),
                                                       QStringLiteral("Ping"));
    call.setAutoStartService(false);
    auto* pending = new QDBusPendingCallWatcher(m_bus->asyncCall(call, PingTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [answered = std::move(answered)](QDBusPendingCallWatcher* done) {
                answered(!unanswered(done->reply()));
                done->deleteLater();
            });
}

qint64 ConsoleService::unsentBytes() const { return m_bus ? outgoingSize(*m_bus) : 0; }

}  // namespace quindrel
