#pragma once

#include "scripting/businterlock.h"
#include "scripting/busnames.h"
#include "scripting/consolecalls.h"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace quindrel {

class PropertiesAdaptor;

// The running console on the session bus: ConsoleCalls, with the D-Bus
// error a refused call answers with. The interface is
// org.quindrel.Console1.xml: its generated adaptor, a child of the service,
// is all that goes on the bus, and calls the slots, reads the properties
// and relays the signals by their names. Received and WatchDropped go to
// each watcher alone, past the adaptor.
class ConsoleService final : public ConsoleCalls, protected QDBusContext, private WatcherBus {
    Q_OBJECT
public:
    // `watcherBus` stands in for the session bus's side of the watchers, for
    // tests; by default the connection registerOn() was given.
    explicit ConsoleService(Console& console, QObject* parent = nullptr,
                            WatcherBus* watcherBus = nullptr);

    // Registered: the console's own name and ServiceName. Queued: its own
    // name, with ServiceName another console's until that one gives it up.
    // NameTaken: its own name is another program's, and nothing is offered.
    enum class Registration { Registered, Queued, NoBus, NameTaken };
    // Takes the console's own name (consoleNameOf the process) and asks for
    // ServiceName, in line behind any console that holds it, and exports
    // the object.
    [[nodiscard]] Registration registerOn(QDBusConnection bus);
    // Gives both names (or the place in line) and the object up again, once
    // the console has closed: no script can reach it afterwards. Waits for
    // no answer: a bus that has stopped reading holds no close.
    void withdraw();

    // org.freedesktop.DBus.Properties, for its adaptor: the interface's own
    // properties alone, read-only, with the standard errors for the rest.
    [[nodiscard]] QVariant propertyValue(const QString& interface, const QString& name);
    void refusePropertyWrite(const QString& interface, const QString& name);
    [[nodiscard]] QVariantMap propertiesOf(const QString& interface);

    // While the console's connection holds more than this that the bus has
    // not taken, the loads, the connection and the properties wait, and
    // only the last of each goes once it has room, every StatesRetryMs.
    static constexpr qint64 MaxUnsentStates = ReceivedWatchers::MaxUnsent;

private:
    // The console's own name on the bus.
    [[nodiscard]] static QString ownName();
    // ConsoleCalls, on the bus: the caller's unique name, an error reply,
    // a delayed reply.
    [[nodiscard]] QString caller() const override;
    void refuse(const ServiceError& error) override;
    [[nodiscard]] LaterAnswer answerLater() override;
    [[nodiscard]] bool statesHeld() const override;
    void watcherAdded(const QString& client) override;
    void watcherRemoved(const QString& client) override;
    // WatcherBus, on the session bus.
    void sendReceived(const QString& client, const QByteArray& bytes) override;
    void sendDropped(const QString& client) override;
    void ping(const QString& client, std::function<void(bool)> answered) override;
    [[nodiscard]] qint64 unsentBytes() const override;
    // False, with the caller answered, for an interface other than ours.
    [[nodiscard]] bool isOurInterface(const QString& interface);

    PropertiesAdaptor* m_properties;
    std::optional<QDBusConnection> m_bus;
    // Tells when a watching client leaves the bus.
    QDBusServiceWatcher* m_watchersGone;
};

}  // namespace quindrel
