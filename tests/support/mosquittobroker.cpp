/*
 * Runs a real mosquitto as a child process and looks at it from outside, through the mosquitto
 * command-line clients. The password file is made with the object; start() writes a configuration
 * beside it in a temporary folder and learns from the broker's log that it is up. A free port is
 * settled only then, so clients and watchers belong after a successful start(). A socket that
 * answers nothing and a subscriber left running stand beside it.
 */
#include "support/mosquittobroker.h"

#include "support/files.h"
#include "support/runtoend.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

namespace quindrel::test {

// Binds to port 0, so that the system picks one, and asks which it was; 0 if that failed. The
// socket is closed before returning, so another process may still take the port first.
quint16 freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

Broker::Broker(quint16 port, QByteArray tls, QString ca)
    : m_port(port), m_tls(std::move(tls)), m_ca(std::move(ca)) {
    const QString passwd = m_dir.filePath(QStringLiteral("passwd"));
    const Ran made = runToEnd(QStringLiteral("mosquitto_passwd"),
                              {QStringLiteral("-c"), QStringLiteral("-b"), passwd, User, Password});
    if (made.status != 0) qWarning("mosquitto_passwd: %s", made.err.constData());
    ::chmod(QFile::encodeName(passwd).constData(), 0600);
}

// Tries up to five times, on a new free port each time while m_port is 0, since another program
// may take one in between. m_port is set only on success, so a start() after stop() keeps the
// port.
bool Broker::start() {
    for (int attempt = 0; attempt < 5 && !isRunning(); ++attempt) {
        const quint16 port = m_port != 0 ? m_port : freePort();
        // As root it would drop to a user that cannot read the password file.
        const passwd* me = ::getpwuid(::geteuid());
        // The TLS lines must come after the listener they belong to, and a non-empty m_tls must
        // end with a line end, or allow_anonymous would join its last line.
        const QByteArray config = "user " + QByteArray(me ? me->pw_name : "root") + "\nlistener " +
                                  QByteArray::number(port) + " 127.0.0.1\n" + m_tls +
                                  "allow_anonymous false\npassword_file " +
                                  QFile::encodeName(m_dir.filePath(QStringLiteral("passwd"))) +
                                  "\npersistence false\n";
        const QString conf = m_dir.filePath(QStringLiteral("mosquitto.conf"));
        // Its log goes to a file: a pipe nobody reads would stop it once full.
        const QString logFile = m_dir.filePath(QStringLiteral("mosquitto.log"));
        // A log left by an earlier run already holds " running" and would end the wait below at
        // once.
        QFile::remove(logFile);
        if (!writeBytes(conf, config + "log_dest file " + QFile::encodeName(logFile) + '\n'))
            return false;
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf});
        QByteArray said;
        const QDeadlineTimer deadline(10000);
        while (!said.contains(" running") && m_process.state() != QProcess::NotRunning &&
               !deadline.hasExpired()) {
            m_process.waitForFinished(50);
            said = readBytes(logFile);
        }
        if (said.contains(" running")) {
            m_port = port;
            return true;
        }
        m_process.kill();
        m_process.waitForFinished(2000);
        qWarning("mosquitto on %d: %s", port, said.constData());
    }
    return isRunning();
}

void Broker::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    thaw();
    m_process.kill();
    m_process.waitForFinished(3000);
}

// Without a process processId() is 0, and kill(0, SIGSTOP) would stop the test's own process
// group, hence the check. A frozen broker still counts as running.
void Broker::freeze() {
    if (isRunning()) ::kill(pid_t(m_process.processId()), SIGSTOP);
}

void Broker::thaw() {
    if (isRunning()) ::kill(pid_t(m_process.processId()), SIGCONT);
}

QByteArray Broker::log() const {
    return readBytes(m_dir.filePath(QStringLiteral("mosquitto.log")));
}

