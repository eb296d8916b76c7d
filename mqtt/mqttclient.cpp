#include "mqtt/mqttclient.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QPointer>
#include <QRandomGenerator>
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

const QString NoAnswer = QStringLiteral("no answer from the broker");

// libmosquitto's words for an error, without their full stop.
QString errorText(int rc) {
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    // A broker that took the connection and then said nothing, or stopped
    // answering its pings.
    if (rc == MOSQ_ERR_KEEPALIVE) return NoAnswer;
    QString text = QString::fromUtf8(mosquitto_strerror(rc));
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

const QByteArray ClaimWord = QByteArrayLiteral("claim ");
const QByteArray HeldWord = QByteArrayLiteral("held ");

}  // namespace

int MqttClient::reconnectDelayMs(int failed) {
    // Compared before it is squared, so that no run of failures overflows.
    const int most = ReconnectMostS / ReconnectFirstS;
    if (failed < 1) return ReconnectFirstS * 1000;
    if (failed * qint64(failed) >= most) return ReconnectMostS * 1000;
    return ReconnectFirstS * failed * failed * 1000;
}

struct MqttClient::Shared {
    mosquitto* mosq = nullptr;
    QString host;
    int port = 0;
    QByteArray caFile;
    bool tls = false;
    QByteArray id;
    QByteArray claimTopic;
    int answerWaitMs = AnswerWaitMs;
    QMutex mutex;
    QWaitCondition changed;
    // Under the mutex:
    QPointer<MqttClient> client;  // cleared when the client goes
    bool stopping = false;
    bool running = false;  // the network thread
    bool goodbyeDone = false;
    // From finish() on, the QoS 1 messages the broker has taken: only the
    // few in flight then, so that an id used again after 65,535 others is
    // never taken for the last words'.
    bool finishing = false;
    QSet<int> taken;
    QString lastError;  // what libmosquitto last logged as an error

    // The network thread's alone (the callbacks run on it):
    enum class Claim { None, Sent, Heard, Held };
    Claim claim = Claim::None;
    QDeadlineTimer claimUntil;
    bool answered = false;  // the broker's answer to the connect came
    bool givenUp = false;   // the name is another's: the thread ends
    int failed = 0;         // attempts in a row that failed
    bool tlsReady = false;
    bool addressKept = false;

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
    // The error libmosquitto logged for the connection that ended, once.
    QString takeLastError() {
        const QMutexLocker lock(&mutex);
        QString error;
        error.swap(lastError);
        return error;
    }

    // The network thread: a connect, then libmosquitto's loop, which reads
    // and writes, until the connection ends; then the back-off and the next
    // connect, until the client stops or the name turns out to be another's.
    void run() {
        while (!givenUp) {
            const QString why = attempt();
            if (isStopping() || givenUp) break;
            tellLost(why);
            if (failed < ReconnectMostS) ++failed;
            if (!pause(reconnectDelayMs(failed))) break;
        }
        const QMutexLocker lock(&mutex);
        running = false;
        changed.wakeAll();
    }

    // One connection: why it ended, or could not be made.
    QString attempt() {
        // Here, not on the client's thread: libmosquitto opens the
        // authority's file, and a FIFO put in its place would wait.
        if (tls && !tlsReady) {
            tlsReady = mosquitto_tls_set(mosq, caFile.isEmpty() ? nullptr : caFile.constData(),
                                         caFile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr,
                                         nullptr, nullptr) == MOSQ_ERR_SUCCESS;
            if (!tlsReady)
                return QStringLiteral("cannot read the certificate authority ") +
                       QFile::decodeName(caFile);
        }
        // The first connect, which may wait for a name lookup, keeps the
        // address for the next ones.
        const int rc = addressKept ? mosquitto_reconnect_async(mosq)
                                   : mosquitto_connect_async(mosq, host.toUtf8().constData(), port,
                                                             KeepAliveS);
        addressKept = true;
        if (rc != MOSQ_ERR_SUCCESS) return errorText(rc);
        return loop();
    }

