#include "mqtt/mqttclient.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QWaitCondition>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

namespace quindrel {

namespace {

// libmosquitto is set up once for the process.
void initLibrary() {
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done);
}

// libmosquitto's words for an error, without their full stop.
QString errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

// The back-off before attempt n + 1 after n that failed: 1, 4, 9, ... s.
int backOffMs(int failed) {
    return qMin(MqttClient::ReconnectFirstS * failed * failed, MqttClient::ReconnectMostS) * 1000;
}

}  // namespace

struct MqttClient::Shared {
    mosquitto* mosq = nullptr;
    QString host;
    int port = 0;
    QMutex mutex;
    QWaitCondition changed;
    // Under the mutex:
    QPointer<MqttClient> client;  // cleared when the client goes
    bool stopping = false;
    bool running = false;  // the network thread
    bool goodbyeDone = false;
    QSet<int> taken;    // the QoS 1 messages the broker has taken
    QString lastError;  // what libmosquitto last logged as an error

    // Hands a call to the client's thread, unless the client has gone.
    template <typename F>
    void post(F call) {
        const QMutexLocker lock(&mutex);
        if (MqttClient* c = client.data())
            QMetaObject::invokeMethod(
                c, [c, call] { call(c); }, Qt::QueuedConnection);
    }
    void tellLost(const QString& why) {
        post([why](MqttClient* c) { Q_EMIT c->lost(why); });
    }
    // Waits `ms`; false once the client is stopping.
    bool pause(int ms) {
        const QDeadlineTimer until(ms);
        QMutexLocker lock(&mutex);
        while (!stopping && changed.wait(&mutex, until)) {
        }
        return !stopping;
    }
    bool isStopping() {
        const QMutexLocker lock(&mutex);
        return stopping;
    }

    // The network thread: the first connect, which may wait for a name
    // lookup, then libmosquitto's loop, which reads, writes and reconnects
    // with its back-off. The loop ends by itself after an error it takes for
    // fatal (a certificate refused, a broker that speaks no MQTT) and after
    // a first connect that failed: both are tried again here, with the same
    // back-off, until the client stops.
    void run() {
        int failed = 0;
        for (bool first = true;; first = false) {
            const int rc =
                first ? mosquitto_connect_async(mosq, host.toUtf8().constData(), port, KeepAliveS)
                      : mosquitto_reconnect_async(mosq);
            if (rc == MOSQ_ERR_SUCCESS) {
                failed = 0;
                const int end = mosquitto_loop_forever(mosq, KeepAliveS * 1000, 1);
                if (isStopping()) break;
                QString why = errorText(end);
                {
                    const QMutexLocker lock(&mutex);
                    if (!lastError.isEmpty()) why += QStringLiteral(" (") + lastError + ')';
                    lastError.clear();
                }
                tellLost(why);
            } else {
                tellLost(errorText(rc));
            }
            if (!pause(backOffMs(++failed))) break;
        }
        const QMutexLocker lock(&mutex);
        running = false;
        changed.wakeAll();
    }

    // The goodbye, the network thread's end and the library's state freed.
    void stop(const QDeadlineTimer& deadline) {
        QMutexLocker lock(&mutex);
        const bool alive = running;
        lock.unlock();
        if (alive && mosquitto_disconnect(mosq) == MOSQ_ERR_SUCCESS) {
            lock.relock();
            while (!goodbyeDone && changed.wait(&mutex, deadline)) {
            }
            lock.unlock();
        }
        // Waiting between two attempts, the loop ends at the next one.
        lock.relock();
        while (running) changed.wait(&mutex);
        lock.unlock();
        mosquitto_destroy(mosq);
    }

    static void onConnect(mosquitto*, void* obj, int rc) {
        static_cast<Shared*>(obj)->post([rc](MqttClient* c) { c->onConnected(rc); });
    }
    static void onDisconnect(mosquitto*, void* obj, int rc) {
        auto* s = static_cast<Shared*>(obj);
        {
            const QMutexLocker lock(&s->mutex);
            if (rc == 0) s->goodbyeDone = true;
            s->changed.wakeAll();
        }
        // The words now: errno is this thread's.
        const QString why = rc == 0 ? QString() : errorText(rc);
        s->post([why](MqttClient* c) { c->onDisconnected(why); });
    }
    static void onPublish(mosquitto*, void* obj, int mid) {
        auto* s = static_cast<Shared*>(obj);
        const QMutexLocker lock(&s->mutex);
        s->taken.insert(mid);
        s->changed.wakeAll();
    }
    static void onMessage(mosquitto*, void* obj, const mosquitto_message* m) {
        const QByteArray topic(m->topic);
        const QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
        const bool retained = m->retain;
        static_cast<Shared*>(obj)->post([topic, payload, retained](MqttClient* c) {
            Q_EMIT c->messageArrived(topic, payload, retained);
        });
    }
    // What the library says of a failure it returns no words for (a
    // certificate that does not verify).
    static void onLog(mosquitto*, void* obj, int level, const char* text) {
        if (level != MOSQ_LOG_ERR) return;
        auto* s = static_cast<Shared*>(obj);
        const QMutexLocker lock(&s->mutex);
        s->lastError = QString::fromUtf8(text);
    }
};

