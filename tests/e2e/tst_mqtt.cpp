// The running console on a real MQTT broker: a mosquitto of the test's own
// on 127.0.0.1 with a password file and no anonymous clients, driven and
// read with mosquitto_pub and mosquitto_sub, the console on the test's Xvfb
// with a pty as its board.
#include "desktop.h"
#include "support/files.h"
#include "support/mosquittobroker.h"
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
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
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
using quindrel::test::Broker;
using quindrel::test::freePort;
using quindrel::test::loggedEventsIn;
using quindrel::test::Patience;
using quindrel::test::PtyBoard;
using quindrel::test::Ran;
using quindrel::test::runToEnd;
using quindrel::test::settingsFixture;
using quindrel::test::SilentListener;
using quindrel::test::Watcher;
using quindrel::test::writeBytes;

namespace {

// The path is fixed when the tests are built. Tests that expect the program to end by itself run
// it through runToEnd and read its status and output; those that need its window start it through
// RunningConsole instead.
const QString Quindrel = QStringLiteral(QUINDREL_BINARY);
// How long the console waits for a broker's answer to its connect.
constexpr int MqttAnswerWaitMs = 10000;
const QString User = Broker::User;
const QString Password = Broker::Password;

// A certificate authority of the test's own and a server certificate it
// signed for 127.0.0.1 and localhost; false if openssl would not make them.
bool makeCertificates(const QTemporaryDir& dir) {
    // Each file the openssl steps read or write gets its path here, so keys and certificates land
    // in the caller's temporary folder and go with it. The folder must therefore outlive the
    // broker that is given these paths.
    const auto at = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    if (!writeBytes(at("san.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\n")) return false;
    // The order matters: the first step makes the authority's key and its self-signed certificate,
    // the second the server's key and signing request, and the third signs that request with the
    // authority's key, so it needs files from both. With -nodes the keys are written unencrypted;
    // otherwise openssl would ask for a passphrase and the broker could not load its key
    // unattended.
    const QList<QStringList> steps = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=Quindrel test CA", "-keyout", at("ca.key"), "-out", at("ca.pem")},
        {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
         at("server.key"), "-out", at("server.csr")},
        {"x509", "-req", "-days", "2", "-in", at("server.csr"), "-CA", at("ca.pem"), "-CAkey",
         at("ca.key"), "-CAcreateserial", "-extfile", at("san.ext"), "-out", at("server.pem")},
    };
    for (const QStringList& step : steps) {
        // The first failure ends the run, since a later step would only fail for want of the files
        // this one should have made. The first two steps both show as "req" in the warning, so
        // openssl's own text is what tells them apart.
        const Ran r = runToEnd(QStringLiteral("openssl"), step);
        if (r.status != 0) {
            qWarning("openssl %s: %s", qPrintable(step.first()), r.err.constData());
            return false;
        }
    }
    return true;
}

// Setting.ini for the consoles whose port gets opened. Tests that leave the port closed, such as
// those for the birth message, --mqtt-forget, the silent listener and TLS, write none.
QByteArray lineSettings() { return settingsFixture(1, {"9600", "N", "8", "1"}, 1); }

// The line must equal a whole logged event, not a part of one, because `contains` here compares
// list elements. The log is read again every 50 ms and once more after the loop, so a line that
// arrives just as the time runs out still counts.
bool waitForLogLine(const QString& path, const QByteArray& line, int ms = 10000) {
    const QDeadlineTimer deadline(ms);
    while (!loggedEventsIn(path).contains(line) && !deadline.hasExpired()) QTest::qWait(50);
    return loggedEventsIn(path).contains(line);
}

// Returns the path, or an empty string if the file could not be written. The mode has to be 0600,
// as the console refuses a password file that others may read; refusedAtTheStart loosens it
// afterwards to show that. The folder must live at least until the console has read the file.
QString passwordFile(const QTemporaryDir& dir, const QByteArray& password) {
    const QString path = dir.filePath(QStringLiteral("mqtt-password"));
    if (!writeBytes(path, password + '\n')) return {};
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return path;
}

// The broker's address must stay the second element: forgetLeavesNothing overwrites index 1 to
// point the same command at a port where nothing listens. `password` is the path of the password
// file, not the password itself.
QStringList mqttArgs(const Broker& broker, const QString& name, const QString& password) {
    return {QStringLiteral("--mqtt"),
            broker.address(),
            QStringLiteral("--mqtt-name"),
            name,
            QStringLiteral("--mqtt-user"),
            User,
            QStringLiteral("--mqtt-password-file"),
            password};
}

// A console on the test's broker under a name, as an operator starts one: a
// folder of its own with line settings for Comm1, a pty as its board, its
// session log in the folder, its standard error kept.
struct OnBroker {
    // The password file is written while the console's arguments are being put together,
    // Setting.ini only in the body. Both are in place in time because constructing RunningConsole
    // does not yet run the program; start() does. keepErrors comes before start() too, so that the
    // first lines on standard error are kept. A failed write of Setting.ini only warns here and
    // shows up later as a failed Connect.
    OnBroker(const XServer& x, const Broker& broker, const QString& name,
             const QByteArray& password = Password.toUtf8())
        : log(work.filePath(QStringLiteral("session.log"))),
          console(x, work.path(),
                  mqttArgs(broker, name, passwordFile(work, password)) +
                      QStringList{QStringLiteral("--log"), log}) {
        if (!writeBytes(work.filePath(QStringLiteral("Setting.ini")), lineSettings()))
            qWarning("Setting.ini not written");
        console.keepErrors();
    }
    // Started and connected: the board has the all-off frame.
    [[nodiscard]] bool startConnected() {
        // Alt+S and C choose Connect from the menu. Connect sends the panel as it stands, so this
        // fits only a console on which nothing has been clicked yet: with B3 clicked beforehand
        // the first frame would be T0800 and the result false.
        if (!console.start() || !console.keys(QStringLiteral("alt+s c"))) return false;
        const QByteArray first = board.readWire(5, 5000);
        if (first != "T0000") qWarning("the board read %s at Connect", first.constData());
        return first == "T0000";
    }
    // The board first: the console takes the port links it makes.
    PtyBoard board;
    // Members are built in the order they are declared, whatever order the constructor lists:
    // `log` needs the folder's path, and `console` needs the folder and the log path. They go in
    // reverse, so the console's object is destroyed while its folder and its board still exist.
    QTemporaryDir work;
    QString log;
    RunningConsole console;
};

// The index is the load's button number, not its bit in the frame. In a frame the first two hex
// digits carry B7 to B0 and the last two D7 to D0: index 3 (B3) is T0800, while index 8 (D0) is
// T0001.
const char* const Loads[16] = {"B0", "B1", "B2", "B3", "B4", "B5", "B6", "B7",
                               "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7"};

// Home Assistant's MQTT discovery, as its documentation gives the keys of a
// config and their types (switch.mqtt, binary_sensor.mqtt, button.mqtt and
// the discovery section of mqtt; "platform" belongs to device discovery
// alone, "origin" to every discovery payload).
struct Key {
    // One allowed key of a JSON object. The lists below are data for problemsOf, which reports a
    // key that is in the object but not in its list, so a key the console newly publishes has to
    // be added here first.
    const char* name;
    // Alternatives are separated by "|", as in "string|null". hasType knows list, map, boolean,
    // integer and null; other words, such as "template" and "icon", are checked as strings.
    const char* type;  // "string", "list", "map", "boolean", "integer", "template", ...
    // False unless given, so an entry of two values is an optional key.
    bool required = false;
};
// The keys of one entry in an entity's "availability" list. Each entry needs its own topic; the
// payloads may be left out.
const QList<Key> AvailabilityKeys = {{"payload_available", "string"},
                                     {"payload_not_available", "string"},
                                     {"topic", "string", true},
                                     {"value_template", "template"}};
// No key is marked as required here. That a device carries identifiers is checked apart, in
// discoveryProblems, together with the entity's unique_id.
const QList<Key> DeviceKeys = {
    {"configuration_url", "string"}, {"connections", "list"},    {"hw_version", "string"},
    {"identifiers", "string|list"},  {"manufacturer", "string"}, {"model", "string"},
    {"model_id", "string"},          {"name", "string"},         {"serial_number", "string"},
    {"suggested_area", "string"},    {"sw_version", "string"},   {"via_device", "string"}};
// Because "name" is required, a config without any origin is reported as well: the missing object
// reads as an empty one, which lacks the name.
const QList<Key> OriginKeys = {
    {"name", "string", true}, {"sw_version", "string"}, {"support_url", "string"}};
// What every entity takes.
const QList<Key> EntityKeys = {{"availability", "list"},
                               {"availability_mode", "string"},
                               {"availability_template", "template"},
                               {"availability_topic", "string"},
                               {"default_entity_id", "string"},
                               {"device", "map"},
                               {"device_class", "string|null"},
                               {"enabled_by_default", "boolean"},
                               {"encoding", "string"},
                               {"entity_category", "string"},
                               {"entity_picture", "string"},
                               {"icon", "icon"},
                               {"json_attributes_template", "template"},
                               {"json_attributes_topic", "string"},
                               {"name", "string|null"},
                               {"origin", "map"},
                               {"qos", "integer"},
                               {"unique_id", "string"}};
// What a switch takes beyond EntityKeys; discoveryProblems joins the two lists before it checks.
// The state topic is optional to Home Assistant, so its presence and value are compared in
// publishesAndTakesCommands instead.
const QList<Key> SwitchKeys = {{"command_template", "template"},
                               {"command_topic", "string", true},
                               {"group", "list"},
                               {"message_expiry_interval", "map"},
                               {"optimistic", "boolean"},
                               {"payload_off", "string"},
                               {"payload_on", "string"},
                               {"retain", "boolean"},
                               {"state_off", "string"},
                               {"state_on", "string"},
                               {"state_topic", "string"},
                               {"value_template", "template"}};
// For a sensor the state topic is the required key, as it has no command topic at all: a config
// that carried one would be reported as an unknown key.
const QList<Key> BinarySensorKeys = {{"expire_after", "integer"},
                                     {"force_update", "boolean"},
                                     {"group", "list"},
                                     {"off_delay", "integer"},
                                     {"payload_available", "string"},
                                     {"payload_not_available", "string"},
                                     {"payload_off", "string"},
                                     {"payload_on", "string"},
                                     {"state_topic", "string", true},
                                     {"value_template", "template"}};
// A button has no state, so a state_topic in its config is reported as an unknown key.
const QList<Key> ButtonKeys = {{"command_template", "template"},
                               {"command_topic", "string", true},
                               {"message_expiry_interval", "map"},
                               {"payload_press", "string"},
                               {"retain", "boolean"}};

// True if the value fits at least one of the alternatives. JSON numbers are held as doubles, so an
// integer is a number that survives the round trip through qint64: 1 passes and 1.5 does not. For
// "string|null" both a text and an explicit null pass, but a number fails.
bool hasType(const QJsonValue& value, const QByteArray& type) {
    for (const QByteArray& one : type.split('|')) {
        if (one == "list"      ? value.isArray()
            : one == "map"     ? value.isObject()
            : one == "boolean" ? value.isBool()
            : one == "integer" ? value.isDouble() && value.toDouble() == qint64(value.toDouble())
            : one == "null"    ? value.isNull()
                               : value.isString())
            return true;
    }
    return false;
}

// What in `object` the keys do not allow: an unknown key, a value of another
// type, a required key missing.
QStringList problemsOf(const QJsonObject& object, const QList<Key>& keys, const QString& where) {
    // Two passes are needed: the first walks what the object holds and finds unknown keys and
    // wrong types, the second walks the key list and finds required keys the object lacks. `where`
    // is put before each name, so an unknown key "foo" inside the device is reported as
    // "device.foo: no such key". An empty result means that nothing was found.
    QStringList problems;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const auto key = std::find_if(keys.cbegin(), keys.cend(), [&](const Key& k) {
            return QLatin1String(k.name) == it.key();
        });
        // The end check has to come first, since an unknown key has no entry whose type could be
        // looked up. One key thus yields at most one problem in this pass.
        if (key == keys.cend())
            problems << where + it.key() + QStringLiteral(": no such key");
        else if (!hasType(it.value(), key->type))
            problems << where + it.key() + QStringLiteral(": not ") + QLatin1String(key->type);
    }
    for (const Key& k : keys)
        if (k.required && !object.contains(QLatin1String(k.name)))
            problems << where + QLatin1String(k.name) + QStringLiteral(": missing");
    return problems;
}

