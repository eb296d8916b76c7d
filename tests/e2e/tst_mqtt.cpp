// The running console on a real MQTT broker: a mosquitto of the test's own
// on 127.0.0.1 with a password file and no anonymous clients, driven and
// read with mosquitto_pub and mosquitto_sub, the console on the test's Xvfb
// with a pty as its board.
#include "desktop.h"
#include "support/files.h"
#include "support/ptyboard.h"
#include "support/runtoend.h"
#include "support/sessionlogevents.h"
#include "support/settingsfixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

using quindrel::e2e::consoleLines;
using quindrel::e2e::onButton;
using quindrel::e2e::RunningConsole;
using quindrel::e2e::XServer;
using quindrel::test::loggedEventsIn;
using quindrel::test::Patience;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;
using quindrel::test::runToEnd;
using quindrel::test::settingsFixture;
using quindrel::test::writeBytes;

namespace {

const QString Quindrel = QStringLiteral(QUINDREL_BINARY);
const QString User = QStringLiteral("console");
const QString Password = QStringLiteral("s3cret pass");

// A port on 127.0.0.1 that nothing listens on now.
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

// A mosquitto of the test's own: one listener on 127.0.0.1, one user in a
// password file, nothing kept on disk.
class Broker {
public:
    // `tls`: the listener's certificate lines; clients then check it against `ca`.
    explicit Broker(quint16 port = 0, QByteArray tls = {}, QString ca = {})
        : m_port(port), m_tls(std::move(tls)), m_ca(std::move(ca)) {
        const QString passwd = m_dir.filePath(QStringLiteral("passwd"));
        const Ran made =
            runToEnd(QStringLiteral("mosquitto_passwd"),
                     {QStringLiteral("-c"), QStringLiteral("-b"), passwd, User, Password});
        if (made.status != 0) qWarning("mosquitto_passwd: %s", made.err.constData());
        ::chmod(QFile::encodeName(passwd).constData(), 0600);
    }
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Starts it on its port, or on a free one; false if it would not run.
    bool start() {
        for (int attempt = 0; attempt < 5 && !isRunning(); ++attempt) {
            const quint16 port = m_port != 0 ? m_port : freePort();
            // As root it would drop to a user that cannot read the password file.
            const passwd* me = ::getpwuid(::geteuid());
            const QByteArray config = "user " + QByteArray(me ? me->pw_name : "root") +
                                      "\nlistener " + QByteArray::number(port) + " 127.0.0.1\n" +
                                      m_tls + "allow_anonymous false\npassword_file " +
                                      QFile::encodeName(m_dir.filePath(QStringLiteral("passwd"))) +
                                      "\npersistence false\n";
            const QString conf = m_dir.filePath(QStringLiteral("mosquitto.conf"));
            // Its log goes to a file: a pipe nobody reads would stop it once full.
            const QString log = m_dir.filePath(QStringLiteral("mosquitto.log"));
            QFile::remove(log);
            if (!writeBytes(conf, config + "log_dest file " + QFile::encodeName(log) + '\n'))
                return false;
            m_process.setStandardOutputFile(QProcess::nullDevice());
            m_process.setStandardErrorFile(QProcess::nullDevice());
            m_process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf});
            QByteArray said;
            const QDeadlineTimer deadline(10000);
            while (!said.contains(" running") && m_process.state() != QProcess::NotRunning &&
                   !deadline.hasExpired()) {
                m_process.waitForFinished(50);
                said = quindrel::test::readBytes(log);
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
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(3000);
    }
    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    // What it has logged, for a failure's message.
    [[nodiscard]] QByteArray log() const {
        return quindrel::test::readBytes(m_dir.filePath(QStringLiteral("mosquitto.log")));
    }
    [[nodiscard]] quint16 port() const { return m_port; }
    [[nodiscard]] QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    [[nodiscard]] QStringList connection() const {
        QStringList args{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("-p"), QString::number(m_port),
                         QStringLiteral("-u"), User,
                         QStringLiteral("-P"), Password};
        if (!m_ca.isEmpty()) args << QStringLiteral("--cafile") << m_ca;
        return args;
    }
    bool publish(const QString& topic, const QByteArray& payload, bool retain = false) const {
        QStringList args = connection() + QStringList{QStringLiteral("-q"), QStringLiteral("1"),
                                                      QStringLiteral("-t"), topic};
        if (payload.isNull())
            args << QStringLiteral("-n");
        else
            args << QStringLiteral("-m") << QString::fromUtf8(payload);
        if (retain) args << QStringLiteral("-r");
        return runToEnd(QStringLiteral("mosquitto_pub"), args).status == 0;
    }
    // The retained messages under a filter, "topic payload" a line, as the
    // broker holds them now.
    [[nodiscard]] QList<QByteArray> retained(const QString& filter) const {
        const Ran r = runToEnd(
            QStringLiteral("mosquitto_sub"),
            connection() + QStringList{QStringLiteral("-v"), QStringLiteral("--retained-only"),
                                       QStringLiteral("-W"), QStringLiteral("1"),
                                       QStringLiteral("-t"), filter});
        QList<QByteArray> lines = r.out.split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }
    // The retained payload of one topic; null when it holds none.
    [[nodiscard]] QByteArray value(const QString& topic) const {
        const QList<QByteArray> lines = retained(topic);
        if (lines.isEmpty()) return {};
        const QByteArray prefix = topic.toUtf8() + ' ';
        return lines.first().startsWith(prefix) ? lines.first().mid(prefix.size()) : QByteArray();
    }
    // Waits until the topic holds the payload, retained.
    [[nodiscard]] bool waitFor(const QString& topic, const QByteArray& payload,
                               int ms = 15000) const {
        const QDeadlineTimer deadline(ms);
        do {
            if (value(topic) == payload) return true;
            QTest::qWait(100);
        } while (!deadline.hasExpired());
        return false;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port;
    QByteArray m_tls;
    QString m_ca;
};

// A certificate authority of the test's own and a server certificate it
// signed for 127.0.0.1 and localhost; false if openssl would not make them.
bool makeCertificates(const QTemporaryDir& dir) {
    const auto at = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    if (!writeBytes(at("san.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n")) return false;
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=Quindrel test CA", "-keyout", at("ca.key"), "-out", at("ca.pem")},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
         at("server.key"), "-out", at("server.csr")},
        {"x509", "-req", "-days", "2", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey",
         at("ca.key"), "-CAcreateserial", "-extfile", at("san.ext"), "-out", at("server.pem")},
    };
    for (const QStringList& step : steps) {
        const Ran r = runToEnd(QStringLiteral("openssl"), step);
        if (r.status != 0) {
            qWarning("openssl %s: %s", qPrintable(step.first()), r.err.constData());
            return false;
        }
    }
    return true;
}

// mosquitto_sub left running: every message as "retained topic payload".
class Watcher {
public:
    Watcher(const Broker& broker, const QString& filter) {
        m_process.start(
            QStringLiteral("mosquitto_sub"),
            broker.connection() + QStringList{QStringLiteral("-F"), QStringLiteral("%r %t %p"),
                                              QStringLiteral("-t"), filter});
    }
    ~Watcher() {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
    // Waits until `line` has come, after everything seen before it.
    bool waitFor(const QByteArray& line, int ms = 10000) {
        const QDeadlineTimer deadline(ms);
        while (!lines().contains(line) && !deadline.hasExpired()) m_process.waitForReadyRead(100);
        return lines().contains(line);
    }
    QList<QByteArray> lines() {
        m_seen += m_process.readAllStandardOutput();
        QList<QByteArray> all = m_seen.split('\n');
        all.removeLast();
        return all;
    }

private:
    QProcess m_process;
    QByteArray m_seen;
};

QByteArray lineSettings() { return settingsFixture(1, {"9600", "N", "8", "1"}, 1); }

bool waitForLogLine(const QString& path, const QByteArray& line, int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    while (!loggedEventsIn(path).contains(line) && !deadline.hasExpired()) QTest::qWait(50);
    return loggedEventsIn(path).contains(line);
}

QString passwordFile(const QTemporaryDir& dir, const QByteArray& password) {
    const QString path = dir.filePath(QStringLiteral("mqtt-password"));
    if (!writeBytes(path, password + '\n')) return {};
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

const char* const Loads[16] = {"B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7",
                               "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};

}  // namespace

class MqttTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;
    std::unique_ptr<Broker> m_broker;

    QStringList mqttArgs(const QString& name, const QString& password) const {
        return {QStringLiteral("--mqtt"),
                m_broker->address(),
                QStringLiteral("--mqtt-name"),
                name,
                QStringLiteral("--mqtt-user"),
                User,
                QStringLiteral("--mqtt-password-file"),
                password};
    }

private Q_SLOTS:
    void initTestCase() {
        m_x = std::make_unique<XServer>();
        QVERIFY2(m_x->isRunning(), "Xvfb did not start");
        m_broker = std::make_unique<Broker>();
        QVERIFY2(m_broker->start(), "mosquitto did not start");
        // No anonymous clients: the tests' own clients are refused without the password.
        const Ran anonymous =
            runToEnd(QStringLiteral("mosquitto_pub"),
                     {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                      QString::number(m_broker->port()), QStringLiteral("-t"), QStringLiteral("x"),
                      QStringLiteral("-m"), QStringLiteral("y")});
        QVERIFY2(anonymous.status != 0, anonymous.err.constData());
    }
    void cleanupTestCase() {
        m_broker.reset();
        m_x.reset();
    }

    // What the start refuses: options that do not fit, and a password file
    // that others may read or that is not the user's; no window comes up.
    void refusedAtTheStart_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("name without broker")
            << QStringList{"--mqtt-name", "x"} << 0600 << 2
            << QByteArray("quindrel: --mqtt-name goes with --mqtt\n");
        QTest::newRow("TLS without broker")
            << QStringList{"--mqtt-tls"} << 0600 << 2
            << QByteArray("quindrel: --mqtt-tls goes with --mqtt\n");
        QTest::newRow("port 0") << QStringList{"--mqtt", "localhost:0"} << 0600 << 2
                                << QByteArray("quindrel: --mqtt takes HOST or HOST:PORT");
        QTest::newRow("no host") << QStringList{"--mqtt", ":1883"} << 0600 << 2
                                 << QByteArray("quindrel: --mqtt takes HOST or HOST:PORT");
        QTest::newRow("a name with a slash")
            << QStringList{"--mqtt", "localhost", "--mqtt-name", "a/b"} << 0600 << 2
            << QByteArray("quindrel: --mqtt-name takes letters, digits, _ and -, at most 64\n");
        QTest::newRow("password without user")
            << QStringList{"--mqtt", "localhost", "--mqtt-password-file", "PASSWORD"} << 0600 << 2
            << QByteArray("quindrel: --mqtt-password-file goes with --mqtt-user\n");
        QTest::newRow("password file others may read")
            << QStringList{"--mqtt",  "localhost", "--mqtt-user", "u", "--mqtt-password-file",
                           "PASSWORD"}
            << 0640 << 1
            << QByteArray(
                   "quindrel: MQTT password file PASSWORD refused: others may read or "
                   "change it (mode 0640); chmod 600 it\n");
        QTest::newRow("password file missing")
            << QStringList{"--mqtt", "localhost", "--mqtt-user", "u", "--mqtt-password-file",
                           "MISSING"}
            << 0600 << 1
            << QByteArray(
                   "quindrel: MQTT password file MISSING refused: No such file or "
                   "directory\n");
        QTest::newRow("certificate authority missing")
            << QStringList{"--mqtt", "localhost", "--mqtt-ca", "MISSING"} << 0600 << 1
            << QByteArray("quindrel: cannot read the MQTT certificate authority MISSING\n");
    }
    void refusedAtTheStart() {
        QFETCH(QStringList, args);
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        const QString password = passwordFile(dir, "pw");
        QVERIFY(::chmod(QFile::encodeName(password).constData(), mode_t(mode)) == 0);
        for (QString& a : args) {
            a.replace(QStringLiteral("PASSWORD"), password);
            a.replace(QStringLiteral("MISSING"), dir.filePath(QStringLiteral("missing")));
        }
        err.replace("PASSWORD", QFile::encodeName(password));
        err.replace("MISSING", QFile::encodeName(dir.filePath(QStringLiteral("missing"))));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        const Ran r = runToEnd(Quindrel, args, Patience, env);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.startsWith(err), r.err.constData());
    }