    // One connection, from the connect to its end: why it ended.
    QString loop() {
        answered = false;
        claim = Claim::None;
        const QDeadlineTimer answerBy(answerWaitMs);
        QDeadlineTimer stopBy(QDeadlineTimer::Forever);
        QString why;
        for (;;) {
            // Woken by a publish or the goodbye from the client's thread, by
            // the network, or at the next deadline; libmosquitto pings the
            // broker in time as it returns.
            qint64 wait = KeepAliveS * 1000;
            if (!answered) wait = qMin(wait, answerBy.remainingTime());
            if (claim == Claim::Heard) wait = qMin(wait, claimUntil.remainingTime());
            if (!stopBy.isForever()) wait = qMin(wait, stopBy.remainingTime());
            const int rc = mosquitto_loop(mosq, int(qMax<qint64>(wait, 1)), 1);
            if (rc != MOSQ_ERR_SUCCESS) {
                if (why.isEmpty()) why = errorText(rc);
                if (const QString logged = takeLastError(); !logged.isEmpty())
                    why += QStringLiteral(" (") + logged + QLatin1Char(')');
                return why;
            }
            if (isStopping()) {
                // The goodbye stop() asked for is written by this loop; a
                // connection that does not end is left soon after.
                if (stopBy.isForever()) stopBy.setRemainingTime(2000);
                if (stopBy.hasExpired()) return {};
                continue;
            }
            if (!answered && answerBy.hasExpired() && why.isEmpty()) {
                why = NoAnswer;
                mosquitto_disconnect(mosq);
            }
            if (claim == Claim::Heard && claimUntil.hasExpired()) {
                claim = Claim::Held;
                failed = 0;
                post([](MqttClient* c) { c->onConnected(); });
            }
        }
    }

    void publishClaim(const QByteArray& word) {
        const QByteArray payload = word + id;
        mosquitto_publish(mosq, nullptr, claimTopic.constData(), int(payload.size()),
                          payload.constData(), 1, false);
    }

    // A message on the claim topic, on the network thread, so that a claim
    // is answered whatever the client's thread is doing.
    void onClaim(const QByteArray& payload) {
        // A client on its way out holds nothing any more.
        if (isStopping()) return;
        const bool isClaim = payload.startsWith(ClaimWord);
        if (!isClaim && !payload.startsWith(HeldWord)) return;
        const QByteArray who = payload.mid(isClaim ? ClaimWord.size() : HeldWord.size());
        if (who == id) {
            if (isClaim && claim == Claim::Sent) {
                claim = Claim::Heard;
                claimUntil.setRemainingTime(ClaimWaitMs);
            }
            return;
        }
        switch (claim) {
            case Claim::None: return;
            case Claim::Sent: return giveUp(who);
            case Claim::Heard:
                if (!isClaim) return giveUp(who);
                return publishClaim(HeldWord);
            case Claim::Held:
                if (isClaim) publishClaim(HeldWord);
                return;
        }
    }