// A discovery config checked against its component's keys, and what the
// documentation says of their values.
QStringList discoveryProblems(const QByteArray& component, const QJsonObject& config) {
    // Anything that is neither a switch nor a binary sensor is held to the button's keys. A
    // component of another kind would therefore be reported for lacking command_topic or for keys
    // that a button does not have, unless a list is added for it here.
    const QList<Key> own = component == "switch"          ? SwitchKeys
                           : component == "binary_sensor" ? BinarySensorKeys
                                                          : ButtonKeys;
    QStringList problems = problemsOf(config, EntityKeys + own, {});
    // A missing or wrongly typed "availability" turns into an empty array and the loop does
    // nothing; the wrong type has by then been reported by the check against EntityKeys.
    for (const QJsonValue& a : config.value("availability").toArray())
        problems += problemsOf(a.toObject(), AvailabilityKeys, QStringLiteral("availability."));
    problems +=
        problemsOf(config.value("device").toObject(), DeviceKeys, QStringLiteral("device."));
    problems +=
        problemsOf(config.value("origin").toObject(), OriginKeys, QStringLiteral("origin."));
    // Each of the two keys is allowed by itself and stands in EntityKeys, so the key check cannot
    // catch the pair.
    if (config.contains("availability") && config.contains("availability_topic"))
        problems << QStringLiteral("availability and availability_topic together");
    // A config without the key passes, because the default "all" is put in its place.
    if (const QString mode = config.value("availability_mode").toString(QStringLiteral("all"));
        !QStringList{"all", "any", "latest"}.contains(mode))
        problems << QStringLiteral("availability_mode: ") + mode;
    // An entity id is its domain, a dot and lower-case letters, digits and
    // single underscores.
    static const QRegularExpression entityId(QStringLiteral("^[a-z_]+\\.[a-z0-9]+(_[a-z0-9]+)*$"));
    // The id must also start with the config's own component: "switch.quindrel_bench1_b5" passes
    // for a switch, while "switch.quindrel_bench1_B5" fails on the capital and a double underscore
    // fails on the pattern. A config without the key gives an empty id and is reported too, so
    // this check makes the key compulsory although EntityKeys does not.
    if (const QString id = config.value("default_entity_id").toString();
        !id.startsWith(QString::fromLatin1(component) + '.') || !entityId.match(id).hasMatch())
        problems << QStringLiteral("default_entity_id: ") + id;
    // Home Assistant ties entities to one device by the identifiers and needs the unique_id to
    // register the entity under it; either one alone would leave the load outside the device.
    if (!config.contains("unique_id") || !config.value("device").toObject().contains("identifiers"))
        problems << QStringLiteral("a device needs a unique_id and identifiers");
    return problems;
}

