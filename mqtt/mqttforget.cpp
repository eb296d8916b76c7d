/*
 * Empties what a broker retains under one console name, driving an MQTT client from a nested event
 * loop. Once connected, it subscribes to the name's topics and sends itself a mark, collecting the
 * retained topics that arrive before the mark returns. It then publishes an empty message to each
 * and sends a second mark, whose return means success. A refusal, a lost connection, a taken name
 * or the timeout ends the loop with an error instead.
 */
#include "mqtt/mqttforget.h"

#include "mqtt/mqttclient.h"
#include "mqtt/mqtttopics.h"

#include <QEventLoop>
#include <QTimer>

namespace quindrel {

MqttForgetOutcome forgetMqttName(const MqttSettings& settings, int patienceMs) {
    MqttForgetOutcome out;
    const MqttTopics topics(settings);
    MqttClient client(settings);
    QEventLoop loop;
    // The first reason is kept, so a later failure cannot overwrite it.
    const auto fail = [&](const QString& why) {
        if (out.error.isEmpty()) out.error = why;
        loop.quit();
    };
    // A message of this client's own to itself: when it comes back, the
    // broker has sent everything it was asked for before it.
    const QByteArray mark = topics.topic("forget");
    // The payload is the client id, by which the handler tells its own mark from another client's
    // on the same topic.
    const auto markHere = [&] { client.publish(mark, client.clientId(), false, 1); };
    bool clearing = false;
    QObject::connect(&client, &MqttClient::connected, &loop, [&] {
        // What the broker keeps of the name comes as each subscription is taken.
        client.subscribe(topics.topic("#"), 1);
        for (const QByteArray& config : topics.configs()) client.subscribe(config, 1);
        markHere();
    });
    QObject::connect(
        &client, &MqttClient::messageArrived, &loop,
        [&](const QByteArray& topic, const QByteArray& payload, bool retained) {
            // The mark's topic lies under the name's own "#" subscription, so it needs none of its
            // own.
            if (topic == mark) {
                if (payload != client.clientId()) return;
                if (clearing) {
                    out.ok = true;
                    return loop.quit();
                }
                clearing = true;
                // An empty retained message removes what the broker kept.
                for (const QByteArray& kept : std::as_const(out.removed))
                    client.publish(kept, QByteArray(), true, 1);
                return markHere();
            }
            // The emptying messages come back through the same subscriptions; `clearing` and the
            // payload test keep them off the list.
            if (!clearing && retained && !payload.isEmpty() && !out.removed.contains(topic))
                out.removed.append(topic);
        });
    QObject::connect(&client, &MqttClient::nameTaken, &loop, [&](const QByteArray& holder) {
        fail(QStringLiteral("a console named %1 is online on MQTT broker %2 (%3); close it first")
                 .arg(settings.name, client.brokerText(), QString::fromUtf8(holder)));
    });
    QObject::connect(&client, &MqttClient::refused, &loop, [&](const QString& reason) {
        fail(QStringLiteral("MQTT broker %1 refused the console: %2")
                 .arg(client.brokerText(), reason));
    });
    QObject::connect(&client, &MqttClient::lost, &loop, [&](const QString& reason) {
        fail(QStringLiteral("MQTT broker %1 not reachable: %2").arg(client.brokerText(), reason));
    });
    QTimer::singleShot(patienceMs, &loop, [&] {
        fail(QStringLiteral("MQTT broker %1 did not finish within %2 s")
                 .arg(client.brokerText())
                 .arg(patienceMs / 1000));
    });
    client.start(topics.claim());
    loop.exec();
    client.leave(MqttClient::LeaveWaitMs);
    // After a failure nothing confirms the emptying, so no topic is reported as removed.
    if (!out.ok) out.removed.clear();
    return out;
}

}  // namespace quindrel