    void giveUp(const QByteArray& holder) {
        givenUp = true;
        claim = Claim::None;
        // A goodbye: the broker publishes no last will for it.
        mosquitto_disconnect(mosq);
        post([holder](MqttClient* c) {
            c->m_connected = false;
            Q_EMIT c->nameTaken(holder);
        });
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
        auto* s = static_cast<Shared*>(obj);
        s->answered = true;
        if (rc != 0) {
            // libmosquitto's words without its "Connection Refused: " and full stop.
            QString why = QString::fromUtf8(mosquitto_connack_string(rc));
            why.remove(QLatin1String("Connection Refused: "));
            if (why.endsWith(QLatin1Char('.'))) why.chop(1);
            s->post([why](MqttClient* c) { Q_EMIT c->refused(why); });
            return;
        }
        // Listening first, so that every claim after this one is heard.
        mosquitto_subscribe(s->mosq, nullptr, s->claimTopic.constData(), 1);
        s->publishClaim(ClaimWord);
        s->claim = Claim::Sent;
    }
    static void onDisconnect(mosquitto*, void* obj, int rc) {
        auto* s = static_cast<Shared*>(obj);
        s->claim = Claim::None;
        {
            const QMutexLocker lock(&s->mutex);
            if (rc == 0 && s->stopping) s->goodbyeDone = true;
            s->changed.wakeAll();
        }
        // The words now: errno is this thread's.
        const QString why = rc == 0 ? QString() : errorText(rc);
        s->post([why](MqttClient* c) { c->onDisconnected(why); });
    }
    static void onPublish(mosquitto*, void* obj, int mid) {
        auto* s = static_cast<Shared*>(obj);
        const QMutexLocker lock(&s->mutex);
        if (!s->finishing) return;
        s->taken.insert(mid);
        s->changed.wakeAll();
    }
    static void onMessage(mosquitto*, void* obj, const mosquitto_message* m) {
        auto* s = static_cast<Shared*>(obj);
        const QByteArray topic(m->topic);
        const QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
        const bool retained = m->retain;
        // A claim is news only as it is made: one a broker kept is no one's.
        if (topic == s->claimTopic && !retained) return s->onClaim(payload);
        s->post([topic, payload, retained](MqttClient* c) {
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
    : QObject(parent),
      m_settings(settings),
      m_clientId(
          "quindrel-" + settings.name.toUtf8() + '-' +
          QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')),
      m_shared(std::make_shared<Shared>()) {
    initLibrary();
    Shared& s = *m_shared;
    s.client = this;
    s.host = settings.host;
    s.port = settings.port;
    s.tls = settings.tls;
    s.caFile = settings.caFile.toLocal8Bit();
    s.id = m_clientId;
    s.mosq = mosquitto_new(m_clientId.constData(), true, m_shared.get());
    // Publishes from this thread only queue; the network thread writes.
    mosquitto_threaded_set(s.mosq, true);
    mosquitto_int_option(s.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(s.mosq, &Shared::onConnect);
    mosquitto_disconnect_callback_set(s.mosq, &Shared::onDisconnect);
    mosquitto_publish_callback_set(s.mosq, &Shared::onPublish);
    mosquitto_message_callback_set(s.mosq, &Shared::onMessage);
    mosquitto_log_callback_set(s.mosq, &Shared::onLog);
    if (!settings.user.isEmpty())
        mosquitto_username_pw_set(
            s.mosq, settings.user.toUtf8().constData(),
            settings.passwordFile.isEmpty() ? nullptr : settings.password.toUtf8().constData());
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

void MqttClient::setAnswerWaitMs(int ms) { m_shared->answerWaitMs = ms; }

void MqttClient::start(const QByteArray& claimTopic, const QByteArray& willTopic,
                       const QByteArray& willPayload) {
    if (m_finished) return;
    std::shared_ptr<Shared> shared = m_shared;
    {
        const QMutexLocker lock(&shared->mutex);
        if (shared->running) return;
        shared->running = true;
    }
    shared->claimTopic = claimTopic;
    if (!willTopic.isEmpty())
        mosquitto_will_set(shared->mosq, willTopic.constData(), int(willPayload.size()),
                           willPayload.constData(), 1, true);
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

void MqttClient::onConnected() {
    if (m_finished) return;
    m_connected = true;
    Q_EMIT connected();
}

void MqttClient::onDisconnected(const QString& why) {
    if (m_finished) return;
    m_connected = false;
    if (!why.isEmpty()) Q_EMIT lost(why);
}

bool MqttClient::finish(const QByteArray& topic, const QByteArray& payload, int waitMs) {
    if (m_finished) return false;
    const QDeadlineTimer deadline(waitMs);
    bool taken = false;
    if (m_connected) {
        Shared& s = *m_shared;
        {
            const QMutexLocker lock(&s.mutex);
            s.finishing = true;
            s.taken.clear();
        }
        int mid = 0;
        if (mosquitto_publish(s.mosq, &mid, topic.constData(), int(payload.size()),
                              payload.constData(), 1, true) == MOSQ_ERR_SUCCESS) {
            const QMutexLocker lock(&s.mutex);
            while (!(taken = s.taken.contains(mid)) && s.changed.wait(&s.mutex, deadline)) {
            }
        }
    }
    stopThreads(int(qMax<qint64>(deadline.remainingTime(), 200)));
    return taken;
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
