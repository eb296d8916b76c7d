#include "scripting/consolecalls.h"

#include "core/codepage.h"
#include "core/loadtable.h"
#include "core/names.h"
#include "scripting/busnames.h"

#include <QMetaProperty>
#include <QTimerEvent>

#include <memory>
#include <optional>
#include <utility>

namespace quindrel {

namespace {

QString errorName(const char* name) { return QLatin1String(ErrorPrefix) + QLatin1String(name); }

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

ConsoleCalls::ConsoleCalls(Console& console, WatcherBus& watcherBus, QObject* parent)
    : QObject(parent),
      m_console(console),
      m_toldLoads(loads()),
      m_toldConnected(isConnected()),
      m_watchers(watcherBus) {
    m_announced = allProperties();
    // Every change of a property, for clients that keep them: the loads and
    // the connection with their own signals too; the port number changes
    // only with the port field, whose reaction writes the summary.
    connect(&console, &Console::loadsChanged, this, &ConsoleCalls::tellStates);
    connect(&console, &Console::connectionChanged, this, &ConsoleCalls::tellStates);
    connect(&console, &Console::summaryWritten, this, &ConsoleCalls::tellStates);
    connect(&console, &Console::connectFailed, this,
            [this](const QString& port, const QString& device, const QString& cause) {
                m_connectFailure = connectFailureText(port, device, cause);
            });
    // The log's bytes: the poll's and the command box's first character.
    connect(&console, &Console::received, this, &ConsoleCalls::gatherReceived);
}

ushort ConsoleCalls::loads() const { return m_console.loadTable().mask(); }
bool ConsoleCalls::isConnected() const { return m_console.portOpen(); }
// The port in force, whatever the port field shows: a script speaks to the
// program, not to the status box.
QString ConsoleCalls::port() const { return portFieldName(m_console.commPort()); }
QString ConsoleCalls::device() const { return m_console.device(); }

QVariantMap ConsoleCalls::allProperties() const {
    const QMetaObject& interface = ConsoleCalls::staticMetaObject;
    QVariantMap all;
    for (int i = interface.propertyOffset(); i < interface.propertyCount(); ++i) {
        const QMetaProperty property = interface.property(i);
        all.insert(QLatin1String(property.name()), property.read(this));
    }
    return all;
}

void ConsoleCalls::tellStates() {
    if (statesHeld()) {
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
    const QVariantMap now = allProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (m_announced.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    m_announced = now;
    if (!changed.isEmpty()) Q_EMIT PropertiesChanged(changed);
}

void ConsoleCalls::WatchReceived() {
    if (const QString client = caller(); !client.isEmpty()) watchReceived(client);
}

void ConsoleCalls::watchReceived(const QString& client) {
    if (m_watchers.add(client)) watcherAdded(client);
}

void ConsoleCalls::receivedWatcherLeft(const QString& client) {
    watcherRemoved(client);
    m_watchers.remove(client);
    if (!m_watchers.isEmpty()) return;
    // Nobody to tell: what was gathered goes, and nothing gathers more.
    m_receivedDue.stop();
    m_receivedBatch = QByteArray();
}

void ConsoleCalls::gatherReceived(const QByteArray& bytes) {
    if (m_watchers.isEmpty()) return;
    m_receivedBatch += bytes;
    if (m_receivedBatch.size() >= MaxReceivedBatch)
        sendBatch();
    else if (!m_receivedDue.isActive())
        m_receivedDue.start(ReceivedBatchMs, this);
}

void ConsoleCalls::sendBatch() {
    m_receivedDue.stop();
    if (m_receivedBatch.isEmpty()) return;
    const QByteArray batch = std::exchange(m_receivedBatch, QByteArray());
    // Those dropped now are told; they are watched no longer.
    for (const QString& client : m_watchers.deliver(batch)) receivedWatcherLeft(client);
}

void ConsoleCalls::timerEvent(QTimerEvent* event) {
    if (event->timerId() == m_receivedDue.timerId())
        sendBatch();
    else if (event->timerId() == m_statesDue.timerId())
        tellStates();
    else
        QObject::timerEvent(event);
}

void ConsoleCalls::answer(Command command, CommError code) {
    if (code != CommError::None) refuse(serviceErrorFor(command, code));
}

void ConsoleCalls::refuseArgument(const QString& text) {
    refuse({QLatin1String(InvalidArgsError), text});
}

bool ConsoleCalls::isLoad(uint load) {
    if (load < uint(LoadCount)) return true;
    refuseArgument(QStringLiteral("Load %1 does not exist; loads are 0 to 15").arg(load));
    return false;
}

// A load call that cannot reach the board fails; the console keeps what it
// switches off all the same (Console::trySwitchLoad).
void ConsoleCalls::SetLoad(uint load, bool on) {
    if (!isLoad(load)) return;
    answer(Command::SendCommand, m_console.trySwitchLoad(int(load), on));
}

void ConsoleCalls::SetLoads(ushort mask) {
    const CommError code = m_console.trySetLoads(mask);
    // Which group, in the error's own words.
    if (const auto group = groupAskedTwice(interlocks(), mask);
        code == CommError::Interlocked && group) {
        refuse({serviceErrorFor(Command::SendCommand, code).name, interlockedRefusalText(*group)});
        return;
    }
    answer(Command::SendCommand, code);
}

void ConsoleCalls::TurnOffAll() { answer(Command::SendCommand, m_console.tryTurnOffAll()); }

void ConsoleCalls::Pulse(uint load, uint milliseconds) {
    if (!isLoad(load)) return;
    if (milliseconds > uint(Console::MaxPulseMs)) {
        refuseArgument(QStringLiteral("A pulse is 0 to %1 ms long").arg(Console::MaxPulseMs));
        return;
    }
    answer(Command::SendCommand, m_console.tryPulse(int(load), int(milliseconds)));
}

void ConsoleCalls::Connect() {
    m_connectFailure.clear();
    const CommError code = m_console.tryConnect();
    // The cause the console gave, in place of a bare name.
    if (code != CommError::None && !m_connectFailure.isEmpty()) {
        refuse({serviceErrorFor(Command::Connect, code).name, m_connectFailure});
        return;
    }
    answer(Command::Connect, code);
}
void ConsoleCalls::Disconnect() {
    // An all-off frame that did not get through fails the call.
    auto failure = std::make_shared<std::optional<ServiceError>>();
    const QMetaObject::Connection noted = connect(
        &m_console, &Console::allOffUndelivered, this,
        [failure](const QString& device, CommError, const QString& port, const QString& reason,
                  quint16) {
            *failure = ServiceError{
                serviceErrorFor(Command::Disconnect, CommError::DeviceError).name,
                QStringLiteral("The all-off frame did not reach %1; the board may still have "
                               "loads on")
                    .arg(connectFailureText(port, device, reason))};
        });
    const CommError code = m_console.tryDisconnect();
    // The close runs on: the answer comes once the port has closed, and
    // other calls are answered meanwhile.
    if (code == CommError::None && m_console.isClosingPort()) {
        if (LaterAnswer later = answerLater()) {
            connect(
                &m_console, &Console::disconnected, this,
                [later = std::move(later), failure, noted] {
                    QObject::disconnect(noted);
                    later(*failure);
                },
                Qt::SingleShotConnection);
            return;
        }
    }
    disconnect(noted);
    if (code == CommError::None && *failure)
        refuse(**failure);
    else
        answer(Command::Disconnect, code);
}

bool ConsoleCalls::isCommand(qsizetype bytes) {
    if (bytes <= Console::MaxCommandBytes) return true;
    refuseArgument(QStringLiteral("A command is at most %1 bytes; this one has %2")
                       .arg(Console::MaxCommandBytes)
                       .arg(bytes));
    return false;
}

void ConsoleCalls::SendCommand(const QString& text) {
    if (!isCommand(text.size())) return;
    answer(Command::SendCommand, m_console.trySendCommand(text));
}
// One character a byte: the line's code page takes each back as it was.
void ConsoleCalls::SendBytes(const QByteArray& bytes) {
    if (!isCommand(bytes.size())) return;
    answer(Command::SendCommand, m_console.trySendCommand(fromCodePage(bytes)));
}

}  // namespace quindrel