    // A password file of another user is refused, even to root.
    void passwordFileOfAnotherUser() {
        if (::geteuid() != 0) QSKIP("only root can give a file away");
        QTemporaryDir dir;
        const QString password = passwordFile(dir, "pw");
        QVERIFY(::chown(QFile::encodeName(password).constData(), 65534, 65534) == 0);
        const Ran r = runToEnd(Quindrel, {"--mqtt", "localhost", "--mqtt-user", "u",
                                          "--mqtt-password-file", password});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains("refused: it belongs to another user (uid 65534); it must be "
                                "yours\n"),
                 r.err.constData());
    }

    // The round: availability, discovery, states and connected retained; a
    // set message switches the load as a script does, with the port closed
    // it changes nothing; a click is published; the close publishes every
    // load OFF after T0000, then offline.
    void publishesAndTakesCommands() {
        PtyBoard board;
        QVERIFY(QDir(board.configHome()).mkpath(QStringLiteral("quindrel")));
        QVERIFY(writeBytes(board.configHome() + QStringLiteral("/quindrel/names"),
                           "# the bench\nB5 = Lamp\nD0 = Bench fan\nnonsense\n"));
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        const QString logPath = work.filePath(QStringLiteral("session.log"));
        Watcher watch(*m_broker, QStringLiteral("quindrel/bench1/#"));
        RunningConsole console(
            *m_x, work.path(),
            mqttArgs(QStringLiteral("bench1"), passwordFile(work, Password.toUtf8())) +
                QStringList{QStringLiteral("--log"), logPath});
        console.keepErrors();
        QVERIFY(console.start());
        const QString base = QStringLiteral("quindrel/bench1/");
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "online"));
        QCOMPARE(m_broker->value(base + QStringLiteral("connected")), QByteArray("false"));

        // Everything a dashboard needs, retained.
        const QList<QByteArray> configs =
            m_broker->retained(QStringLiteral("homeassistant/switch/+/config"));
        int found = 0;
        for (int k = 0; k < 16; ++k) {
            const QString load = QString::fromLatin1(Loads[k]);
            const QByteArray topic =
                "homeassistant/switch/quindrel_bench1_" + load.toLatin1() + "/config ";
            QByteArray json;
            for (const QByteArray& line : configs)
                if (line.startsWith(topic)) json = line.mid(topic.size());
            QJsonParseError error{};
            const QJsonObject config = QJsonDocument::fromJson(json, &error).object();
            QVERIFY2(error.error == QJsonParseError::NoError, json.constData());
            const QString name = k == 5   ? QStringLiteral("Lamp")
                                 : k == 8 ? QStringLiteral("Bench fan")
                                          : load;
            QCOMPARE(config.value("name").toString(), name);
            QCOMPARE(config.value("unique_id").toString(), "quindrel_bench1_" + load);
            QCOMPARE(config.value("command_topic").toString(), base + load + "/set");
            QCOMPARE(config.value("state_topic").toString(), base + load + "/state");
            QCOMPARE(config.value("availability_topic").toString(), base + "availability");
            QCOMPARE(config.value("payload_on").toString(), QStringLiteral("ON"));
            QCOMPARE(config.value("payload_off").toString(), QStringLiteral("OFF"));
            const QJsonObject device = config.value("device").toObject();
            QCOMPARE(device.value("name").toString(), QStringLiteral("Quindrel bench1"));
            QCOMPARE(device.value("identifiers").toArray().first().toString(),
                     QStringLiteral("quindrel_bench1"));
            QCOMPARE(m_broker->value(base + load + "/state"), QByteArray("OFF"));
            ++found;
        }
        QCOMPARE(found, 16);
        QCOMPARE(m_broker->value(base + QStringLiteral("B5/name")), QByteArray("Lamp"));
        QCOMPARE(consoleLines(console.errors()),
                 QList<QByteArray>{"quindrel: " + QFile::encodeName(board.configHome()) +
                                   "/quindrel/names:4: not LOAD = NAME; line skipped"});

        // The port closed: nothing switches, the state keeps its value.
        QVERIFY(m_broker->publish(base + QStringLiteral("B5/set"), "ON"));
        QVERIFY(waitForLogLine(logPath, "mqtt set B5 (Lamp) refused: the port is closed"));
        QCOMPARE(m_broker->value(base + QStringLiteral("B5/state")), QByteArray("OFF"));
        QVERIFY(console.wrongIndicators({}).isEmpty());

        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("connected"), "true"));

        // A set message sends its frame, as the bus's SetLoad does.
        QVERIFY(m_broker->publish(base + QStringLiteral("B5/set"), "ON"));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T2000"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("B5/state"), "ON"));
        QString wrong = console.wrongIndicators({5});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(m_broker->publish(base + QStringLiteral("D0/set"), "TOGGLE"));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T2001"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("D0/state"), "ON"));

        // Anything else: a line in the log, nothing on the wire.
        QVERIFY(m_broker->publish(base + QStringLiteral("B5/set"), "on"));
        QVERIFY(m_broker->publish(base + QStringLiteral("B9/set"), "ON"));
        QVERIFY(waitForLogLine(logPath,
                               "mqtt ignored quindrel/bench1/B9/set \"ON\": no such load "
                               "(B0 to B7, D0 to D7)"));
        QVERIFY(loggedEventsIn(logPath).contains(
            "mqtt ignored quindrel/bench1/B5/set \"on\": not ON, OFF or TOGGLE"));
        QCOMPARE(board.readWire(0, 200), QByteArray());

        // A click is published, retained.
        console.click(onButton(0));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T2101"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("B0/state"), "ON"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("D0/state"), "ON"));

        // The close: T0000 last on the wire, then every load OFF, then offline.
        QVERIFY(watch.waitFor("0 quindrel/bench1/B0/state ON"));
        const int before = int(watch.lines().size());
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0000"));
        QVERIFY(watch.waitFor("0 quindrel/bench1/availability offline"));
        QList<QByteArray> closing = watch.lines().mid(before);
        QCOMPARE(closing.last(), QByteArray("0 quindrel/bench1/availability offline"));
        closing.removeLast();
        closing.removeAll("0 quindrel/bench1/connected false");
        QList<QByteArray> states;
        for (const QByteArray& line : closing)
            if (line.endsWith(" ON")) states.append(line);
        QVERIFY2(states.isEmpty(), states.join('\n').constData());
        for (const char* load : Loads)
            QVERIFY2(closing.contains("0 quindrel/bench1/" + QByteArray(load) + "/state OFF"),
                     load);
        QCOMPARE(m_broker->value(base + QStringLiteral("availability")), QByteArray("offline"));
        QCOMPARE(m_broker->value(base + QStringLiteral("B5/state")), QByteArray("OFF"));

        const QList<QByteArray> events = loggedEventsIn(logPath);
        for (const char* line : {"mqtt connected to ADDRESS as bench1", "mqtt set B5 (Lamp) ON",
                                 "sent T2000 (B5 Lamp)", "mqtt set D0 (Bench fan) TOGGLE",
                                 "sent T2001 (B5 Lamp, D0 Bench fan)",
                                 "sent T2101 (B5 Lamp, D0 Bench fan)", "mqtt goodbye to ADDRESS"})
            QVERIFY2(
                events.contains(QByteArray(line).replace("ADDRESS", m_broker->address().toUtf8())),
                line);
        // The goodbye follows the all-off frame.
        QVERIFY(events.lastIndexOf("sent T0000") <
                events.indexOf("mqtt goodbye to " + m_broker->address().toUtf8()));
        QCOMPARE(consoleLines(console.errors()).size(), 1);
    }

    // A console that dies leaves "offline", by its last will; a command the
    // broker kept from before is not taken.
    void killedConsoleLeavesOffline() {
        const QString base = QStringLiteral("quindrel/killed/");
        QVERIFY(m_broker->publish(base + QStringLiteral("B3/set"), "ON", true));
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        const QString logPath = work.filePath(QStringLiteral("session.log"));
        RunningConsole console(
            *m_x, work.path(),
            mqttArgs(QStringLiteral("killed"), passwordFile(work, Password.toUtf8())) +
                QStringList{QStringLiteral("--log"), logPath});
        QVERIFY(console.start());
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "online"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("connected"), "true"));
        QVERIFY(waitForLogLine(logPath,
                               "mqtt ignored quindrel/killed/B3/set \"ON\": a retained "
                               "command is not taken"));
        QCOMPARE(board.readWire(0, 300), QByteArray());
        QVERIFY(m_broker->publish(base + QStringLiteral("B3/set"), QByteArray(), true));

        QVERIFY(::kill(pid_t(console.pid()), SIGKILL) == 0);
        QVERIFY(console.waitForExit());
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "offline"));
    }

    // A wrong password is said on standard error, and the console carries on.
    void wrongPassword() {
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        RunningConsole console(*m_x, work.path(),
                               mqttArgs(QStringLiteral("wrong"), passwordFile(work, "not it")));
        console.keepErrors();
        QVERIFY(console.start());
        const QByteArray refused = "quindrel: MQTT broker " + m_broker->address().toUtf8() +
                                   " refused the console: not authorised; trying again";
        const QDeadlineTimer deadline(15000);
        while (!console.errors().contains(refused) && !deadline.hasExpired()) QTest::qWait(50);
        QVERIFY2(consoleLines(console.errors()).contains(refused), console.errors().constData());
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));
        console.click(onButton(2));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0400"));
        QVERIFY(m_broker->value(QStringLiteral("quindrel/wrong/availability")).isNull());
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0000"));
        // Said once, however often the broker refused it.
        QCOMPARE(consoleLines(console.errors()).count(refused), 1);
    }

    // Over TLS: a broker whose certificate the given authority signed is
    // reached; checked against the system's authorities, which do not know
    // it, it is not, and the console says so and carries on.
    void tls() {
        QTemporaryDir certs;
        QVERIFY(makeCertificates(certs));
        const QString ca = certs.filePath(QStringLiteral("ca.pem"));
        const QByteArray listener =
            "cafile " + QFile::encodeName(ca) + "\ncertfile " +
            QFile::encodeName(certs.filePath(QStringLiteral("server.pem"))) + "\nkeyfile " +
            QFile::encodeName(certs.filePath(QStringLiteral("server.key"))) + "\n";
        Broker broker(0, listener, ca);
        QVERIFY2(broker.start(), "mosquitto did not start with TLS");
        QTemporaryDir work;
        const QString password = passwordFile(work, Password.toUtf8());
        const QStringList common{QStringLiteral("--mqtt"),
                                 broker.address(),
                                 QStringLiteral("--mqtt-user"),
                                 User,
                                 QStringLiteral("--mqtt-password-file"),
                                 password};
        RunningConsole trusted(
            *m_x, work.path(),
            common + QStringList{QStringLiteral("--mqtt-name"), QStringLiteral("tls"),
                                 QStringLiteral("--mqtt-ca"), ca});
        trusted.keepErrors();
        QVERIFY(trusted.start());
        QVERIFY2(broker.waitFor(QStringLiteral("quindrel/tls/availability"), "online"),
                 (trusted.errors() + broker.log()).constData());

        QTemporaryDir other;
        RunningConsole untrusted(
            *m_x, other.path(),
            common + QStringList{QStringLiteral("--mqtt-name"), QStringLiteral("untrusted"),
                                 QStringLiteral("--mqtt-tls")});
        untrusted.keepErrors();
        QVERIFY(untrusted.start());
        const QDeadlineTimer deadline(15000);
        while (consoleLines(untrusted.errors()).isEmpty() && !deadline.hasExpired())
            QTest::qWait(50);
        QVERIFY2(consoleLines(untrusted.errors()).size() == 1 &&
                     consoleLines(untrusted.errors())
                         .first()
                         .startsWith("quindrel: MQTT broker " + broker.address().toUtf8() +
                                     " not reachable: "),
                 untrusted.errors().constData());
        QVERIFY(broker.value(QStringLiteral("quindrel/untrusted/availability")).isNull());
        // Both windows stand at one place: the system's stop request, not keys.
        untrusted.terminate();
        QVERIFY(untrusted.waitForExit());
        QCOMPARE(untrusted.exitCode(), 0);
        QVERIFY(trusted.keys(QStringLiteral("alt+f e")));
        QVERIFY(trusted.waitForExit());
        QCOMPARE(broker.value(QStringLiteral("quindrel/tls/availability")), QByteArray("offline"));
        QCOMPARE(consoleLines(trusted.errors()), QList<QByteArray>());
    }

    // A broker that is not there at the start, or goes away, holds neither
    // the window nor the line; the console connects when it comes, and
    // tells it everything again when it comes back.
    void brokerComesAndGoes() {
        Broker later(freePort());
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        RunningConsole console(
            *m_x, work.path(),
            {QStringLiteral("--mqtt"), later.address(), QStringLiteral("--mqtt-name"),
             QStringLiteral("later"), QStringLiteral("--mqtt-user"), User,
             QStringLiteral("--mqtt-password-file"), passwordFile(work, Password.toUtf8())});
        console.keepErrors();
        QVERIFY(console.start());
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));
        console.click(onButton(7));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T8000"));
        const QByteArray unreachable = "quindrel: MQTT broker " + later.address().toUtf8() +
                                       " not reachable: Connection refused; trying again";
        const QDeadlineTimer deadline(10000);
        while (!console.errors().contains(unreachable) && !deadline.hasExpired()) QTest::qWait(50);
        QVERIFY2(consoleLines(console.errors()).contains(unreachable),
                 console.errors().constData());

        QVERIFY(later.start());
        const QString base = QStringLiteral("quindrel/later/");
        QVERIFY(later.waitFor(base + QStringLiteral("availability"), "online", 60000));
        QCOMPARE(later.value(base + QStringLiteral("B7/state")), QByteArray("ON"));

        // Gone, and nothing kept: the console goes on, and says it all again.
        later.stop();
        console.click(onButton(1));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T8200"));
        QVERIFY(later.start());
        QVERIFY(later.waitFor(base + QStringLiteral("availability"), "online", 60000));
        QCOMPARE(later.value(base + QStringLiteral("B1/state")), QByteArray("ON"));
        QCOMPARE(later.value(base + QStringLiteral("connected")), QByteArray("true"));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(later.value(base + QStringLiteral("availability")), QByteArray("offline"));
    }

    // A set message for the other load of an interlocked group: the load on
    // goes off first, and this one comes on no sooner than the group's wait
    // after, as the board's reader stamped them.
    void interlockedSet() {
        PtyBoard board;
        QVERIFY(QDir(board.configHome()).mkpath(QStringLiteral("quindrel")));
        QVERIFY(writeBytes(board.configHome() + QStringLiteral("/quindrel/names"),
                           "interlock = B0 B1 wait 300\n"));
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        RunningConsole console(
            *m_x, work.path(),
            mqttArgs(QStringLiteral("blind"), passwordFile(work, Password.toUtf8())));
        QVERIFY(console.start());
        const QString base = QStringLiteral("quindrel/blind/");
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "online"));
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));
        board.startReader(0);
        QVERIFY(m_broker->publish(base + QStringLiteral("B0/set"), "ON"));
        QCOMPARE(board.readerWaitFor(0, "T0100"), QByteArray("T0100"));
        QVERIFY(m_broker->publish(base + QStringLiteral("B1/set"), "ON"));
        QCOMPARE(board.readerWaitFor(5, "T0200"), QByteArray("T0000T0200"));
        const qint64 gap = board.arrivalMs(10) - board.arrivalMs(5);
        QVERIFY2(gap >= 300, qPrintable(QString::number(gap)));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("B1/state"), "ON"));
        QCOMPARE(m_broker->value(base + QStringLiteral("B0/state")), QByteArray("OFF"));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
    }

    // With --mqtt-failsafe 2, a broker gone for 2 s switches every load off,
    // which the console says; the loads stay off when the broker is back,
    // and it is told so.
    void failsafeWhenTheBrokerIsLost() {
        Broker own(freePort());
        QVERIFY(own.start());
        PtyBoard board;
        QTemporaryDir work;
        QVERIFY(writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()));
        const QString logPath = work.filePath(QStringLiteral("session.log"));
        RunningConsole console(
            *m_x, work.path(),
            {QStringLiteral("--mqtt"), own.address(), QStringLiteral("--mqtt-name"),
             QStringLiteral("safe"), QStringLiteral("--mqtt-user"), User,
             QStringLiteral("--mqtt-password-file"), passwordFile(work, Password.toUtf8()),
             QStringLiteral("--mqtt-failsafe"), QStringLiteral("2"), QStringLiteral("--log"),
             logPath});
        console.keepErrors();
        QVERIFY(console.start());
        const QString base = QStringLiteral("quindrel/safe/");
        QVERIFY(own.waitFor(base + QStringLiteral("availability"), "online"));
        // Nothing from an earlier run's failsafe.
        QVERIFY(own.value(base + QStringLiteral("failsafe")).isNull());
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));
        console.click(onButton(3));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0800"));
        QVERIFY(own.waitFor(base + QStringLiteral("B3/state"), "ON"));

        board.startReader(0);
        const qint64 killed = PtyBoard::nowMs();
        own.stop();
        QCOMPARE(board.readerWaitFor(0, "T0000", 30000), QByteArray("T0000"));
        const qint64 after = board.arrivalMs(0) - killed;
        QVERIFY2(after >= 2000, qPrintable(QString::number(after)));
        const QString wrong = console.wrongIndicators({});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const QByteArray said = "quindrel: MQTT broker " + own.address().toUtf8() +
                                " out of reach for 2 s: every load is off";
        const QDeadlineTimer deadline(10000);
        while (!console.errors().contains(said) && !deadline.hasExpired()) QTest::qWait(50);
        QVERIFY2(consoleLines(console.errors()).contains(said), console.errors().constData());
        QVERIFY(waitForLogLine(logPath,
                               "mqtt failsafe: every load off, the broker out of reach for 2 s"));

        QVERIFY(own.start());
        QVERIFY(own.waitFor(base + QStringLiteral("availability"), "online", 60000));
        QCOMPARE(own.value(base + QStringLiteral("B3/state")), QByteArray("OFF"));
        QVERIFY2(own.value(base + QStringLiteral("failsafe")).startsWith("every load off at "),
                 own.value(base + QStringLiteral("failsafe")).constData());
        QCOMPARE(board.readSoFar(), QByteArray("T0000"));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(board.readerWaitFor(0, "T0000T0000"), QByteArray("T0000T0000"));
    }
};

QTEST_GUILESS_MAIN(MqttTest)
#include "tst_mqtt.moc"