namespace {

// Runs `work` on a thread of its own and waits for it until `deadline`; a
// thread still running then is left to finish on its own.
template <typename F>
bool runBounded(F&& work, const QDeadlineTimer& deadline) {
    QThread* thread = QThread::create(std::forward<F>(work));
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
    if (thread->wait(deadline)) {
        delete thread;
        return true;
    }
    return false;
}

}  // namespace

MqttClient::MqttClient(const MqttSettings& settings, QObject* parent)
    : QObject(parent), m_settings(settings), m_shared(std::make_shared<Shared>()) {
    initLibrary();
    Shared& s = *m_shared;
    s.client = this;
    s.host = settings.host;
    s.port = settings.port;
    const QByteArray id = "quindrel-" + settings.name.toUtf8();
    s.mosq = mosquitto_new(id.constData(), true, m_shared.get());
    // Publishes from this thread only queue; the network thread writes.
    mosquitto_threaded_set(s.mosq, true);
    mosquitto_int_option(s.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_reconnect_delay_set(s.mosq, ReconnectFirstS, ReconnectMostS, true);
    mosquitto_connect_callback_set(s.mosq, &Shared::onConnect);
    mosquitto_disconnect_callback_set(s.mosq, &Shared::onDisconnect);
    mosquitto_publish_callback_set(s.mosq, &Shared::onPublish);
    mosquitto_message_callback_set(s.mosq, &Shared::onMessage);
    mosquitto_log_callback_set(s.mosq, &Shared::onLog);
    if (!settings.user.isEmpty())
        mosquitto_username_pw_set(
            s.mosq, settings.user.toUtf8().constData(),
            settings.passwordFile.isEmpty() ? nullptr : settings.password.toUtf8().constData());
    if (settings.tls) {
        const QByteArray ca = settings.caFile.toLocal8Bit();
        mosquitto_tls_set(s.mosq, ca.isEmpty() ? nullptr : ca.constData(),
                          ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    }
}

MqttClient::~MqttClient() {
    if (!m_finished) stopThreads(1000);
}

QString MqttClient::brokerText() const {
    const QString host = m_settings.host.contains(QLatin1Char(':'))
                             ? QLatin1Char('[') + m_settings.host + QLatin1Char(']')
                             : m_settings.host;
    return host + QLatin1Char(':') + QString::number(m_settings.port);
}

void MqttClient::start(const QByteArray& willTopic, const QByteArray& willPayload) {
    if (m_finished) return;
    mosquitto_will_set(m_shared->mosq, willTopic.constData(), int(willPayload.size()),
                       willPayload.constData(), 1, true);
    std::shared_ptr<Shared> shared = m_shared;
    {
        const QMutexLocker lock(&shared->mutex);
        if (shared->running) return;
        shared->running = true;
    }
    QThread* thread = QThread::create([shared] { shared->run(); });
    thread->setObjectName(QStringLiteral("mqtt"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

bool MqttClient::publish(const QByteArray& topic, const QByteArray& payload, bool retain, int qos) {
    if (!m_connected || m_finished) return false;
    return mosquitto_publish(m_shared->mosq, nullptr, topic.constData(), int(payload.size()),
                             payload.constData(), qos, retain) == MOSQ_ERR_SUCCESS;
}

bool MqttClient::subscribe(const QByteArray& pattern, int qos) {
    if (!m_connected || m_finished) return false;
    return mosquitto_subscribe(m_shared->mosq, nullptr, pattern.constData(), qos) ==
           MOSQ_ERR_SUCCESS;
}

void MqttClient::onConnected(int rc) {
    if (m_finished) return;
    if (rc != 0) {
        // libmosquitto's words without its "Connection Refused: " and full stop.
        QString why = QString::fromUtf8(mosquitto_connack_string(rc));
        why.remove(QLatin1String("Connection Refused: "));
        if (why.endsWith(QLatin1Char('.'))) why.chop(1);
        Q_EMIT refused(why);
        return;
    }
    m_connected = true;
    Q_EMIT connected();
}

void MqttClient::onDisconnected(const QString& why) {
    if (m_finished) return;
    m_connected = false;
    if (!why.isEmpty()) Q_EMIT lost(why);
}

void MqttClient::finish(const QByteArray& topic, const QByteArray& payload, int waitMs) {
    if (m_finished) return;
    const QDeadlineTimer deadline(waitMs);
    int mid = 0;
    if (m_connected &&
        mosquitto_publish(m_shared->mosq, &mid, topic.constData(), int(payload.size()),
                          payload.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
        Shared& s = *m_shared;
        const QMutexLocker lock(&s.mutex);
        while (!s.taken.contains(mid) && s.changed.wait(&s.mutex, deadline)) {
        }
    }
    stopThreads(int(qMax<qint64>(deadline.remainingTime(), 200)));
}

void MqttClient::stopThreads(int waitMs) {
    m_finished = true;
    m_connected = false;
    std::shared_ptr<Shared> shared = m_shared;
    {
        const QMutexLocker lock(&shared->mutex);
        shared->stopping = true;
        shared->client = nullptr;
        shared->changed.wakeAll();
    }
    // A network thread held by a broker that has stopped answering, or by a
    // name lookup, is left to the process's end, and the library's state with it.
    const QDeadlineTimer deadline(waitMs);
    runBounded([shared, deadline] { shared->stop(deadline); }, deadline);
}

}  // namespace quindrel
