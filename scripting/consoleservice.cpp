#include "scripting/consoleservice.h"

#include "console1adaptor.h"
#include "core/codepage.h"
#include "core/loadtable.h"
#include "core/names.h"
#include "scripting/propertiesadaptor.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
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
        case CommError::Ended: return error("Closed");
    }
    return {};
}

ConsoleService::ConsoleService(Console& console, QObject* parent)
    : QObject(parent),
      m_console(console),
      m_properties(new PropertiesAdaptor(this)),
      m_watchersGone(new QDBusServiceWatcher(this)) {
    m_watchersGone->setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
    new Console1Adaptor(this);
    connect(&console, &Console::loadsChanged, this, &ConsoleService::LoadsChanged);
    connect(&console, &Console::connectionChanged, this, &ConsoleService::ConnectionChanged);
    // Every change of a property, for clients that keep them: the loads and
    // the connection with their own signals; the port number changes only
    // with the port field, whose reaction writes the summary.
    connect(&console, &Console::loadsChanged, this, &ConsoleService::announceChanges);
    connect(&console, &Console::connectionChanged, this, &ConsoleService::announceChanges);
    connect(&console, &Console::summaryWritten, this, &ConsoleService::announceChanges);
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
    m_bus->interface()->unregisterService(QLatin1String(ServiceName));
    m_bus->unregisterService(ownName());
    m_bus.reset();
    for (const QString& client : QSet<QString>(m_receivedWatchers)) receivedWatcherLeft(client);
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
            {QStringLiteral("Device"), device()}};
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
    if (m_receivedWatchers.contains(client)) return;
    m_receivedWatchers.insert(client);
    m_watchersGone->addWatchedService(client);
    // Gone before it was watched: its leaving would never be told.
    if (m_bus && !m_bus->interface()->isServiceRegistered(client)) receivedWatcherLeft(client);
}

void ConsoleService::receivedWatcherLeft(const QString& client) {
    m_watchersGone->removeWatchedService(client);
    m_receivedWatchers.remove(client);
    if (!m_receivedWatchers.isEmpty()) return;
    // Nobody to tell: what was gathered goes, and nothing gathers more.
    m_receivedDue.stop();
    m_receivedBatch = QByteArray();
}

void ConsoleService::gatherReceived(const QByteArray& bytes) {
    if (m_receivedWatchers.isEmpty()) return;
    m_receivedBatch += bytes;
    if (m_receivedBatch.size() >= MaxReceivedBatch)
        sendReceived();
    else if (!m_receivedDue.isActive())
        m_receivedDue.start(ReceivedBatchMs, this);
}

void ConsoleService::sendReceived() {
    m_receivedDue.stop();
    if (m_receivedBatch.isEmpty()) return;
    const QByteArray batch = std::exchange(m_receivedBatch, QByteArray());
    Q_EMIT Received(batch);
}

void ConsoleService::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_receivedDue.timerId())
        sendReceived();
    else
        QObject::timerEvent(event);
}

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
    answer(Command::SendCommand, m_console.trySetLoads(mask));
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
