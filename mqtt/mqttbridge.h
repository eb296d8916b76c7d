#pragma once

#include "core/loadnames.h"
#include "mqtt/mqttclient.h"
#include "mqtt/mqttsettings.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QObject>
#include <QString>

namespace quindrel {

class Console;

// The console on an MQTT broker, under quindrel/NAME/: its availability
// (with the connection's last will), whether the port is open, each load's
// state as the panel shows it, each load's set topic switching it as a
// script on the bus does, and Home Assistant's discovery of the sixteen
// switches. A peer of the window: it follows the console's signals and
// calls its commands, on the window's thread. With a failsafe, every load
// goes off once the broker has been lost that long, and stays off.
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

    [[nodiscard]] QByteArray topic(const QByteArray& leaf) const;
    // Home Assistant's discovery topic and retained config for a load.
    [[nodiscard]] QByteArray discoveryTopic(int load) const;
    [[nodiscard]] QByteArray discoveryConfig(int load) const;

    static constexpr int CloseWaitMs = 1000;

Q_SIGNALS:
    // A line for the session log, after the event "mqtt".
    void logged(const QByteArray& text);
    // Something the operator must hear of, once until it mends: the broker
    // refuses the console (a wrong password) or cannot be reached at the
    // start; and each failsafe's all-off.
    void trouble(const QString& text);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void onConnected();
    void onMessage(const QByteArray& topic, const QByteArray& payload, bool retained);
    void publishStates(quint16 mask, bool all);
    void publishConnected(bool open);
    // The broker has been lost for the failsafe's time: every load off.
    void failsafe();
    // The load with its name, as the log writes it: "B5 (Lamp)".
    [[nodiscard]] QByteArray loadText(int load) const;

    Console& m_console;
    LoadNames m_names;
    MqttSettings m_settings;
    MqttClient m_client;
    QByteArray m_base;
    quint16 m_published = 0;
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
