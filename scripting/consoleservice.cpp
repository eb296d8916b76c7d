#include "scripting/consoleservice.h"

#include "console1adaptor.h"
#include "core/codepage.h"
#include "core/loadtable.h"
#include "core/names.h"
#include "scripting/propertiesadaptor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QLibrary>
#include <QTimerEvent>

#include <limits>
#include <memory>
#include <utility>

namespace quindrel {

namespace {

QString errorName(const char* name) { return QLatin1String(ErrorPrefix) + QLatin1String(name); }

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

ServiceError serviceErrorFor(Command command, CommError code) {
    // The window's own text where it shows one for this code, so that a
    // script reads what the operator would; a text of ours where it shows none.
    std::optional<Message> shown = messageFor(command, code);
    for (const Command other : {Command::Connect, Command::Disconnect, Command::SendCommand})
        if (!shown) shown = messageFor(other, code);
    const auto error = [&](const char* name) {
        QString text = shown ? shown->text : describe(code);
        if (!shown) text[0] = text[0].toUpper();
        return ServiceError{errorName(name), text};
    };
    switch (code) {
        case CommError::None: break;
        case CommError::AlreadyOpen: return error("AlreadyOpen");
        case CommError::NotOpen: return error("AlreadyClosed");
        case CommError::SettingsRefused: return error("SettingsRefused");
        case CommError::PortClosed: return error("NotConnected");
        case CommError::DeviceUnavailable: return error("PortBusy");
        case CommError::InvalidValue:
        case CommError::NoDevice: return error("NoDevice");
        case CommError::DeviceError: return error("DeviceError");
        case CommError::LineBusy: return error("LineBusy");
        case CommError::CommandTooLong: return error("CommandTooLong");
        case CommError::Interlocked: return error("Interlocked");
        case CommError::Ended: return error("Closed");
    }
    return {};
}

ConsoleService::ConsoleService(Console& console, QObject* parent, WatcherBus* watcherBus)
    : QObject(parent),
      m_console(console),
      m_properties(new PropertiesAdaptor(this)),
      m_toldLoads(loads()),
      m_toldConnected(isConnected()),
      m_watchers(watcherBus ? *watcherBus : static_cast<WatcherBus&>(*this)),
      m_watchersGone(new QDBusServiceWatcher(this)) {
    registerBusInterlocks();
    m_watchersGone->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    new Console1Adaptor(this);
    // Every change of a property, for clients that keep them: the loads and
    // the connection with their own signals too; the port number changes
    // only with the port field, whose reaction writes the summary.
    connect(&console, &Console::loadsChanged, this, &ConsoleService::tellStates);
    connect(&console, &Console::connectionChanged, this, &ConsoleService::tellStates);
    connect(&console, &Console::summaryWritten, this, &ConsoleService::tellStates);
    connect(&console, &Console::connectFailed, this,
            [this](const QString& port, const QString& device, const QString& cause) {
                m_connectFailure = connectFailureText(port, device, cause);
            });
    // The log's bytes: the poll's and the command box's first character.
    connect(&console, &Console::received, this, &ConsoleService::gatherReceived);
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
    m_announced = allProperties();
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
    for (const QString& client : m_watchers.clients()) receivedWatcherLeft(client);
    m_statesDue.stop();
    m_bus.reset();
}

ushort ConsoleService::loads() const { return m_console.loadTable().mask(); }
bool ConsoleService::isConnected() const { return m_console.portOpen(); }
// The port in force, whatever the port field shows: the bus speaks for the
// program, not for the status box.
QString ConsoleService::port() const { return portFieldName(m_console.commPort()); }
QString ConsoleService::device() const { return m_console.device(); }

QVariantMap ConsoleService::allProperties() const {
    return {{QStringLiteral("Loads"), QVariant::fromValue(loads())},
            {QStringLiteral("Connected"), isConnected()},
            {QStringLiteral("Port"), port()},
            {QStringLiteral("Device"), device()},
            {QStringLiteral("Interlocks"), QVariant::fromValue(interlocks())}};
}

void ConsoleService::tellStates() {
    if (m_bus && unsentBytes() > MaxUnsentStates) {
        if (!m_statesDue.isActive()) m_statesDue.start(StatesRetryMs, this);
        return;
    }
    m_statesDue.stop();
    if (const ushort mask = loads(); mask != m_toldLoads) {
        m_toldLoads = mask;
        Q_EMIT LoadsChanged(mask);
    }
    if (const bool open = isConnected(); open != m_toldConnected) {
        m_toldConnected = open;
        Q_EMIT ConnectionChanged(open);
    }
    announceChanges();
}

void ConsoleService::announceChanges() {
    if (!m_bus) return;
    const QVariantMap now = allProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_announced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    m_announced = now;
    if (!changed.isEmpty())
        Q_EMIT m_properties->PropertiesChanged(QLatin1String(InterfaceName), changed, {});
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

void ConsoleService::WatchReceived() {
    if (calledFromDBus()) watchReceived(message().service());
}

void ConsoleService::watchReceived(const QString& client) {
    if (!m_watchers.add(client)) return;
    m_watchersGone->addWatchedService(client);
    // Gone before it was watched: its leaving would never be told.
    if (m_bus && !m_bus->interface()->isServiceRegistered(client)) receivedWatcherLeft(client);
}

void ConsoleService::receivedWatcherLeft(const QString& client) {
    m_watchersGone->removeWatchedService(client);
    m_watchers.remove(client);
    if (!m_watchers.isEmpty()) return;
    // Nobody to tell: what was gathered goes, and nothing gathers more.
    m_receivedDue.stop();
    m_receivedBatch = QByteArray();
}

void ConsoleService::gatherReceived(const QByteArray& bytes) {
    if (m_watchers.isEmpty()) return;
    m_receivedBatch += bytes;
    if (m_receivedBatch.size() >= MaxReceivedBatch)
        sendBatch();
    else if (!m_receivedDue.isActive())
        m_receivedDue.start(ReceivedBatchMs, this);
}

void ConsoleService::sendBatch() {
    m_receivedDue.stop();
    if (m_receivedBatch.isEmpty()) return;
    const QByteArray batch = std::exchange(m_receivedBatch, QByteArray());
    // Those dropped now are told; they are watched no longer.
    for (const QString& client : m_watchers.deliver(batch)) receivedWatcherLeft(client);
}

void ConsoleService::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_receivedDue.timerId())
        sendBatch();
    else if (event->timerId() == m_statesDue.timerId())
        tellStates();
    else
        QObject::timerEvent(event);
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

void ConsoleService::answer(Command command, CommError code) {
    if (code == CommError::None || !calledFromDBus()) return;
    const ServiceError error = serviceErrorFor(command, code);
    sendErrorReply(error.name, error.text);
}

void ConsoleService::refuseArgument(const QString& text) {
    if (calledFromDBus()) sendErrorReply(QDBusError::InvalidArgs, text);
}

bool ConsoleService::isLoad(uint load) {
    if (load < uint(LoadCount)) return true;
    refuseArgument(QStringLiteral("Load %1 does not exist; loads are 0 to 15").arg(load));
    return false;
}

// A load call that cannot reach the board fails; the console keeps what it
// switches off all the same (Console::trySwitchLoad).
void ConsoleService::SetLoad(uint load, bool on) {
    if (!isLoad(load)) return;
    answer(Command::SendCommand, m_console.trySwitchLoad(int(load), on));
}

void ConsoleService::SetLoads(ushort mask) {
    const CommError code = m_console.trySetLoads(mask);
    // Which group, in the error's own words.
    if (const auto group = groupAskedTwice(m_console.interlocks(), mask);
        code == CommError::Interlocked && group && calledFromDBus()) {
        sendErrorReply(serviceErrorFor(Command::SendCommand, code).name,
                       interlockedRefusalText(*group));
        return;
    }
    answer(Command::SendCommand, code);
}

void ConsoleService::TurnOffAll() { answer(Command::SendCommand, m_console.tryTurnOffAll()); }

void ConsoleService::Pulse(uint load, uint milliseconds) {
    if (!isLoad(load)) return;
    if (milliseconds > MaxPulseMs) {
        refuseArgument(QStringLiteral("A pulse is 0 to %1 ms long").arg(MaxPulseMs));
        return;
    }
    answer(Command::SendCommand, m_console.tryPulse(int(load), int(milliseconds)));
}

void ConsoleService::Connect() {
    m_connectFailure.clear();
    const CommError code = m_console.tryConnect();
    // The cause the console gave, in place of a bare name.
    if (code != CommError::None && !m_connectFailure.isEmpty() && calledFromDBus()) {
        sendErrorReply(serviceErrorFor(Command::Connect, code).name, m_connectFailure);
        return;
    }
    answer(Command::Connect, code);
}
void ConsoleService::Disconnect() {
    // An all-off frame that did not get through fails the call.
    auto failure = std::make_shared<QString>();
    const QMetaObject::Connection noted = connect(
        &m_console, &Console::allOffUndelivered, this,
        [failure](const QString& device, CommError, const QString& port, const QString& reason) {
            *failure = QStringLiteral(
                           "The all-off frame did not reach %1; the board may still "
                           "have loads on")
                           .arg(connectFailureText(port, device, reason));
        });
    const CommError code = m_console.tryDisconnect();
    const QString deviceError = serviceErrorFor(Command::Disconnect, CommError::DeviceError).name;
    // The close runs on: the answer comes once the port has closed, and the
    // bus is answered meanwhile.
    if (code == CommError::None && m_console.isClosingPort() && calledFromDBus()) {
        setDelayedReply(true);
        connect(
            &m_console, &Console::disconnected, this,
            [bus = connection(), call = message(), failure, noted, deviceError] {
                QObject::disconnect(noted);
                (void)bus.send(failure->isEmpty() ? call.createReply()
                                                  : call.createErrorReply(deviceError, *failure));
            },
            Qt::SingleShotConnection);
        return;
    }
    disconnect(noted);
    if (code == CommError::None && !failure->isEmpty() && calledFromDBus())
        sendErrorReply(deviceError, *failure);
    else
        answer(Command::Disconnect, code);
}

bool ConsoleService::isCommand(qsizetype bytes) {
    if (bytes <= Console::MaxCommandBytes) return true;
    refuseArgument(QStringLiteral("A command is at most %1 bytes; this one has %2")
                       .arg(Console::MaxCommandBytes)
                       .arg(bytes));
    return false;
}

void ConsoleService::SendCommand(const QString& text) {
    if (!isCommand(text.size())) return;
    answer(Command::SendCommand, m_console.trySendCommand(text));
}
// One character a byte: the line's code page takes each back as it was.
void ConsoleService::SendBytes(const QByteArray& bytes) {
    if (!isCommand(bytes.size())) return;
    answer(Command::SendCommand, m_console.trySendCommand(fromCodePage(bytes)));
}

}  // namespace quindrel
