#pragma once

#include "mqtt/mqttsettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace quindrel {

// A connection to an MQTT broker on libmosquitto. A network thread of the
// client's own runs libmosquitto's loop, which connects, reconnects with
// back-off, writes and reads; the thread the client is made on never waits
// for the network: a publish only queues its message, and what the network
// thread learns comes back as queued signals.
class MqttClient final : public QObject {
    Q_OBJECT
public:
    explicit MqttClient(const MqttSettings& settings, QObject* parent = nullptr);
    // Stops the network thread, as finish() does without its last words.
    ~MqttClient() override;

    // "HOST:PORT", for messages.
    [[nodiscard]] QString brokerText() const;
    // Starts connecting and returns at once; the broker publishes `payload`
    // to `willTopic`, retained, if the connection ends without a goodbye.
    void start(const QByteArray& willTopic, const QByteArray& willPayload);
    // Since connected() and until lost(): what is published reaches the broker.
    [[nodiscard]] bool isConnected() const { return m_connected; }
    // Queues a message; dropped while not connected (connected() is the
    // moment to publish what a broker should hold).
    bool publish(const QByteArray& topic, const QByteArray& payload, bool retain, int qos = 0);
    bool subscribe(const QByteArray& pattern, int qos);
    // The last words: `payload` to `topic`, retained, at QoS 1, waited for
    // until the broker has taken it (and with it everything published
    // before), then the goodbye and the end of the network thread, all within
    // about `waitMs`. Nothing is published afterwards.
    void finish(const QByteArray& topic, const QByteArray& payload, int waitMs);

    // The reconnect back-off, in seconds: 1, 4, 9, ... up to the most.
    static constexpr int ReconnectFirstS = 1;
    static constexpr int ReconnectMostS = 30;
    static constexpr int KeepAliveS = 30;

    // What the network thread shares with the callbacks.
    struct Shared;

Q_SIGNALS:
    void connected();
    // The broker answered the connect with a refusal (`reason`, as
    // libmosquitto words it); it is tried again.
    void refused(const QString& reason);
    // The connection went without a goodbye, or could not be made; it is
    // tried again.
    void lost(const QString& reason);
    void messageArrived(const QByteArray& topic, const QByteArray& payload, bool retained);

private:
    void onConnected(int rc);
    // Why, or empty for a goodbye.
    void onDisconnected(const QString& why);
    void stopThreads(int waitMs);

    MqttSettings m_settings;
    std::shared_ptr<Shared> m_shared;
    bool m_connected = false;
    bool m_finished = false;
};

}  // namespace quindrel
