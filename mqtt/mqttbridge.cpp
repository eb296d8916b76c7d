/*
 * Joins the console to an MQTT broker: it publishes the loads, the port and Home Assistant's
 * discovery configs, and carries out commands that arrive. On each connection onConnected()
 * publishes everything and then subscribes; onMessage() sorts what comes in and onCommand() passes
 * it to the console, whose signals lead back to the state topics. When an established connection
 * is lost, a timer may run out and switch every load off. m_up tells a lost connection from a
 * failed try, m_told keeps retries from repeating themselves, and m_closed, set by close(),
 * silences the rest.
 */
#include "mqtt/mqttbridge.h"

#include "controller/console.h"
#include "core/escapes.h"
#include "core/names.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimerEvent>

namespace quindrel {

namespace {

using Entity = MqttTopics::Entity;

// Payloads are compared byte for byte with these, so "on" or "Toggle" is not taken. The discovery
// configs announce the same constants, which keeps both sides in step.
const QByteArray On = QByteArrayLiteral("ON");
const QByteArray Off = QByteArrayLiteral("OFF");
const QByteArray Toggle = QByteArrayLiteral("TOGGLE");
const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");
const QByteArray Connect = QByteArrayLiteral("CONNECT");
const QByteArray Disconnect = QByteArrayLiteral("DISCONNECT");

// What the log shows of a payload: enough to recognise it.
QByteArray shown(const QByteArray& payload) {
    constexpr qsizetype Most = 32;
    // Cut before escaping, so the limit counts the payload's own bytes: one of 40 shows its first
    // 32 and then the dots.
    QByteArray out = '"' + escaped(payload.left(Most)) + '"';
    if (payload.size() > Most) out += "...";
    return out;
}

QString text(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

// A pulse's length: decimal digits, 1 to the longest pulse, nothing else.
std::optional<int> pulseMs(const QByteArray& payload) {
    // Refusing a leading zero rules out "0" as well as "007", and ten digits at most cannot
    // overflow the 64-bit sum.
    if (payload.isEmpty() || payload.size() > 10 || payload.front() == '0') return std::nullopt;
    qint64 ms = 0;
    for (const char c : payload) {
        if (c < '0' || c > '9') return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    if (ms > Console::MaxPulseMs) return std::nullopt;
    return int(ms);
}

}  // namespace

// Only wires the signals together; start() sets the client going.
MqttBridge::MqttBridge(Console& console, const LoadNames& names, const MqttSettings& settings,
                       QObject* parent)
    : QObject(parent),
      m_console(console),
      m_names(names),
      m_settings(settings),
      m_topics(settings),
      m_client(settings) {
    connect(&m_client, &MqttClient::connected, this, &MqttBridge::onConnected);
    connect(&m_client, &MqttClient::messageArrived, this, &MqttBridge::onMessage);
    connect(&m_client, &MqttClient::refused, this, [this](const QString& reason) {
        const QString text = QStringLiteral("MQTT broker %1 refused the console: %2; trying again")
                                 .arg(m_client.brokerText(), reason);
        // Each retry may be refused for the same reason. Only a changed text is told, until a
        // connection clears m_told.
        if (text == m_told) return;
        m_told = text;
        Q_EMIT logged("refused by " + m_client.brokerText().toUtf8() + ": " + reason.toUtf8());
        Q_EMIT trouble(text);
    });
    connect(&m_client, &MqttClient::lost, this, [this](const QString& reason) {
        // A broker that stays away is tried again and again: said once.
        if (m_up) {
            m_up = false;
            Q_EMIT logged("connection to " + m_client.brokerText().toUtf8() +
                          " lost: " + reason.toUtf8());
            // Started only when an established connection drops, so failed retries do not push the
            // deadline back: with 30 seconds set, it fires 30 seconds after the loss unless
            // onConnected() stops it.
            if (m_settings.failsafeSeconds > 0 && !m_closed)
                m_failsafe.start(m_settings.failsafeSeconds * 1000, Qt::PreciseTimer, this);
            return;
        }
        // The end of a connection the broker refused is no news.
        if (m_told.contains(QLatin1String(" refused the console: "))) return;
        const QString text = QStringLiteral("MQTT broker %1 not reachable: %2; trying again")
                                 .arg(m_client.brokerText(), reason);
        if (text == m_told) return;
        m_told = text;
        Q_EMIT logged("cannot reach " + m_client.brokerText().toUtf8() + ": " + reason.toUtf8());
        // Once a connection has been made, a later outage goes to the log alone.
        if (!m_everConnected) Q_EMIT trouble(text);
    });
    connect(&m_client, &MqttClient::nameTaken, this, [this](const QByteArray& holder) {
        // With m_up cleared, a birth or availability message no longer makes this console publish
        // itself as online under the other's name.
        m_up = false;
        Q_EMIT logged("name " + m_settings.name.toUtf8() + " held on " +
                      m_client.brokerText().toUtf8() + " by " + escaped(holder) +
                      ": left that broker");
        Q_EMIT nameTaken(
            QStringLiteral("MQTT broker %1 has another console online as %2 (%3); this one "
                           "leaves that broker alone: give it another --mqtt-name")
                .arg(m_client.brokerText(), m_settings.name, QString::fromUtf8(holder)));
    });
    // The board took a frame: its loads as the state topics may show them.
    connect(&console, &Console::frameSent, this, [this] {
        // Remembers what the board was last sent, which publishStates() combines with the panel's
        // choice.
        m_board = m_console.loadTable().mask();
        publishStates(false);
    });
    connect(&console, &Console::loadsChanged, this, [this] { publishStates(false); });
    connect(&console, &Console::connectionChanged, this, &MqttBridge::publishConnected);
}

// Builds the JSON that lets Home Assistant set up one entity. The common part comes first and the
// switch adds what the kind needs; `load` matters for Entity::Load only.
QByteArray MqttBridge::discoveryConfig(Entity entity, int load) const {
    const QString base = text(m_topics.base());
    const QString version = QCoreApplication::applicationVersion();
    const QJsonObject console{
        {QStringLiteral("topic"), base + QStringLiteral("availability")},
        {QStringLiteral("payload_available"), text(Online)},
        {QStringLiteral("payload_not_available"), text(Offline)},
    };
    // The topics and payloads announced here must agree with what publishAll() sends and
    // onCommand() takes.
    QJsonObject config{
        {QStringLiteral("unique_id"), text(m_topics.uniqueId(entity, load))},
        {QStringLiteral("default_entity_id"), text(m_topics.defaultEntityId(entity, load))},
        {QStringLiteral("availability"), QJsonArray{console}},
        // The board is its maker's, which the console cannot know.
        {QStringLiteral("device"),
         QJsonObject{
             {QStringLiteral("identifiers"),
              QJsonArray{QStringLiteral("quindrel_") + m_settings.name}},
             {QStringLiteral("name"), QStringLiteral("Quindrel ") + m_settings.name},
             {QStringLiteral("model"), QStringLiteral("16-output relay board on RS-232")},
             {QStringLiteral("sw_version"), version},
         }},
        {QStringLiteral("origin"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Quindrel")},
                                               {QStringLiteral("sw_version"), version}}},
    };
    switch (entity) {
        case Entity::Load: {
            const QString label = loadName(load);
            const QString& name = m_names.nameOf(load);
            // The given name is for display only. The topics below use the label, so renaming a
            // load does not move them.
            config.insert(QStringLiteral("name"), name.isEmpty() ? label : name);
            config.insert(QStringLiteral("command_topic"), base + label + QStringLiteral("/set"));
            config.insert(QStringLiteral("state_topic"), base + label + QStringLiteral("/state"));
            config.insert(QStringLiteral("payload_on"), text(On));
            config.insert(QStringLiteral("payload_off"), text(Off));
            // Available while the console is online and its port open: a
            // switch that cannot reach the board is shown as such.
            config.insert(
                QStringLiteral("availability"),
                QJsonArray{
                    console,
                    QJsonObject{
                        {QStringLiteral("topic"), base + QStringLiteral("connected")},
                        {QStringLiteral("payload_available"), QStringLiteral("true")},
                        {QStringLiteral("payload_not_available"), QStringLiteral("false")}}});
            // Both conditions must hold: with the console online but "connected" at "false", the
            // switch is unavailable.
            config.insert(QStringLiteral("availability_mode"), QStringLiteral("all"));
            break;
        }
        case Entity::Connectivity:
            config.insert(QStringLiteral("name"), QStringLiteral("Port"));
            config.insert(QStringLiteral("state_topic"), base + QStringLiteral("connected"));
            config.insert(QStringLiteral("payload_on"), QStringLiteral("true"));
            config.insert(QStringLiteral("payload_off"), QStringLiteral("false"));
            config.insert(QStringLiteral("device_class"), QStringLiteral("connectivity"));
            config.insert(QStringLiteral("entity_category"), QStringLiteral("diagnostic"));
            break;
        case Entity::ConnectButton:
        case Entity::DisconnectButton: {
            // Both buttons send to one topic and are told apart by their payload, CONNECT or
            // DISCONNECT.
            const bool connect = entity == Entity::ConnectButton;
            config.insert(QStringLiteral("name"),
                          connect ? QStringLiteral("Connect") : QStringLiteral("Disconnect"));
            config.insert(QStringLiteral("command_topic"), base + QStringLiteral("connection/set"));
            config.insert(QStringLiteral("payload_press"), text(connect ? Connect : Disconnect));
            break;
        }
    }
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray MqttBridge::loadText(int load) const {
    QByteArray text = loadName(load).toUtf8();
    if (const QString& name = m_names.nameOf(load); !name.isEmpty())
        text += " (" + name.toUtf8() + ')';
    return text;
}

void MqttBridge::start() {
    // The client is given the offline message for the availability topic at the start, since a
    // console that dies cannot send it itself.
    m_client.start(m_topics.claim(), m_topics.topic("availability"), Offline);
}

// Runs at every connection, the first and each later one.
void MqttBridge::onConnected() {
    if (m_closed) return;
    m_everConnected = true;
    m_up = true;
    // Forgetting the last text lets the next outage be told, even if its words are the same.
    m_told.clear();
    // The broker is back in time, so the loads stay as they are.
    m_failsafe.stop();
    Q_EMIT logged("connected to " + m_client.brokerText().toUtf8() + " as " +
                  m_settings.name.toUtf8());
    publishAll();
    // "+" stands for exactly one level, so this covers "B5/set" and "connection/set" but not the
    // bare "set", which needs its own subscription.
    m_client.subscribe(m_topics.topic("+/set"), 1);
    m_client.subscribe(m_topics.topic("set"), 1);
    m_client.subscribe(m_topics.topic("+/pulse"), 1);
    m_client.subscribe(m_topics.birth(), 1);
    m_client.subscribe(m_topics.topic("availability"), 1);
}

void MqttBridge::publishAll() {
    // What the broker keeps for dashboards, the discovery first and the
    // availability last, so that a dashboard that sees the console online
    // finds the rest in place.
    for (int k = 0; k < LoadCount; ++k) {
        m_client.publish(m_topics.config(Entity::Load, k), discoveryConfig(Entity::Load, k), true);
        // An empty retained message clears a name an earlier run published.
        m_client.publish(m_topics.topic(loadName(k).toUtf8() + "/name"), m_names.nameOf(k).toUtf8(),
                         true);
    }
    for (const Entity e : {Entity::Connectivity, Entity::ConnectButton, Entity::DisconnectButton})
        m_client.publish(m_topics.config(e), discoveryConfig(e), true);
    publishConnected(m_console.portOpen());
    // All sixteen are sent, not only changes, because the broker may still keep states from an
    // earlier run.
    publishStates(true);
    // failsafe() writes the note while the broker is out of reach, so the next connection is the
    // first chance to publish it.
    if (m_settings.failsafeSeconds > 0)
        m_client.publish(m_topics.topic("failsafe"), m_failsafeNote, true);
    m_client.publish(m_topics.topic("availability"), Online, true);
}

void MqttBridge::publishStates(bool all) {
    if (m_closed) return;
    // A load shows ON only when the panel has it on and the board was sent it. With the panel at
    // 0x0021 and the board at 0x0001, B5 stays OFF until its frame has gone, while a load switched
    // off on the panel shows OFF at once.
    const quint16 mask = m_console.loadTable().mask() & m_board;
    for (int k = 0; k < LoadCount; ++k) {
        const quint16 bit = quint16(1u << k);
        // The exclusive or marks what changed: from 0x0001 to 0x0021 it is 0x0020, so only B5 is
        // published.
        if (all || ((mask ^ m_published) & bit))
            m_client.publish(m_topics.topic(loadName(k).toUtf8() + "/state"),
                             (mask & bit) ? On : Off, true);
    }
    // Updated even while the broker is away; publishAll() sends every state at the next
    // connection, so nothing depends on those messages.
    m_published = mask;
}

void MqttBridge::publishConnected(bool open) {
    if (m_closed) return;
    // The words must stay "true" and "false", which the discovery configs name for the port sensor
    // and the switches' availability.
    m_client.publish(m_topics.topic("connected"), open ? "true" : "false", true);
}

// A message that is not taken leaves only a log line; nothing is sent back to its sender.
void MqttBridge::ignore(const QByteArray& topic, const QByteArray& payload, const QByteArray& why) {
    Q_EMIT logged("ignored " + escaped(topic) + ' ' + shown(payload) + ": " + why);
}

// The birth and availability topics are handled first, since they have their own rules for kept
// messages; whatever is left under the base topic is a command.
void MqttBridge::onMessage(const QByteArray& topic, const QByteArray& payload, bool retained) {
    if (m_closed) return;
    if (topic == m_topics.birth()) {
        // Home Assistant started again, or had its configs deleted: it
        // finds everything again. A kept birth message is no news.
        if (!retained && payload == Online && m_up) {
            Q_EMIT logged("birth on " + topic + ": everything published again");
            publishAll();
        }
        return;
    }
    if (topic == m_topics.topic("availability")) {
        // The last will of a console that had come for the name and died
        // before it gave it up: this console is online all the same.
        if (!retained && payload != Online && m_up) {
            Q_EMIT logged("availability " + shown(payload) + " from another client: online again");
            m_client.publish(topic, Online, true);
        }
        return;
    }
    if (!topic.startsWith(m_topics.base())) return;
    // A command a broker kept from before would switch loads at every
    // connect, whoever sent it and whenever.
    if (retained) return ignore(topic, payload, "a retained command is not taken");
    // The base is cut off, so onCommand() sees "B5/set" or "set".
    onCommand(topic.mid(m_topics.base().size()), payload);
}

// Each command is checked, logged and then tried, so a refusal by the console follows its command
// in the log. Nothing is published here: the states follow from the console's signals.
void MqttBridge::onCommand(const QByteArray& leaf, const QByteArray& payload) {
    const QByteArray topic = m_topics.base() + leaf;
    const auto refused = [this](const QByteArray& what, CommError e) {
        if (e != CommError::None) Q_EMIT logged(what + " refused: " + describe(e).toUtf8());
    };
    if (leaf == "set") {
        // The whole panel in one frame.
        const std::optional<quint16> mask = loadMaskOfFrame(payload);
        if (!mask) return ignore(topic, payload, "not a frame: T and four upper-case hex digits");
        Q_EMIT logged("set " + payload);
        // The mask replaces the whole panel: "T2001" asks for B5 and D0 on and every other load
        // off.
        return refused("set " + payload, m_console.trySetLoads(*mask));
    }
    if (leaf == "connection/set") {
        if (payload != Connect && payload != Disconnect)
            return ignore(topic, payload, "not CONNECT or DISCONNECT");
        const bool connect = payload == Connect;
        const QByteArray what = connect ? "connect" : "disconnect";
        Q_EMIT logged(what);
        return refused(what, connect ? m_console.tryConnect() : m_console.tryDisconnect());
    }
    const bool pulse = leaf.endsWith("/pulse");
    // "B5/pulse" and "B5/set" both leave "B5".
    const QByteArray label = leaf.left(leaf.lastIndexOf('/'));
    int load = -1;
    // Compared exactly, unlike in the names file: "b5", a bare number or a given name finds no
    // load.
    for (int k = 0; k < LoadCount; ++k)
        if (label == loadName(k).toUtf8()) load = k;
    if (load < 0) return ignore(topic, payload, "no such load (B0 to B7, D0 to D7)");
    if (pulse) {
        const std::optional<int> ms = pulseMs(payload);
        if (!ms)
            return ignore(topic, payload,
                          "not 1 to " + QByteArray::number(Console::MaxPulseMs) + " milliseconds");
        const QByteArray what = "pulse " + loadText(load) + ' ' + payload + " ms";
        Q_EMIT logged(what);
        return refused(what, m_console.tryPulse(load, *ms));
    }
    if (payload != On && payload != Off && payload != Toggle)
        return ignore(topic, payload, "not ON, OFF or TOGGLE");
    // TOGGLE goes by the panel's choice, not by the published state, which may still wait for a
    // frame. Two in quick succession therefore cancel out once the panel has followed the first.
    const bool on = payload == Toggle ? m_console.loadTable().entry(load) == 0 : payload == On;
    Q_EMIT logged("set " + loadText(load) + ' ' + payload);
    refused("set " + loadText(load), m_console.trySwitchLoad(load, on));
}

void MqttBridge::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_failsafe.timerId()) return QObject::timerEvent(event);
    // The timer would fire again after each interval; stopping it makes the failsafe act once per
    // lost connection.
    m_failsafe.stop();
    failsafe();
}

void MqttBridge::failsafe() {
    if (m_closed) return;
    const QByteArray lost = QByteArray::number(m_settings.failsafeSeconds) + " s";
    Q_EMIT logged("failsafe: every load off, the broker out of reach for " + lost);
    Q_EMIT failsafeFired(QStringLiteral("MQTT broker %1 out of reach for %2 s: every load is off")
                             .arg(m_client.brokerText())
                             .arg(m_settings.failsafeSeconds));
    // The local time with its offset, as the session log stamps it.
    const QDateTime now = QDateTime::currentDateTime();
    // Converted to a fixed offset because Qt's ISO text leaves the offset out for plain local
    // time.
    m_failsafeNote = "every load off at " +
                     now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toUtf8() +
                     ": the broker out of reach for " + lost;
    // As the menu's Turn OFF All does: never refused, the panel follows.
    m_console.turnOffAll();
}

// The order matters: the last states go out while publishStates() still works, then m_closed
// silences the signals and messages that may arrive while finish() waits. A second call does
// nothing.
void MqttBridge::close(int waitMs) {
    if (m_closed) return;
    m_failsafe.stop();
    // Whatever the panel last said, the board has been sent T0000 by now.
    m_board = 0;
    publishStates(true);
    m_closed = true;
    // Asked before finish() ends the connection, so that a goodbye is logged only if there was a
    // broker to take leave of.
    const bool up = m_client.isConnected();
    const bool taken = m_client.finish(m_topics.topic("availability"), Offline, waitMs);
    if (up)
        Q_EMIT logged("goodbye to " + m_client.brokerText().toUtf8() +
                      (taken ? QByteArray() : QByteArray(": offline not confirmed in time")));
}

}  // namespace quindrel
