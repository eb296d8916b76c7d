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

const QByteArray On = QByteArrayLiteral("ON");
const QByteArray Off = QByteArrayLiteral("OFF");
const QByteArray Toggle = QByteArrayLiteral("TOGGLE");
const QByteArray Online = QByteArrayLiteral("online");
const QByteArray Offline = QByteArrayLiteral("offline");

// What the log shows of a payload: enough to recognise it.
QByteArray shown(const QByteArray& payload) {
    constexpr qsizetype Most = 32;
    QByteArray out = '"' + escaped(payload.left(Most)) + '"';
    if (payload.size() > Most) out += "...";
    return out;
}

}  // namespace

MqttBridge::MqttBridge(Console& console, const LoadNames& names, const MqttSettings& settings,
                       QObject* parent)
    : QObject(parent),
      m_console(console),
      m_names(names),
      m_settings(settings),
      m_client(settings),
      m_base("quindrel/" + settings.name.toUtf8() + '/') {
    connect(&m_client, &MqttClient::connected, this, &MqttBridge::onConnected);
    connect(&m_client, &MqttClient::messageArrived, this, &MqttBridge::onMessage);
    connect(&m_client, &MqttClient::refused, this, [this](const QString& reason) {
        const QString text = QStringLiteral("MQTT broker %1 refused the console: %2; trying again")
                                 .arg(m_client.brokerText(), reason);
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
        if (!m_everConnected) Q_EMIT trouble(text);
    });
    connect(&console, &Console::loadsChanged, this,
            [this](quint16 mask) { publishStates(mask, false); });
    connect(&console, &Console::connectionChanged, this, &MqttBridge::publishConnected);
}

QByteArray MqttBridge::topic(const QByteArray& leaf) const { return m_base + leaf; }

QByteArray MqttBridge::discoveryTopic(int load) const {
    return "homeassistant/switch/quindrel_" + m_settings.name.toUtf8() + '_' +
           loadName(load).toUtf8() + "/config";
}

QByteArray MqttBridge::discoveryConfig(int load) const {
    const QString label = loadName(load);
    const QString id = QStringLiteral("quindrel_") + m_settings.name;
    const QString base = QString::fromUtf8(m_base);
    const QString name = m_names.nameOf(load);
    const QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{id}},
        {QStringLiteral("name"), QStringLiteral("Quindrel ") + m_settings.name},
        {QStringLiteral("model"), QStringLiteral("Relay controller board, 16 outputs")},
        {QStringLiteral("manufacturer"), QStringLiteral("Quindrel")},
        {QStringLiteral("sw_version"), QCoreApplication::applicationVersion()},
    };
    const QJsonObject config{
        {QStringLiteral("name"), name.isEmpty() ? label : name},
        {QStringLiteral("unique_id"), id + QLatin1Char('_') + label},
        {QStringLiteral("command_topic"), base + label + QStringLiteral("/set")},
        {QStringLiteral("state_topic"), base + label + QStringLiteral("/state")},
        {QStringLiteral("availability_topic"), base + QStringLiteral("availability")},
        {QStringLiteral("payload_available"), QString::fromLatin1(Online)},
        {QStringLiteral("payload_not_available"), QString::fromLatin1(Offline)},
        {QStringLiteral("payload_on"), QString::fromLatin1(On)},
        {QStringLiteral("payload_off"), QString::fromLatin1(Off)},
        {QStringLiteral("device"), device},
    };
    return QJsonDocument(config).toJson(QJsonDocument::Compact);
}

QByteArray MqttBridge::loadText(int load) const {
    QByteArray text = loadName(load).toUtf8();
    if (const QString& name = m_names.nameOf(load); !name.isEmpty())
        text += " (" + name.toUtf8() + ')';
    return text;
}

void MqttBridge::start() { m_client.start(topic("availability"), Offline); }

