#pragma once

#include "controller/console.h"
#include "core/commerror.h"
#include "scripting/businterlock.h"
#include "scripting/busnames.h"
#include "scripting/receivedwatchers.h"

#include <QBasicTimer>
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

// The D-Bus error a refused command answers with: the name and its text.
struct ServiceError {
    QString name;
    QString text;
};
[[nodiscard]] ServiceError serviceErrorFor(Command command, CommError code);

// The running console on the session bus. Each method runs what the
// operator's button or menu item runs, on the window's thread, so that the
// panel, the table and the wire are what a click gives; where the window
// would show a message the call answers with an error instead.
// The interface is org.quindrel.Console1.xml: its generated adaptor, a child
// of the service, is all that goes on the bus, and calls these slots, reads
// these properties and relays these signals by their names. Received and
// WatchDropped go to each watcher alone, past the adaptor.
class ConsoleService final : public QObject, protected QDBusContext, private WatcherBus {
    Q_OBJECT
    Q_PROPERTY(ushort Loads READ loads)
    Q_PROPERTY(bool Connected READ isConnected)
    Q_PROPERTY(QString Port READ port)
    Q_PROPERTY(QString Device READ device)
    Q_PROPERTY(quindrel::BusInterlocks Interlocks READ interlocks)
public:
    // `watcherBus` stands in for the session bus's side of the watchers, for
    // tests; by default the connection registerOn() was given.
    explicit ConsoleService(Console& console, QObject* parent = nullptr,
                            WatcherBus* watcherBus = nullptr);

    // The longest pulse a timer can time.
    static constexpr uint MaxPulseMs = 2147483647;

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

    [[nodiscard]] ushort loads() const;
    [[nodiscard]] bool isConnected() const;
    [[nodiscard]] QString port() const;
    [[nodiscard]] QString device() const;
    [[nodiscard]] BusInterlocks interlocks() const { return m_console.interlocks(); }
    // The interface's properties by name, as the bus carries them.
    [[nodiscard]] QVariantMap allProperties() const;

    // org.freedesktop.DBus.Properties, for its adaptor: the interface's own
    // properties alone, read-only, with the standard errors for the rest.
    [[nodiscard]] QVariant propertyValue(const QString& interface, const QString& name);
    void refusePropertyWrite(const QString& interface, const QString& name);
    [[nodiscard]] QVariantMap propertiesOf(const QString& interface);

    // Received goes out only while a client that asked for it (by its
    // unique name on the bus) is there, to each such client alone, gathered
    // for ReceivedBatchMs: at most 20 signals a second, every byte in order.
    // Past MaxReceivedBatch bytes a batch goes at once, so that what waits
    // stays bounded. A client that falls too far behind is dropped and told
    // (ReceivedWatchers).
    static constexpr int ReceivedBatchMs = 50;
    static constexpr qsizetype MaxReceivedBatch = 1024 * 1024;
    void watchReceived(const QString& client);
    // A client that asked has left the bus.
    void receivedWatcherLeft(const QString& client);
    [[nodiscard]] const ReceivedWatchers& receivedWatchers() const { return m_watchers; }

    // While the console's connection holds more than this that the bus has
    // not taken, the loads, the connection and the properties wait, and
    // only the last of each goes once it has room, every StatesRetryMs.
    static constexpr qint64 MaxUnsentStates = ReceivedWatchers::MaxUnsent;
    static constexpr int StatesRetryMs = 100;

public Q_SLOTS:
    void SetLoad(uint load, bool on);
    void SetLoads(ushort mask);
    void TurnOffAll();
    void Pulse(uint load, uint milliseconds);
    void Connect();
    void Disconnect();
    void SendCommand(const QString& text);
    void SendBytes(const QByteArray& bytes);
    void WatchReceived();

Q_SIGNALS:
    void LoadsChanged(ushort mask);
    void ConnectionChanged(bool connected);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // The console's own name on the bus.
    [[nodiscard]] static QString ownName();
    void answer(Command command, CommError code);
    void gatherReceived(const QByteArray& bytes);
    void sendBatch();
    // The loads, the connection and the properties, where they differ from
    // what was last told, unless the bus is not taking what it is sent.
    void tellStates();
    // PropertiesChanged for what differs from what was last told.
    void announceChanges();
    // WatcherBus, on the session bus.
    void sendReceived(const QString& client, const QByteArray& bytes) override;
    void sendDropped(const QString& client) override;
    void ping(const QString& client, std::function<void(bool)> answered) override;
    [[nodiscard]] qint64 unsentBytes() const override;
    // False, with the caller answered, for an interface other than ours.
    [[nodiscard]] bool isOurInterface(const QString& interface);
    // org.freedesktop.DBus.Error.InvalidArgs with what was wrong.
    void refuseArgument(const QString& text);
    [[nodiscard]] bool isLoad(uint load);
    // At most Console::MaxCommandBytes, a character a byte.
    [[nodiscard]] bool isCommand(qsizetype bytes);

    Console& m_console;
    PropertiesAdaptor* m_properties;
    QVariantMap m_announced;
    ushort m_toldLoads = 0;
    bool m_toldConnected = false;
    QBasicTimer m_statesDue;
    // Why the Connect under way failed, when the console said.
    QString m_connectFailure;
    std::optional<QDBusConnection> m_bus;
    // The clients that asked for Received, by their unique names.
    ReceivedWatchers m_watchers;
    QDBusServiceWatcher* m_watchersGone;
    QByteArray m_receivedBatch;
    QBasicTimer m_receivedDue;
};

}  // namespace quindrel
