#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quindrel::test {

// A port on 127.0.0.1 that nothing listens on now.
[[nodiscard]] quint16 freePort();

// A mosquitto of the test's own: one listener on 127.0.0.1, one user in a
// password file, no anonymous clients, nothing kept on disk. Read and driven
// with mosquitto_sub and mosquitto_pub.
class Broker {
public:
    static inline const QString User = QStringLiteral("console");
    static inline const QString Password = QStringLiteral("s3cret pass");

    // `tls`: the listener's certificate lines; clients then check it against `ca`.
    explicit Broker(quint16 port = 0, QByteArray tls = {}, QString ca = {});
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Starts it on its port, or on a free one; false if it would not run.
    bool start();
    void stop();
    // Stops it answering (SIGSTOP) and lets it go on (SIGCONT): a broker
    // that holds its connections but says nothing.
    void freeze();
    void thaw();
    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    // What it has logged, for a failure's message.
    [[nodiscard]] QByteArray log() const;
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    [[nodiscard]] QStringList connection() const;
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false) const;
    // The retained messages under a filter, "topic payload" a line, as the
    // broker holds them now (the first `most` of them, when given).
    [[nodiscard]] QList<QByteArray> retained(const QString& filter, int most = 0) const;
    // The retained payload of one topic; null when it holds none.
    [[nodiscard]] QByteArray value(const QString& topic) const;
    // Waits until the topic holds the payload, retained.
    [[nodiscard]] bool waitFor(const QString& topic, const QByteArray& payload,
                               int ms = 15000) const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port;
    QByteArray m_tls;
    QString m_ca;
};

// A listener on 127.0.0.1 that takes connections and never says a word, as
// a broker that hangs, or another service on the port, does.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    [[nodiscard]] bool isListening() const { return m_port != 0; }
    [[nodiscard]] quint16 port() const { return m_port; }
    // Takes the connections that came meanwhile, and keeps them open: how
    // many came so far. Without it the system still completes them.
    int accepted();

private:
    int m_fd = -1;
    quint16 m_port = 0;
    QList<int> m_taken;
};

// mosquitto_sub left running: every message as "retained topic payload".
class Watcher {
public:
    Watcher(const Broker& broker, const QString& filter);
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    // Waits until `line` has come, after everything seen before it.
    bool waitFor(const QByteArray& line, int ms = 10000);
    QList<QByteArray> lines();

private:
    QProcess m_process;
    QByteArray m_seen;
};

}  // namespace quindrel::test