// The retained discovery configs under `prefix` that are this name's, by topic.
QMap<QByteArray, QJsonObject> configsOf(const Broker& broker, const QString& prefix,
                                        const QByteArray& name) {
    QMap<QByteArray, QJsonObject> configs;
    // The two wildcards stand for the component and the object id, as in
    // homeassistant/switch/quindrel_bench1_B5/config. The prefix may itself have several levels,
    // such as ha/lab.
    for (const QByteArray& line : broker.retained(prefix + QStringLiteral("/+/+/config"))) {
        // Each line is the topic, a space and the payload. It is cut at the first space, because
        // the JSON may hold spaces of its own, as in the name "Bench fan", while these topics hold
        // none.
        const qsizetype space = line.indexOf(' ');
        const QByteArray topic = line.left(space);
        // The underscore after the name keeps apart names that merely begin alike: looking for
        // "bench1" does not bring up the configs of a "bench10".
        if (!topic.contains("/quindrel_" + name + '_')) continue;
        // A payload that is not a JSON object is stored as an empty object. The topic is still
        // counted, and discoveryProblems then reports what is missing. Being a sorted map, the
        // result can be compared whole, as birthBringsConfigsBack does.
        configs.insert(topic, QJsonDocument::fromJson(line.mid(space + 1)).object());
    }
    return configs;
}

}  // namespace

// The tests share one X server and one broker, and the broker keeps retained messages from test to
// test. Each test therefore uses a console name of its own, and a new test needs a name that no
// other uses on the shared broker. Tests that stop their broker, or need TLS on it, start one for
// themselves.
class MqttTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<XServer> m_x;
    // Must not be stopped or restarted by a test, as later ones rely on it to be running.
    std::unique_ptr<Broker> m_broker;

    // Fills in the shared broker. The leading :: is needed because this member hides the free
    // function of the same name inside the class.
    QStringList mqttArgs(const QString& name, const QString& password) const {
        return ::mqttArgs(*m_broker, name, password);
    }

