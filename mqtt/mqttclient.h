#pragma once

#include "mqtt/mqttsettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace quindrel {

// A connection to an MQTT broker on libmosquitto. A network thread of the
// client's own runs libmosquitto's loop, which connects, writes and reads,
// and connects again after a back-off; the thread the client is made on
// never waits for the network: a publish only queues its message, and what
// the network thread learns comes back as queued signals.
//
// One client holds a name on a broker at a time. The client id is the
// name and a random part, so that a second client of the name never takes
// the first one's session over (MQTT ends the older connection of a client
// id, and two consoles would throw each other off for ever). Instead, at
// every connect the client claims the name on its claim topic ("claim ID",
// not retained) and listens there: the claim of a client that is already
// there, or that claimed first, is answered ("held ID") by its holder's
// network thread at once, and the client that hears another's claim or
// answer before its own claim came back, or an answer in the ClaimWaitMs
// after it, gives the name up for good (nameTaken()) and leaves the broker
// with a clean goodbye, which publishes no last will. A client that died
// answers nothing, so its successor takes the name after ClaimWaitMs. Only
// then is the client connected(). An answer from the holder proves it is
// there; a retained owner topic would outlast a holder whose last will the
// broker lost, and a look at it before connecting would miss a console that
// connects meanwhile.
class MqttClient final : public QObject {
    Q_OBJECT
public:
    explicit MqttClient(const MqttSettings& settings, QObject* parent = nullptr);
    // Stops the network thread, as finish() does without its last words.
    ~MqttClient() override;

    // "HOST:PORT", for messages.
    [[nodiscard]] QString brokerText() const;
    // "quindrel-NAME-" and sixteen hexadecimal digits drawn at the start.
    [[nodiscard]] const QByteArray& clientId() const { return m_clientId; }
    // Starts connecting and returns at once, claiming the name on
    // `claimTopic` at every connect. With a will, the broker publishes
    // `willPayload` to `willTopic`, retained, if the connection ends without
    // a goodbye.
    void start(const QByteArray& claimTopic, const QByteArray& willTopic = {},
               const QByteArray& willPayload = {});
    // Since connected() and until lost(): the name is the client's, and what
    // is published reaches the broker.
    [[nodiscard]] bool isConnected() const { return m_connected; }
    // Queues a message; dropped while not connected (connected() is the
    // moment to publish what a broker should hold).
    bool publish(const QByteArray& topic, const QByteArray& payload, bool retain, int qos = 0);
    bool subscribe(const QByteArray& pattern, int qos);
    // The last words: `payload` to `topic`, retained, at QoS 1, waited for
    // until the broker has taken it (and with it everything published
    // before), then the goodbye and the end of the network thread, all within
    // about `waitMs`. Nothing is published afterwards. True when the broker
    // took the last words.
    bool finish(const QByteArray& topic, const QByteArray& payload, int waitMs);
    // The goodbye alone, and the end of the network thread, within about `waitMs`.
    void leave(int waitMs) { stopThreads(waitMs); }
    static constexpr int LeaveWaitMs = 1000;

    // How long a connection may go without the broker's answer to the
    // connect before it is given up as "no answer from the broker". Before
    // start(); tests make it short.
    void setAnswerWaitMs(int ms);

    // The back-off before the attempt after `failed` failed ones in a row,
    // in milliseconds: 1, 4, 9, ... s, up to ReconnectMostS.
    [[nodiscard]] static int reconnectDelayMs(int failed);
    static constexpr int ReconnectFirstS = 1;
    static constexpr int ReconnectMostS = 30;
    static constexpr int KeepAliveS = 30;
    static constexpr int AnswerWaitMs = 10000;
    static constexpr int ClaimWaitMs = 3000;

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
    // Another client holds the name (`holder`, its client id): this one has
    // left the broker and tries it no more.
    void nameTaken(const QByteArray& holder);
    void messageArrived(const QByteArray& topic, const QByteArray& payload, bool retained);

private:
    void onConnected();
    // Why, or empty for a goodbye.
    void onDisconnected(const QString& why);
    void stopThreads(int waitMs);

    MqttSettings m_settings;
    QByteArray m_clientId;
    std::shared_ptr<Shared> m_shared;
    bool m_connected = false;
    bool m_finished = false;
};

}  // namespace quindrel
