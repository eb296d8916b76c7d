#pragma once

#include "core/loadnames.h"
#include "mqtt/mqttclient.h"
#include "mqtt/mqttsettings.h"
#include "mqtt/mqtttopics.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QString>

namespace quindrel {

class Console;

// The console on an MQTT broker, under quindrel/NAME/: its availability
// (with the connection's last will), whether the port is open, each load's
// state, each load's set and pulse topics and the whole panel's set topic
// switching loads as a script on the bus does, Connect and Disconnect, and
// Home Assistant's discovery of all of it, published again whenever Home
// Assistant says it has started. A peer of the window: it follows the
// console's signals and calls its commands, on the window's thread. With a failsafe, every load goes off once the broker has been lost
// that long, and stays off.
class MqttBridge final : public QObject {
    Q_OBJECT
public:
    MqttBridge(Console& console, const LoadNames& names, const MqttSettings& settings,
               QObject* parent = nullptr);

    // Starts connecting; returns at once.
    void start();
    // After the console's close sequence: every load OFF, then offline, then
    // the goodbye, within about `waitMs`; nothing is published afterwards.
    void close(int waitMs = CloseWaitMs);

    [[nodiscard]] const MqttTopics& topics() const { return m_topics; }
    // Home Assistant's retained config for an entity.
    [[nodiscard]] QByteArray discoveryConfig(MqttTopics::Entity entity, int load = 0) const;

    static constexpr int CloseWaitMs = 1000;

Q_SIGNALS:
    // A line for the session log, after the event "mqtt".
    void logged(const QByteArray& text);
    // Something the operator must hear of, once until it mends: the broker
    // refuses the console (a wrong password) or cannot be reached at the
    // start; and each failsafe's all-off.
    void trouble(const QString& text);
    // Another console holds the name on the broker: this one has left that
    // broker for good; said once.
    void nameTaken(const QString& text);
    // The failsafe switched every load off: the broker was out of reach
    // that long.
    void failsafeFired(const QString& text);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void onConnected();
    void publishAll();
    void onMessage(const QByteArray& topic, const QByteArray& payload, bool retained);
    void onCommand(const QByteArray& leaf, const QByteArray& payload);
    void publishStates(bool all);
    void publishConnected(bool open);
    // The broker has been lost for the failsafe's time: every load off.
    void failsafe();
    // The load with its name, as the log writes it: "B5 (Lamp)".
    [[nodiscard]] QByteArray loadText(int load) const;
    void ignore(const QByteArray& topic, const QByteArray& payload, const QByteArray& why);

    Console& m_console;
    LoadNames m_names;
    MqttSettings m_settings;
    MqttTopics m_topics;
    MqttClient m_client;
    // What the state topics hold now.
    quint16 m_published = 0;
    // The loads the board was last sent on, since it was last connected: a
    // state topic says ON only for a load on in the panel and in the board's
    // last frame, so that no dashboard shows on what the board never got.
    quint16 m_board = 0;
    bool m_closed = false;
    // The trouble last told, so that a broker that keeps refusing is told once.
    QString m_told;
    bool m_everConnected = false;
    bool m_up = false;
    // Runs from the loss of the broker to the failsafe.
    QBasicTimer m_failsafe;
    // What the last failsafe did, for the broker once it is back (retained
    // under "failsafe"); empty clears what an earlier run left there.
    QByteArray m_failsafeNote;
};

}  // namespace quindrel