void MqttBridge::onConnected() {
    if (m_closed) return;
    m_everConnected = true;
    m_up = true;
    m_told.clear();
    m_failsafe.stop();
    Q_EMIT logged("connected to " + m_client.brokerText().toUtf8() + " as " +
                  m_settings.name.toUtf8());
    // What the broker keeps for dashboards, the discovery first and the
    // availability last, so that a dashboard that sees the console online
    // finds the rest in place.
    for (int k = 0; k < LoadCount; ++k) {
        m_client.publish(discoveryTopic(k), discoveryConfig(k), true);
        // An empty retained message clears a name an earlier run published.
        m_client.publish(topic(loadName(k).toUtf8() + "/name"), m_names.nameOf(k).toUtf8(), true);
    }
    publishConnected(m_console.portOpen());
    publishStates(m_console.loadTable().mask(), true);
    if (m_settings.failsafeSeconds > 0) m_client.publish(topic("failsafe"), m_failsafeNote, true);
    m_client.publish(topic("availability"), Online, true);
    m_client.subscribe(topic("+/set"), 1);
}

void MqttBridge::publishStates(quint16 mask, bool all) {
    if (m_closed) return;
    for (int k = 0; k < LoadCount; ++k) {
        const quint16 bit = quint16(1u << k);
        if (all || ((mask ^ m_published) & bit))
            m_client.publish(topic(loadName(k).toUtf8() + "/state"), (mask & bit) ? On : Off, true);
    }
    m_published = mask;
}

void MqttBridge::publishConnected(bool open) {
    if (m_closed) return;
    m_client.publish(topic("connected"), open ? "true" : "false", true);
}

void MqttBridge::onMessage(const QByteArray& topicName, const QByteArray& payload, bool retained) {
    if (m_closed) return;
    const auto ignore = [&](const QByteArray& why) {
        Q_EMIT logged("ignored " + escaped(topicName) + ' ' + shown(payload) + ": " + why);
    };
    const QByteArray label =
        topicName.startsWith(m_base) && topicName.endsWith("/set")
            ? topicName.mid(m_base.size(), topicName.size() - m_base.size() - 4)
            : QByteArray();
    int load = -1;
    for (int k = 0; k < LoadCount; ++k)
        if (label == loadName(k).toUtf8()) load = k;
    if (load < 0) return ignore("no such load (B0 to B7, D0 to D7)");
    // A command a broker kept from before would switch the load at every
    // connect, whoever sent it and whenever.
    if (retained) return ignore("a retained command is not taken");
    if (payload != On && payload != Off && payload != Toggle)
        return ignore("not ON, OFF or TOGGLE");
    const bool on = payload == Toggle ? m_console.loadTable().entry(load) == 0 : payload == On;
    Q_EMIT logged("set " + loadText(load) + ' ' + payload);
    if (const CommError e = m_console.trySwitchLoad(load, on); e != CommError::None)
        Q_EMIT logged("set " + loadText(load) + " refused: " + describe(e).toUtf8());
}

void MqttBridge::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_failsafe.timerId()) return QObject::timerEvent(event);
    m_failsafe.stop();
    failsafe();
}

void MqttBridge::failsafe() {
    if (m_closed) return;
    const QByteArray lost = QByteArray::number(m_settings.failsafeSeconds) + " s";
    Q_EMIT logged("failsafe: every load off, the broker out of reach for " + lost);
    Q_EMIT trouble(QStringLiteral("MQTT broker %1 out of reach for %2 s: every load is off")
                       .arg(m_client.brokerText())
                       .arg(m_settings.failsafeSeconds));
    // The local time with its offset, as the session log stamps it.
    const QDateTime now = QDateTime::currentDateTime();
    m_failsafeNote = "every load off at " +
                     now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate).toUtf8() +
                     ": the broker out of reach for " + lost;
    // As the menu's Turn OFF All does: never refused, the panel follows.
    m_console.turnOffAll();
}

void MqttBridge::close(int waitMs) {
    if (m_closed) return;
    m_failsafe.stop();
    // Whatever the panel last said, the board has been sent T0000 by now.
    publishStates(0, true);
    m_closed = true;
    if (m_client.isConnected()) Q_EMIT logged("goodbye to " + m_client.brokerText().toUtf8());
    m_client.finish(topic("availability"), Offline, waitMs);
}

}  // namespace quindrel