QStringList Broker::connection() const {
    QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                     QStringLiteral("-p"), QString::number(m_port),
                     QStringLiteral("-u"), User,
                     QStringLiteral("-P"), Password};
    if (!m_ca.isEmpty()) args << QStringLiteral("--cafile") << m_ca;
    return args;
}

// At QoS 1 mosquitto_pub waits for the broker's acknowledgement, so true means the broker has the
// message. A null payload with `retain` clears the topic.
bool Broker::publish(const QString& topic, const QByteArray& payload, bool retain) const {
    QStringList args = connection() + QStringList{QStringLiteral("-q"), QStringLiteral("1"),
                                                  QStringLiteral("-t"), topic};
    if (payload.isNull())
        args << QStringLiteral("-n");
    else
        args << QStringLiteral("-m") << QString::fromUtf8(payload);
    if (retain) args << QStringLiteral("-r");
    return runToEnd(QStringLiteral("mosquitto_pub"), args).status == 0;
}

QList<QByteArray> Broker::retained(const QString& filter, int most) const {
    QStringList args =
        connection() + QStringList{QStringLiteral("-v"), QStringLiteral("--retained-only"),
                                   QStringLiteral("-W"), QStringLiteral("1"),
                                   QStringLiteral("-t"), filter};
    // Done once they have come, rather than at the end of the second.
    if (most > 0) args << QStringLiteral("-C") << QString::number(most);
    const Ran r = runToEnd(QStringLiteral("mosquitto_sub"), args);
    QList<QByteArray> lines = r.out.split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

// Takes an exact topic, no wildcard: for "a/b" the line "a/b 21.5" loses its four-byte prefix and
// gives "21.5".
QByteArray Broker::value(const QString& topic) const {
    const QList<QByteArray> lines = retained(topic, 1);
    if (lines.isEmpty()) return {};
    const QByteArray prefix = topic.toUtf8() + ' ';
    return lines.first().startsWith(prefix) ? lines.first().mid(prefix.size()) : QByteArray();
}

// Each look runs a mosquitto_sub, which takes about a second when nothing is retained, so the wait
// can outlast `ms`.
bool Broker::waitFor(const QString& topic, const QByteArray& payload, int ms) const {
    const QDeadlineTimer deadline(ms);
    do {
        if (value(topic) == payload) return true;
        QTest::qWait(100);
    } while (!deadline.hasExpired());
    return false;
}

SilentListener::SilentListener()
    : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        m_port = ntohs(a.sin_port);
}

SilentListener::~SilentListener() {
    for (const int fd : std::as_const(m_taken)) ::close(fd);
    ::close(m_fd);
}

// The listening socket does not block, so accept4() fails once the queue is empty and ends the
// loop. Connections the other side has closed still count.
int SilentListener::accepted() {
    for (int fd; (fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) m_taken.append(fd);
    return int(m_taken.size());
}

// Returns before the subscription stands: a message published right away may arrive marked as
// retained, or, if it was not retained, be missed.
Watcher::Watcher(const Broker& broker, const QString& filter) {
    m_process.start(
        QStringLiteral("mosquitto_sub"),
        broker.connection() + QStringList{QStringLiteral("-F"), QStringLiteral("%r %t %p"),
                                          QStringLiteral("-t"), filter});
}

Watcher::~Watcher() {
    m_process.kill();
    m_process.waitForFinished(2000);
}

bool Watcher::waitFor(const QByteArray& line, int ms) {
    const QDeadlineTimer deadline(ms);
    while (!lines().contains(line) && !deadline.hasExpired()) m_process.waitForReadyRead(100);
    return lines().contains(line);
}

QList<QByteArray> Watcher::lines() {
    m_seen += m_process.readAllStandardOutput();
    QList<QByteArray> all = m_seen.split('\n');
    // The last piece is empty or a line still on its way: "1 a on\n0 b o" gives only "1 a on", and
    // the rest stays in m_seen until its end comes.
    all.removeLast();
    return all;
}

}  // namespace quindrel::test
