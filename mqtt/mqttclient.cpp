#include "mqtt/mqttclient.h"

#include <QDeadlineTimer>
#include <QMutex>
#include <QPointer>
#include <QRegularExpression>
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

QString errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

// The errors after which libmosquitto's network thread gives up rather than
// reconnect: the client starts it again after the longest back-off.
bool endsTheNetworkThread(int rc) {
    switch (rc) {
        case MOSQ_ERR_NOMEM:
        case MOSQ_ERR_PROTOCOL:
        case MOSQ_ERR_INVAL:
        case MOSQ_ERR_NOT_FOUND:
        case MOSQ_ERR_TLS:
        case MOSQ_ERR_PAYLOAD_SIZE:
        case MOSQ_ERR_NOT_SUPPORTED:
        case MOSQ_ERR_AUTH:
        case MOSQ_ERR_ACL_DENIED:
        case MOSQ_ERR_UNKNOWN:
        case MOSQ_ERR_EAI:
        case MOSQ_ERR_PROXY: return true;
        default: return false;
    }
}

}  // namespace

struct MqttClient::Shared {
    mosquitto* mosq = nullptr;
    QMutex mutex;
    QWaitCondition changed;
    // Under the mutex:
    QPointer<MqttClient> client;  // cleared when the client goes
    bool stopping = false;
    // A first connect or a restart is under way on a thread of its own.
    bool launching = false;
    bool loopRunning = false;
    bool goodbyeDone = false;
    QSet<int> taken;  // the QoS 1 messages the broker has taken

    // Hands a call to the client's thread, unless the client has gone.
    template <typename F>
    void post(F call) {
        const QMutexLocker lock(&mutex);
        if (MqttClient* c = client.data())
            QMetaObject::invokeMethod(
                c, [c, call] { call(c); }, Qt::QueuedConnection);
    }

    // On a thread of its own: the first connect (or a restart), which may
    // wait for a name lookup, then libmosquitto's network thread. The
    // network thread reconnects by itself only once a connect has begun: a
    // broker that refuses the very first one is tried again here, with the
    // same back-off.
    void launch(bool first, const QString& host, int port) {
        if (!first) mosquitto_loop_stop(mosq, false);
        for (int attempt = 0;; ++attempt) {
            const int rc =
                first && attempt == 0
                    ? mosquitto_connect_async(mosq, host.toUtf8().constData(), port, KeepAliveS)
                    : mosquitto_reconnect_async(mosq);
            if (rc == MOSQ_ERR_SUCCESS) break;
            const QString why = errorText(rc);
            post([why](MqttClient* c) { Q_EMIT c->lost(why); });
            const int delayS =
                qMin(ReconnectFirstS * (attempt + 1) * (attempt + 1), ReconnectMostS);
            const QDeadlineTimer retry(delayS * 1000);
            QMutexLocker lock(&mutex);
            while (!stopping && changed.wait(&mutex, retry)) {
            }
            if (stopping) {
                launching = false;
                changed.wakeAll();
                return;
            }
        }
        const QMutexLocker lock(&mutex);
        if (!stopping) loopRunning = mosquitto_loop_start(mosq) == MOSQ_ERR_SUCCESS;
        launching = false;
        changed.wakeAll();
    }

    // The goodbye, the network thread stopped and the library's state freed.
    void stop(const QDeadlineTimer& deadline) {
        QMutexLocker lock(&mutex);
        while (launching) changed.wait(&mutex);
        const bool running = loopRunning;
        lock.unlock();
        if (running && mosquitto_disconnect(mosq) == MOSQ_ERR_SUCCESS) {
            lock.relock();
            while (!goodbyeDone && changed.wait(&mutex, deadline)) {
            }
            lock.unlock();
        }
        if (running) mosquitto_loop_stop(mosq, false);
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
        s->post([rc](MqttClient* c) { c->onDisconnected(rc); });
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
    m_shared->client = this;
    const QByteArray id = "quindrel-" + settings.name.toUtf8();
    m_shared->mosq = mosquitto_new(id.constData(), true, m_shared.get());
    mosquitto_int_option(m_shared->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_reconnect_delay_set(m_shared->mosq, ReconnectFirstS, ReconnectMostS, true);
    mosquitto_connect_callback_set(m_shared->mosq, &Shared::onConnect);
    mosquitto_disconnect_callback_set(m_shared->mosq, &Shared::onDisconnect);
    mosquitto_publish_callback_set(m_shared->mosq, &Shared::onPublish);
    mosquitto_message_callback_set(m_shared->mosq, &Shared::onMessage);
    if (!settings.user.isEmpty())
        mosquitto_username_pw_set(
            m_shared->mosq, settings.user.toUtf8().constData(),
            settings.passwordFile.isEmpty() ? nullptr : settings.password.toUtf8().constData());
    if (settings.tls) {
        const QByteArray ca = settings.caFile.toLocal8Bit();
        mosquitto_tls_set(m_shared->mosq, ca.isEmpty() ? nullptr : ca.constData(),
                          ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    }
    m_restart.setSingleShot(true);
    m_restart.setInterval(ReconnectMostS * 1000);
    connect(&m_restart, &QTimer::timeout, this, [this] { launch(false); });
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
    mosquitto_will_set(m_shared->mosq, willTopic.constData(), int(willPayload.size()),
                       willPayload.constData(), 1, true);
    launch(true);
}

void MqttClient::launch(bool first) {
    std::shared_ptr<Shared> shared = m_shared;
    {
        const QMutexLocker lock(&shared->mutex);
        if (shared->stopping) return;
        shared->launching = true;
    }
    QThread* thread =
        QThread::create([shared, first, host = m_settings.host, port = m_settings.port] {
            shared->launch(first, host, port);
        });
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
        why.remove(QLatin1String("Connection Refused: "))
            .remove(QRegularExpression(QStringLiteral("\\.$")));
        Q_EMIT refused(why);
        return;
    }
    m_connected = true;
    Q_EMIT connected();
}

void MqttClient::onDisconnected(int rc) {
    if (m_finished) return;
    m_connected = false;
    if (rc != 0) Q_EMIT lost(errorText(rc));
    if (endsTheNetworkThread(rc)) m_restart.start();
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
    m_restart.stop();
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