private Q_SLOTS:
    // If a check in here fails, Qt Test runs none of the test functions, so they may use m_x and
    // m_broker without looking whether they are there.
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
        // If anonymous clients were let in, a console that failed to send its user and password
        // would still connect, and the tests below would not notice.
        QVERIFY2(anonymous.status != 0, anonymous.err.constData());
    }
    void cleanupTestCase() {
        m_broker.reset();
        m_x.reset();
    }

    // What the start refuses: options that do not fit, and a password file
    // that others may read or that is not the user's; no window comes up.
    void refusedAtTheStart_data() {
        // `args` and `err` may hold the words PASSWORD, MISSING and FIFO, which refusedAtTheStart
        // replaces with paths. `mode` is given to the password file in every row, also where the
        // arguments do not name it. Status 2 stands with options that do not fit together or
        // cannot be read, status 1 with a file that is refused.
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
        // The expected text stops before the end of the line. It is compared as a beginning, so
        // what the message says after HOST:PORT is left open.
        QTest::newRow("port 0") << QStringList{"--mqtt", "localhost:0"} << 0600 << 2
                                << QByteArray("quindrel: --mqtt takes HOST or HOST:PORT");
        QTest::newRow("no host") << QStringList{"--mqtt", ":1883"} << 0600 << 2
                                 << QByteArray("quindrel: --mqtt takes HOST or HOST:PORT");
        QTest::newRow("a name with a slash")
            << QStringList{"--mqtt", "localhost", "--mqtt-name", "a/b"} << 0600 << 2
            << QByteArray("quindrel: --mqtt-name takes letters, digits, _ and -, at most 64\n");
        // The file itself is in order here, with mode 0600 and the right owner, so the missing
        // --mqtt-user is the only thing to refuse.
        QTest::newRow("password without user")
            << QStringList{"--mqtt", "localhost", "--mqtt-password-file", "PASSWORD"} << 0600 << 2
            << QByteArray("quindrel: --mqtt-password-file goes with --mqtt-user\n");
        // Read permission for the group is enough for a refusal. The message repeats the mode, so
        // the 0640 in the text has to follow the mode given in the row.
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
            << QByteArray(
                   "quindrel: cannot read the MQTT certificate authority MISSING: No such file "
                   "or directory\n");
        // Opened without waiting for a writer that never comes.
        QTest::newRow("certificate authority a FIFO")
            << QStringList{"--mqtt", "localhost", "--mqtt-ca", "FIFO"} << 0600 << 1
            << QByteArray(
                   "quindrel: cannot read the MQTT certificate authority FIFO: not a regular "
                   "file\n");
        // The FIFO is made with mode 0600 by the user who runs the test, so neither owner nor
        // permissions can be the reason, only the kind of file.
        QTest::newRow("password file a FIFO")
            << QStringList{"--mqtt", "localhost", "--mqtt-user", "u", "--mqtt-password-file",
                           "FIFO"}
            << 0600 << 1
            << QByteArray("quindrel: MQTT password file FIFO refused: not a regular file\n");
        // "#" is an MQTT wildcard, which may stand in a subscription but not in a topic that is
        // published to, and the configs are published below this prefix.
        QTest::newRow("a discovery prefix with a wildcard")
            << QStringList{"--mqtt", "localhost", "--mqtt-discovery-prefix", "ha/#"} << 0600 << 2
            << QByteArray(
                   "quindrel: --mqtt-discovery-prefix takes levels of letters, digits, _ "
                   "and -, with / between, at most 64\n");
        QTest::newRow("forget without broker")
            << QStringList{"--mqtt-forget"} << 0600 << 2
            << QByteArray("quindrel: --mqtt-forget goes with --mqtt\n");
    }
    // Builds the three paths the rows refer to in a fresh folder, puts them into both the
    // arguments and the expected message, and runs the program to its end.
    void refusedAtTheStart() {
        QFETCH(QStringList, args);
        QFETCH(int, mode);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        QTemporaryDir dir;
        const QString password = passwordFile(dir, "pw");
        // passwordFile has just set 0600; the row's mode has to be set after it to have any
        // effect.
        QVERIFY(::chmod(QFile::encodeName(password).constData(), mode_t(mode)) == 0);
        const QString fifo = dir.filePath(QStringLiteral("fifo"));
        QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
        // The folder's path is known only at run time, hence the words in the rows. The
        // replacement minds case, so the option --mqtt-password-file is left as it is while
        // PASSWORD turns into the path.
        for (QString& a : args) {
            a.replace(QStringLiteral("PASSWORD"), password);
            a.replace(QStringLiteral("MISSING"), dir.filePath(QStringLiteral("missing")));
            a.replace(QStringLiteral("FIFO"), fifo);
        }
        err.replace("PASSWORD", QFile::encodeName(password));
        err.replace("MISSING", QFile::encodeName(dir.filePath(QStringLiteral("missing"))));
        err.replace("FIFO", QFile::encodeName(fifo));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Without a display no window can come up, so the refusal has to be reached before the
        // console needs one. XDG_CONFIG_HOME points into the temporary folder to keep the user's
        // own configuration out of the run.
        env.remove(QStringLiteral("DISPLAY"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        const Ran r = runToEnd(Quindrel, args, Patience, env);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.startsWith(err), r.err.constData());
    }

    // A password file of another user is refused, even to root, and so is
    // one reached through a link another user planted in a shared folder.
    void passwordFileOfAnotherUser_data() {
        // The expected text starts after the path and is looked for anywhere in the message. The
        // uid 65534 only has to differ from that of root, who runs this test.
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("the file") << false
                                  << QByteArray(
                                         "refused: it belongs to another user (uid 65534); "
                                         "it must be yours\n");
        QTest::newRow("a link to the user's own file")
            << true
            << QByteArray(
                   "refused: the link \"shared-password\" belongs to another user (uid "
                   "65534)\n");
    }
    void passwordFileOfAnotherUser() {
        QFETCH(bool, throughLink);
        QFETCH(QByteArray, err);
        // Changing a file's owner needs root, so for an ordinary user the rows are skipped rather
        // than failed.
        if (::geteuid() != 0) QSKIP("only root can give a file away");
        QTemporaryDir dir;
        QString password = passwordFile(dir, "pw");
        if (throughLink) {
            const QString link = dir.filePath(QStringLiteral("shared-password"));
            QVERIFY(QFile::link(password, link));
            // lchown changes the link itself. chown would follow it and give away the file behind
            // it, which is the other row's case. The file stays root's with mode 0600, so only the
            // owner of the link is left to object to.
            QVERIFY(::lchown(QFile::encodeName(link).constData(), 65534, 65534) == 0);
            password = link;
        } else {
            QVERIFY(::chown(QFile::encodeName(password).constData(), 65534, 65534) == 0);
        }
        const Ran r = runToEnd(Quindrel, {"--mqtt", "localhost", "--mqtt-user", "u",
                                          "--mqtt-password-file", password});
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(err), r.err.constData());
    }

    // The round: availability, discovery, states and connected retained; a
    // set message switches the load as a script does; with the port closed
    // it changes nothing, and no state says ON for a load the board was not
    // sent; the whole panel in one frame, a pulse timed by the console,
    // Connect and Disconnect; the close publishes every load OFF after
    // T0000, then offline.
    void publishesAndTakesCommands() {
        // One console goes through the whole round, and each step starts from the loads that the
        // step before left on. A step that is moved or added changes the frames expected after it.
        OnBroker bench(*m_x, *m_broker, QStringLiteral("bench1"));
        PtyBoard& board = bench.board;
        RunningConsole& console = bench.console;
        const QString& logPath = bench.log;
        QVERIFY(QDir(board.configHome()).mkpath(QStringLiteral("quindrel")));
        QVERIFY(writeBytes(board.configHome() + QStringLiteral("/quindrel/names"),
                           "# the bench\nB5 = Lamp\nD0 = Bench fan\nnonsense\n"));
        // Subscribed before the console starts, so that it records the messages in the order they
        // are sent. The check of the close needs that order, which the broker's retained values
        // cannot show.
        Watcher watch(*m_broker, QStringLiteral("quindrel/bench1/#"));
        QVERIFY(console.start());
        const QString base = QStringLiteral("quindrel/bench1/");
        // The checks that follow read the broker without waiting. They count on everything else
        // being published by the time availability says online.
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "online"));
        QCOMPARE(m_broker->value(base + QStringLiteral("connected")), QByteArray("false"));

        // Everything a dashboard needs, retained, as Home Assistant takes it.
        const QMap<QByteArray, QJsonObject> configs =
            configsOf(*m_broker, QStringLiteral("homeassistant"), "bench1");
        // Sixteen switches, one binary sensor for the port and two buttons, Connect and
        // Disconnect: 16 + 1 + 2 = 19.
        QCOMPARE(configs.size(), 19);
        for (auto it = configs.begin(); it != configs.end(); ++it) {
            // The component is the second level of the topic, as in homeassistant/switch/.... This
            // works for a prefix of one level; under ha/lab the second level would be "lab".
            const QStringList problems = discoveryProblems(it.key().split('/').at(1), *it);
            QVERIFY2(problems.isEmpty(), qPrintable(it.key() + ": " + problems.join(", ")));
            const QJsonObject device = it->value("device").toObject();
            QCOMPARE(device.value("name").toString(), QStringLiteral("Quindrel bench1"));
            QCOMPARE(device.value("identifiers").toArray(), QJsonArray{"quindrel_bench1"});
            QVERIFY(!device.contains("manufacturer"));
            QCOMPARE(it->value("origin").toObject().value("name").toString(),
                     QStringLiteral("Quindrel"));
        }
        const QJsonArray consoleOnline{QJsonObject{{"topic", base + "availability"},
                                                   {"payload_available", "online"},
                                                   {"payload_not_available", "offline"}}};
        // The console's entry followed by the port's. JSON arrays are equal only if their order is
        // too, so the console has to publish the two in this order.
        const QJsonArray portOpen = consoleOnline + QJsonObject{{"topic", base + "connected"},
                                                                {"payload_available", "true"},
                                                                {"payload_not_available", "false"}};
        // Indices 5 and 8 are B5 and D0, the loads named in the names file; the others go by their
        // own label. The name changes only what is displayed: unique_id, entity id and topics are
        // built from the label, so renaming a load does not make it a new entity. The entity id
        // alone is in lower case, as Home Assistant demands.
        for (int k = 0; k < 16; ++k) {
            const QString load = QString::fromLatin1(Loads[k]);
            const QJsonObject config = configs.value("homeassistant/switch/quindrel_bench1_" +
                                                     load.toLatin1() + "/config");
            const QString name = k == 5   ? QStringLiteral("Lamp")
                                 : k == 8 ? QStringLiteral("Bench fan")
                                          : load;
            QCOMPARE(config.value("name").toString(), name);
            QCOMPARE(config.value("unique_id").toString(), "quindrel_bench1_" + load);
            QCOMPARE(config.value("default_entity_id").toString(),
                     "switch.quindrel_bench1_" + load.toLower());
            QCOMPARE(config.value("command_topic").toString(), base + load + "/set");
            QCOMPARE(config.value("state_topic").toString(), base + load + "/state");
            // Available while the console is online and its port open.
            QCOMPARE(config.value("availability").toArray(), portOpen);
            // With "all", both topics must say available. With "any", a switch would look usable
            // while the port is closed, as the console being online would be enough.
            QCOMPARE(config.value("availability_mode").toString(), QStringLiteral("all"));
        }
        const QList<QByteArray> states = m_broker->retained(base + QStringLiteral("+/state"));
        QCOMPARE(states.size(), 16);
        for (const QByteArray& state : states) QVERIFY2(state.endsWith("/state OFF"), state);
        const QJsonObject port =
            configs.value("homeassistant/binary_sensor/quindrel_bench1_connected/config");
        QCOMPARE(port.value("state_topic").toString(), base + "connected");
        QCOMPARE(port.value("device_class").toString(), QStringLiteral("connectivity"));
        QCOMPARE(port.value("entity_category").toString(), QStringLiteral("diagnostic"));
        // The sensor hangs on the console alone. If it depended on the port as the switches do, it
        // would turn unavailable just when it should show the port as closed.
        QCOMPARE(port.value("availability").toArray(), consoleOnline);
        // Both buttons publish to the same topic and differ in their payload alone, CONNECT or
        // DISCONNECT.
        for (const char* button : {"connect", "disconnect"}) {
            const QJsonObject config = configs.value("homeassistant/button/quindrel_bench1_" +
                                                     QByteArray(button) + "/config");
            QCOMPARE(config.value("command_topic").toString(), base + "connection/set");
            QCOMPARE(config.value("payload_press").toString(),
                     QString::fromLatin1(button).toUpper());
        }
        QCOMPARE(m_broker->value(base + QStringLiteral("B5/name")), QByteArray("Lamp"));
        QCOMPARE(consoleLines(console.errors()),
                 QList<QByteArray>{"quindrel: " + QFile::encodeName(board.configHome()) +
                                   "/quindrel/names:4: not LOAD = NAME; line skipped"});

        // The port closed: a set message switches nothing on, and a click
        // changes the panel alone, which no state topic shows as on.
        console.click(onButton(3));
        QVERIFY(m_broker->publish(base + QStringLiteral("B5/set"), "ON"));
        // The log line has to be awaited before the states are read. Without it, an OFF could
        // simply mean that the console had not come to the message yet.
        QVERIFY(waitForLogLine(logPath, "mqtt set B5 (Lamp) refused: the port is closed"));
        QCOMPARE(m_broker->value(base + QStringLiteral("B5/state")), QByteArray("OFF"));
        QCOMPARE(m_broker->value(base + QStringLiteral("B3/state")), QByteArray("OFF"));
        QString wrong = console.wrongIndicators({3});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // Connect sends the panel: now the board has B3, and so has its state.
        QVERIFY(console.keys(QStringLiteral("alt+s c")));
        // 0x08 in the B half is B3, the load clicked while the port was closed. B5 is not in it,
        // so the refused message was dropped and not kept for later; otherwise the frame would be
        // T2800.
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0800"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("connected"), "true"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("B3/state"), "ON"));
        // Switches the panel back to all off, so that the frames after it hold just the loads they
        // add.
        QVERIFY(m_broker->publish(base + QStringLiteral("B3/set"), "OFF"));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));

        // A set message sends its frame, as the bus's SetLoad does.
        QVERIFY(m_broker->publish(base + QStringLiteral("B5/set"), "ON"));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T2000"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("B5/state"), "ON"));
        wrong = console.wrongIndicators({5});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(m_broker->publish(base + QStringLiteral("D0/set"), "TOGGLE"));
        // 0x20 in the B half is B5, still on from the step before, and 0x01 in the D half is D0.
        // The frame carries the whole panel, not only the load that changed.
        QCOMPARE(board.readWire(5, 5000), QByteArray("T2001"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("D0/state"), "ON"));

        // Anything else: a line in the log, nothing on the wire.
        const QList<std::pair<const char*, QByteArray>> ignored = {
            {"B5/set", "on"},
            {"B9/set", "ON"},
            {"set", "t2001"},
            {"set", "T20011"},
            {"set", "T20G1"},
            {"B3/pulse", "0"},
            {"B3/pulse", "-5"},
            {"B3/pulse", "1e3"},
            {"B3/pulse", "2147483648"},
            {"B9/pulse", "500"},
            {"connection/set", "connect"},
        };
        // Sent in the order of the list. The connection message is last, so its log line, awaited
        // next, marks the point where the ones before it have been dealt with.
        for (const auto& [leaf, payload] : ignored)
            QVERIFY(m_broker->publish(base + QString::fromLatin1(leaf), payload));
        QVERIFY(waitForLogLine(logPath,
                               "mqtt ignored quindrel/bench1/connection/set \"connect\": not "
                               "CONNECT or DISCONNECT"));
        // Read once, after that last line. Eight of the eleven payloads have their log line
        // checked; "T20G1", "-5" and "1e3" are covered by the silent wire below. 2147483648 is one
        // more than the largest 32-bit signed integer, the first value past the upper limit.
        const QList<QByteArray> events = loggedEventsIn(logPath);
        for (const char* line :
             {"mqtt ignored quindrel/bench1/B5/set \"on\": not ON, OFF or TOGGLE",
              "mqtt ignored quindrel/bench1/B9/set \"ON\": no such load (B0 to B7, D0 to D7)",
              "mqtt ignored quindrel/bench1/set \"t2001\": not a frame: T and four upper-case "
              "hex digits",
              "mqtt ignored quindrel/bench1/set \"T20011\": not a frame: T and four upper-case "
              "hex digits",
              "mqtt ignored quindrel/bench1/B3/pulse \"0\": not 1 to 2147483647 milliseconds",
              "mqtt ignored quindrel/bench1/B3/pulse \"2147483648\": not 1 to 2147483647 "
              "milliseconds",
              "mqtt ignored quindrel/bench1/B9/pulse \"500\": no such load (B0 to B7, D0 to D7)"})
            QVERIFY2(events.contains(line), line);
        QCOMPARE(board.readWire(0, 200), QByteArray());

        // The whole panel: one frame, and every state after it.
        QVERIFY(m_broker->publish(base + QStringLiteral("set"), "T0180"));
        // 0x01 is B0 and 0x80 in the D half is D7. The frame replaces the panel rather than adding
        // to it: B5 and D0, on until now, go off in the same frame.
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0180"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("D7/state"), "ON"));
        QCOMPARE(m_broker->value(base + QStringLiteral("B0/state")), QByteArray("ON"));
        QCOMPARE(m_broker->value(base + QStringLiteral("B5/state")), QByteArray("OFF"));
        QCOMPARE(m_broker->value(base + QStringLiteral("D0/state")), QByteArray("OFF"));
        QCOMPARE(board.readWire(0, 200), QByteArray());

        // A pulse: its load on, and off again by the console's own timer.
        QVERIFY(m_broker->publish(base + QStringLiteral("B3/pulse"), "300"));
        // B3 joins the loads that are on: 0x01 + 0x08 = 0x09 in the B half, with D7 still 0x80.
        // When its 300 ms are over, the second frame takes away B3 alone and B0 and D7 stay on.
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0980"));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0180"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("B3/state"), "OFF"));

        // Disconnect and Connect, as the menu's.
        QVERIFY(m_broker->publish(base + QStringLiteral("connection/set"), "DISCONNECT"));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("connected"), "false"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("B0/state"), "OFF"));
        QVERIFY(m_broker->publish(base + QStringLiteral("connection/set"), "CONNECT"));
        // The loads that were on before, B0 and D7, do not come back: Disconnect cleared the
        // panel, and Connect sends the panel as it is.
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0000"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("connected"), "true"));

        // A click is published, retained.
        console.click(onButton(2));
        QCOMPARE(board.readWire(5, 5000), QByteArray("T0400"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("B2/state"), "ON"));

        // The close: T0000 last on the wire, then every load OFF, then offline.
        QVERIFY(watch.waitFor("0 quindrel/bench1/B2/state ON"));
        const int before = int(watch.lines().size());
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        QCOMPARE(board.readWire(5, 3000), QByteArray("T0000"));
        QVERIFY(watch.waitFor("0 quindrel/bench1/availability offline"));
        // Only what came after the count is looked at. The offline message must be the last of it;
        // it and the port's "connected false", whose place is left open, are taken out before the
        // states are examined.
        QList<QByteArray> closing = watch.lines().mid(before);
        QCOMPARE(closing.last(), QByteArray("0 quindrel/bench1/availability offline"));
        closing.removeLast();
        closing.removeAll("0 quindrel/bench1/connected false");
        QList<QByteArray> stillOn;
        for (const QByteArray& line : closing)
            if (line.endsWith(" ON")) stillOn.append(line);
        QVERIFY2(stillOn.isEmpty(), stillOn.join('\n').constData());
        // Each load needs an OFF of its own during the close, also those that were off already; B2
        // was the only one on.
        for (const char* load : Loads)
            QVERIFY2(closing.contains("0 quindrel/bench1/" + QByteArray(load) + "/state OFF"),
                     load);
        QCOMPARE(m_broker->value(base + QStringLiteral("availability")), QByteArray("offline"));
        QCOMPARE(m_broker->value(base + QStringLiteral("B2/state")), QByteArray("OFF"));

        // The broker's address is known only at run time, so the expected lines carry the word
        // ADDRESS, which is replaced before they are looked up.
        const QList<QByteArray> all = loggedEventsIn(logPath);
        for (const char* line :
             {"mqtt connected to ADDRESS as bench1", "mqtt set B5 (Lamp) ON",
              "sent T2000 (B5 Lamp)", "mqtt set D0 (Bench fan) TOGGLE",
              "sent T2001 (B5 Lamp, D0 Bench fan)", "mqtt set T0180", "sent T0180",
              "mqtt pulse B3 300 ms", "mqtt disconnect", "mqtt connect", "mqtt goodbye to ADDRESS"})
            QVERIFY2(
                all.contains(QByteArray(line).replace("ADDRESS", m_broker->address().toUtf8())),
                line);
        // The goodbye follows the all-off frame.
        QVERIFY(all.lastIndexOf("sent T0000") <
                all.indexOf("mqtt goodbye to " + m_broker->address().toUtf8()));
        // Still the one line about the names file: refused and ignored messages go to the session
        // log and not to standard error.
        QCOMPARE(consoleLines(console.errors()).size(), 1);
    }

    // Home Assistant's birth message, under the prefix given: every config
    // comes back after they were deleted, or a broker lost them.
    void birthBringsConfigsBack() {
        const QString prefix = QStringLiteral("ha/lab");
        QTemporaryDir work;
        // No board and no line settings, as the port stays closed throughout: discovery does not
        // depend on it.
        RunningConsole console(
            *m_x, work.path(),
            mqttArgs(QStringLiteral("born"), passwordFile(work, Password.toUtf8())) +
                QStringList{QStringLiteral("--mqtt-discovery-prefix"), prefix});
        QVERIFY(console.start());
        QVERIFY(m_broker->waitFor(QStringLiteral("quindrel/born/availability"), "online"));
        const QMap<QByteArray, QJsonObject> configs = configsOf(*m_broker, prefix, "born");
        QCOMPARE(configs.size(), 19);
        QVERIFY(configsOf(*m_broker, QStringLiteral("homeassistant"), "born").isEmpty());
        // An empty retained message makes an MQTT broker drop the one it keeps for that topic.
        // This is how the configs are deleted here, and the check after the loop makes sure they
        // are gone before the birth message is sent.
        for (const QByteArray& topic : configs.keys())
            QVERIFY(m_broker->publish(QString::fromUtf8(topic), QByteArray(), true));
        QVERIFY(configsOf(*m_broker, prefix, "born").isEmpty());
        QVERIFY(m_broker->publish(prefix + QStringLiteral("/status"), "online"));
        const QDeadlineTimer deadline(Patience);
        // Whole maps are compared, topics and contents, so a config that came back changed, or
        // only some of the nineteen, would not do.
        while (configsOf(*m_broker, prefix, "born") != configs && !deadline.hasExpired())
            QTest::qWait(100);
        QCOMPARE(configsOf(*m_broker, prefix, "born"), configs);
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
    }

    // A console that dies leaves "offline", by its last will; a command the
    // broker kept from before is not taken.
    void killedConsoleLeavesOffline() {
        const QString base = QStringLiteral("quindrel/killed/");
        // Planted before the console exists, so the broker hands it over as a retained message as
        // soon as the console subscribes. If it were obeyed, the board would read a frame with B3
        // on, T0800.
        QVERIFY(m_broker->publish(base + QStringLiteral("B3/set"), "ON", true));
        OnBroker killed(*m_x, *m_broker, QStringLiteral("killed"));
        QVERIFY(killed.startConnected());
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "online"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("connected"), "true"));
        QVERIFY(waitForLogLine(killed.log,
                               "mqtt ignored quindrel/killed/B3/set \"ON\": a retained "
                               "command is not taken"));
        QCOMPARE(killed.board.readWire(0, 300), QByteArray());
        // Deletes the planted command; otherwise the second console of this test would be handed
        // it as well.
        QVERIFY(m_broker->publish(base + QStringLiteral("B3/set"), QByteArray(), true));

        // SIGKILL cannot be caught, so the console has no chance to say goodbye. The "offline"
        // awaited next can come only from the broker, which publishes the will when the connection
        // breaks.
        QVERIFY(::kill(pid_t(killed.console.pid()), SIGKILL) == 0);
        QVERIFY(killed.console.waitForExit());
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "offline"));

        // The dead console holds the name no more, even where the broker
        // still says it is online (a will lost with a broker's restart).
        QVERIFY(m_broker->publish(base + QStringLiteral("availability"), "online", true));
        // The retained "online" above is stale, with no console behind it. The new one must find
        // that out and take the name, whereas in secondConsoleOfTheName a living console keeps it.
        OnBroker next(*m_x, *m_broker, QStringLiteral("killed"));
        RunningConsole& successor = next.console;
        QVERIFY(successor.start());
        QVERIFY(waitForLogLine(next.log,
                               "mqtt connected to " + m_broker->address().toUtf8() + " as killed",
                               Patience));
        // An MQTT connection has a single will, and here it speaks for availability. The dead
        // console's "connected true" therefore stays with the broker until the successor replaces
        // it, which is what is awaited.
        QVERIFY(m_broker->waitFor(base + QStringLiteral("connected"), "false"));
        QVERIFY(successor.keys(QStringLiteral("alt+f e")));
        QVERIFY(successor.waitForExit());
        // No complaint that another console holds the name, which is what a start fooled by the
        // stale message would have printed.
        QCOMPARE(consoleLines(successor.errors()), QList<QByteArray>());
    }

    // A second console under a name already online does not take it: it
    // says so once, leaves that broker, and the first one's connection goes
    // on undisturbed (its availability never flaps), every set message
    // reaching the first board alone.
    void secondConsoleOfTheName() {
        const QString base = QStringLiteral("quindrel/same/");
        // Watches the availability topic alone, so that a line more than expected means that it
        // changed or was published again.
        Watcher watch(*m_broker, base + QStringLiteral("availability"));
        OnBroker one(*m_x, *m_broker, QStringLiteral("same"));
        QVERIFY(one.startConnected());
        QVERIFY(m_broker->waitFor(base + QStringLiteral("connected"), "true"));
        QVERIFY(watch.waitFor("0 quindrel/same/availability online"));

        // Its own board, its own folder, the same name.
        OnBroker other(*m_x, *m_broker, QStringLiteral("same"));
        // Its refusal's box may open over the indicators at once.
        QVERIFY(other.console.startShown());
        // The text breaks off within the holder's client id, whose ending differs from run to run.
        const QByteArray refusal = "quindrel: MQTT broker " + m_broker->address().toUtf8() +
                                   " has another console online as same (quindrel-same-";
        QDeadlineTimer deadline(Patience);
        while (!other.console.errors().contains(refusal) && !deadline.hasExpired())
            QTest::qWait(50);
        QVERIFY2(other.console.errors().contains(refusal), other.console.errors().constData());
        // Where the operator looks, too; then the operator connects its board.
        const QString title = QStringLiteral("MQTT name taken");
        const QString box = m_x->findWindow(title);
        QVERIFY(!box.isEmpty());
        const QString text = m_x->messageText(box, QStringLiteral("has another console online"));
        QVERIFY2(text.contains(QStringLiteral("do not reach this console's board")),
                 qPrintable(text));
        // Key presses go to the window with the focus. The box has to be closed before the menu
        // keys below can reach the console's main window.
        QVERIFY(m_x->focus(box));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(m_x->waitForNoWindow(title));
        QVERIFY(other.console.keys(QStringLiteral("alt+s c")));
        QCOMPARE(other.board.readWire(5), QByteArray("T0000"));
        // From here on the availability topic must stay silent; the lines are compared against
        // this count after the ten seconds.
        const int settled = int(watch.lines().size());

        // Ten seconds of set messages: each reaches the first board.
        const QDeadlineTimer tenSeconds(10000);
        // The loads add up, as none is switched off. With B1 to Bk on, the B half is 2^(k+1) - 2:
        // k = 1 gives 02 and T0200, k = 3 gives 0E and T0E00, k = 6 gives 7E and T7E00. The D half
        // stays 00. Waiting for each frame before the next message keeps the order certain.
        for (int k = 1; k <= 6; ++k) {
            QVERIFY(m_broker->publish(base + QString::fromLatin1(Loads[k]) + "/set", "ON"));
            QCOMPARE(
                one.board.readWire(5, 5000),
                "T" + QByteArray::number((1 << (k + 1)) - 2, 16).toUpper().rightJustified(2, '0') +
                    "00");
        }
        // Listens for what is left of the ten seconds, at least 0 ms if the loop has used them up.
        // The second console's port is open by now, so a set message that reached it would show as
        // a frame here.
        QCOMPARE(other.board.readWire(0, int(qMax<qint64>(tenSeconds.remainingTime(), 0))),
                 QByteArray());
        QCOMPARE(watch.lines().mid(settled), QList<QByteArray>());
        QCOMPARE(m_broker->value(base + QStringLiteral("availability")), QByteArray("online"));

        const QList<QByteArray> said = consoleLines(other.console.errors());
        QCOMPARE(said.size(), 1);
        QVERIFY(
            said.first().endsWith("); this one leaves that broker alone: give it another "
                                  "--mqtt-name"));
        const QByteArray held =
            "mqtt name same held on " + m_broker->address().toUtf8() + " by quindrel-same-";
        const QList<QByteArray> events = loggedEventsIn(other.log);
        // Counted by how the line begins, because the end of the holder's client id is not known.
        // Exactly one is asked for: the second console must not keep trying for the name.
        QCOMPARE(std::count_if(events.cbegin(), events.cend(),
                               [&](const QByteArray& e) { return e.startsWith(held); }),
                 1);
        QCOMPARE(consoleLines(one.console.errors()), QList<QByteArray>());
        // The last will of a console that died while it claimed the name
        // says offline: the holder puts online back.
        QVERIFY(m_broker->publish(base + QStringLiteral("availability"), "offline", true));
        // The watcher has to see the planted "offline" first. Otherwise the wait for "online"
        // could be met by the old value and prove nothing.
        QVERIFY(watch.waitFor("0 quindrel/same/availability offline"));
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "online"));
        other.console.terminate();
        QVERIFY(other.console.waitForExit());
        // Refused by the broker, the second console still switches its own board off when it ends.
        QCOMPARE(other.board.readWire(5, 3000), QByteArray("T0000"));
        // The second's end is not the first's.
        QCOMPARE(m_broker->value(base + QStringLiteral("availability")), QByteArray("online"));
        one.console.terminate();
        QVERIFY(one.console.waitForExit());
        QVERIFY(m_broker->waitFor(base + QStringLiteral("availability"), "offline"));
    }

    // --mqtt-forget: refused while a console of the name is online, which it
    // leaves alone; afterwards it empties every retained topic of the name,
    // says each, and leaves no other name's.
    void forgetLeavesNothing() {
        QTemporaryDir work;
        const QString password = passwordFile(work, Password.toUtf8());
        const QStringList args = mqttArgs(QStringLiteral("gone"), password);
        RunningConsole console(*m_x, work.path(), args);
        QVERIFY(console.start());
        QVERIFY(m_broker->waitFor(QStringLiteral("quindrel/gone/availability"), "online"));
        // A name that begins with the one being forgotten. It shows that the removal goes by whole
        // topic levels and not by how the text begins.
        QVERIFY(m_broker->publish(QStringLiteral("quindrel/gone-not/kept"), "x", true));
        // A one-shot command: no display needed.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        const QStringList forget = args + QStringList{QStringLiteral("--mqtt-forget")};

        Ran r = runToEnd(Quindrel, forget, Patience, env);
        QCOMPARE(r.status, 1);
        // While the console is online the command must change nothing: it prints no "removed"
        // line, availability still says online and all nineteen configs are still there.
        QVERIFY2(r.err.startsWith("quindrel: a console named gone is online on MQTT broker " +
                                  m_broker->address().toUtf8() + " (quindrel-gone-"),
                 r.err.constData());
        QCOMPARE(r.out, QByteArray());
        QCOMPARE(m_broker->value(QStringLiteral("quindrel/gone/availability")),
                 QByteArray("online"));
        QCOMPARE(configsOf(*m_broker, QStringLiteral("homeassistant"), "gone").size(), 19);

        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        r = runToEnd(Quindrel, forget, Patience, env);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QByteArray());
        // The output ends in a newline, so the split leaves one empty element at the end. A count
        // of exactly one also shows that there are no blank lines in between.
        const QList<QByteArray> removed = r.out.split('\n');
        // Availability, connected, sixteen states, nineteen configs (no load
        // had a name).
        QCOMPARE(removed.count(QByteArray()), 1);
        // The empty element is taken off, which leaves 2 + 16 + 19 = 37 lines, one for each topic
        // removed.
        QCOMPARE(removed.size() - 1, 2 + 16 + 19);
        QVERIFY(removed.contains("removed quindrel/gone/availability"));
        QVERIFY(removed.contains("removed homeassistant/switch/quindrel_gone_B5/config"));
        QCOMPARE(m_broker->retained(QStringLiteral("quindrel/gone/#")), QList<QByteArray>());
        QVERIFY(configsOf(*m_broker, QStringLiteral("homeassistant"), "gone").isEmpty());
        QCOMPARE(m_broker->value(QStringLiteral("quindrel/gone-not/kept")), QByteArray("x"));

        // Having nothing to remove counts as success, so the command can be repeated without harm.
        r = runToEnd(Quindrel, forget, Patience, env);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.out, QByteArray("nothing retained under the name gone\n"));

        // No broker there: said at once, nothing done.
        const QString nowhere = QStringLiteral("127.0.0.1:%1").arg(freePort());
        QStringList unreachable = forget;
        // Index 1 is the address, as mqttArgs puts it right after --mqtt. Unlike the console with
        // a window, this command gives up at once: its message does not end in "trying again".
        unreachable[1] = nowhere;
        r = runToEnd(Quindrel, unreachable, Patience, env);
        QCOMPARE(r.status, 1);
        QCOMPARE(r.err, "quindrel: MQTT broker " + nowhere.toUtf8() +
                            " not reachable: Connection refused\n");
    }

    // A listener that takes the connection and never answers: said once,
    // "no answer from the broker", however often it is tried.
    void silentListener() {
        // Connecting succeeds here, so unlike a closed port there is no error to report; only the
        // console's own limit on the wait for an answer can end the try.
        SilentListener listener;
        QVERIFY(listener.isListening());
        const QString address = QStringLiteral("127.0.0.1:%1").arg(listener.port());
        QTemporaryDir work;
        RunningConsole console(*m_x, work.path(),
                               {QStringLiteral("--mqtt"), address, QStringLiteral("--mqtt-name"),
                                QStringLiteral("silent")});
        console.keepErrors();
        QVERIFY(console.start());
        // The third connection comes after the second has been given up.
        const QDeadlineTimer deadline(2 * MqttAnswerWaitMs + 3 * Patience);
        while (listener.accepted() < 3 && !deadline.hasExpired()) QTest::qWait(50);
        // A third connection means that two tries have been given up. One line on standard error
        // after two failures shows that the repeat was not reported.
        QCOMPARE(listener.accepted(), 3);
        QCOMPARE(consoleLines(console.errors()),
                 QList<QByteArray>{"quindrel: MQTT broker " + address.toUtf8() +
                                   " not reachable: no answer from the broker; trying again"});
        console.terminate();
        QVERIFY(console.waitForExit());
    }

    // A wrong password is said on standard error, and the console carries on.
    void wrongPassword() {
        // Not started through startConnected: the refusal is awaited first, and only then is the
        // port opened, to show that the line works without the broker.
        OnBroker wrong(*m_x, *m_broker, QStringLiteral("wrong"), "not it");
        PtyBoard& board = wrong.board;
        RunningConsole& console = wrong.console;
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
        // A null value means that no such topic is kept: a console that was refused has left
        // nothing under its name.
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
        // Lines in mosquitto's own configuration language that turn its listener to TLS with the
        // certificate and key just made. The same authority's path is handed to Broker besides,
        // for the test's own clients.
        const QByteArray listener =
            "cafile " + QFile::encodeName(ca) + "\ncertfile " +
            QFile::encodeName(certs.filePath(QStringLiteral("server.pem"))) + "\nkeyfile " +
            QFile::encodeName(certs.filePath(QStringLiteral("server.key"))) + "\n";
        Broker broker(0, listener, ca);
        QVERIFY2(broker.start(), "mosquitto did not start with TLS");
        QTemporaryDir work;
        const QString password = passwordFile(work, Password.toUtf8());
        // What both consoles have in common. The name is left out, since each needs its own, and
        // so is the choice of authority, which is the one difference being tested.
        const QStringList common{QStringLiteral("--mqtt"),
                                 broker.address(),
                                 QStringLiteral("--mqtt-user"),
                                 User,
                                 QStringLiteral("--mqtt-password-file"),
                                 password};
        // Given --mqtt-ca without --mqtt-tls, so naming an authority must be enough to make the
        // console speak TLS.
        RunningConsole trusted(
            *m_x, work.path(),
            common + QStringList{QStringLiteral("--mqtt-name"), QStringLiteral("tls"),
                                 QStringLiteral("--mqtt-ca"), ca});
        trusted.keepErrors();
        QVERIFY(trusted.start());
        QVERIFY2(broker.waitFor(QStringLiteral("quindrel/tls/availability"), "online"),
                 (trusted.errors() + broker.log()).constData());

        QTemporaryDir other;
        // With --mqtt-tls alone the system's authorities decide, and they do not know one made a
        // moment ago. User and password are right, so the certificate is the only obstacle.
        RunningConsole untrusted(
            *m_x, other.path(),
            common + QStringList{QStringLiteral("--mqtt-name"), QStringLiteral("untrusted"),
                                 QStringLiteral("--mqtt-tls")});
        untrusted.keepErrors();
        QVERIFY(untrusted.start());
        const QDeadlineTimer deadline(15000);
        while (consoleLines(untrusted.errors()).isEmpty() && !deadline.hasExpired())
            QTest::qWait(50);
        // One line and no more, compared up to the reason. What follows the colon is left open
        // because its wording comes from the TLS side.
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
        // The port is chosen now but the broker is not started, so the console can be given an
        // address at which nothing listens yet.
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
        // 0x80 in the B half is B7. It is switched while there is no broker, so its state has to
        // be published later from what the console remembers.
        QCOMPARE(board.readWire(5, 5000), QByteArray("T8000"));
        const QByteArray unreachable = "quindrel: MQTT broker " + later.address().toUtf8() +
                                       " not reachable: Connection refused; trying again";
        const QDeadlineTimer deadline(10000);
        while (!console.errors().contains(unreachable) && !deadline.hasExpired()) QTest::qWait(50);
        QVERIFY2(consoleLines(console.errors()).contains(unreachable),
                 console.errors().constData());

        QVERIFY(later.start());
        const QString base = QStringLiteral("quindrel/later/");
        // Up to a minute, because the console connects at its own next try and not when the broker
        // appears.
        QVERIFY(later.waitFor(base + QStringLiteral("availability"), "online", 60000));
        QCOMPARE(later.value(base + QStringLiteral("B7/state")), QByteArray("ON"));

        // Gone, and nothing kept: the console goes on, and says it all again.
        later.stop();
        console.click(onButton(1));
        // B7 is still on and B1 joins it: 0x80 + 0x02 = 0x82. The line goes on working while the
        // broker is away.
        QCOMPARE(board.readWire(5, 5000), QByteArray("T8200"));
        QVERIFY(later.start());
        QVERIFY(later.waitFor(base + QStringLiteral("availability"), "online", 60000));
        // The restarted broker has kept nothing, so both this state and "connected" must have been
        // published anew.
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
        // The opening T0000 has been read already, so the reader's offset 0 is the first byte
        // after it.
        board.startReader(0);
        QVERIFY(m_broker->publish(base + QStringLiteral("B0/set"), "ON"));
        // B0 must be seen on the wire before B1 is asked for, so that the group has a load on when
        // the second message comes.
        QCOMPARE(board.readerWaitFor(0, "T0100"), QByteArray("T0100"));
        QVERIFY(m_broker->publish(base + QStringLiteral("B1/set"), "ON"));
        QCOMPARE(board.readerWaitFor(5, "T0200"), QByteArray("T0000T0200"));
        // The bytes are T0100 at 0 to 4, T0000 at 5 to 9 and T0200 at 10 to 14. The gap runs from
        // the first byte of the frame that switches B0 off to the first byte of the one that
        // switches B1 on. It has a lower limit but no upper one, as a slow machine may stretch it.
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
        // A broker of the test's own, since it is stopped halfway. Its port is picked in advance
        // so that it comes back at the same address.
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
        // Taken before the broker is stopped. The loss cannot come earlier than this, so a console
        // that waits its full 2 s gives at least 2000 ms here; a time taken after the stop could
        // make a correct wait look too short.
        const qint64 killed = PtyBoard::nowMs();
        own.stop();
        QCOMPARE(board.readerWaitFor(0, "T0000", 30000), QByteArray("T0000"));
        const qint64 after = board.arrivalMs(0) - killed;
        QVERIFY2(after >= 2000, qPrintable(QString::number(after)));
        const QByteArray said = "quindrel: MQTT broker " + own.address().toUtf8() +
                                " out of reach for 2 s: every load is off";
        const QDeadlineTimer deadline(10000);
        while (!console.errors().contains(said) && !deadline.hasExpired()) QTest::qWait(50);
        QVERIFY2(consoleLines(console.errors()).contains(said), console.errors().constData());
        QVERIFY(waitForLogLine(logPath,
                               "mqtt failsafe: every load off, the broker out of reach for 2 s"));
        // The panel went off by itself: the window says why.
        const QString title = QStringLiteral("Every load switched off");
        // The box has to be found and closed before the panel and the menu are used again, as it
        // takes the key presses while it has the focus.
        const QString box = m_x->findWindow(title);
        QVERIFY(!box.isEmpty());
        const QString text = m_x->messageText(box, QStringLiteral("out of reach for 2 s"));
        QVERIFY2(text.contains(QStringLiteral("The loads stay off")), qPrintable(text));
        QVERIFY(m_x->focus(box));
        m_x->keys(QStringLiteral("Return"));
        QVERIFY(m_x->waitForNoWindow(title));
        const QString wrong = console.wrongIndicators({});
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        QVERIFY(own.start());
        QVERIFY(own.waitFor(base + QStringLiteral("availability"), "online", 60000));
        // The console last published this load as ON before the loss. OFF shows that it reports
        // the panel as the failsafe left it.
        QCOMPARE(own.value(base + QStringLiteral("B3/state")), QByteArray("OFF"));
        QVERIFY2(own.value(base + QStringLiteral("failsafe")).startsWith("every load off at "),
                 own.value(base + QStringLiteral("failsafe")).constData());
        // One frame since the reader started, the failsafe's own. The return of the broker has
        // sent nothing to the board, neither B3 on again nor a second all-off.
        QCOMPARE(board.readSoFar(), QByteArray("T0000"));
        QVERIFY(console.keys(QStringLiteral("alt+f e")));
        QVERIFY(console.waitForExit());
        // Closing sends T0000 even though the loads are off already, which makes the second frame.
        QCOMPARE(board.readerWaitFor(0, "T0000T0000"), QByteArray("T0000T0000"));
    }
};

// The test process opens no window itself, since the consoles are separate programs on the Xvfb.
// It still gets an event loop, which QTest::qWait needs.
QTEST_GUILESS_MAIN(MqttTest)
#include "tst_mqtt.moc"
