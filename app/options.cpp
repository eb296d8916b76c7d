/*
 * Turns the argument list into an Options value, without carrying anything out. argumentsOf makes
 * the list from main()'s arguments; parseOptions describes the options to a QCommandLineParser,
 * parses, then checks counts, ranges and combinations. The first problem found ends the checks and
 * comes back as UsageError with one line of text, so the order of the checks decides which message
 * a line with several mistakes gets. The action is settled at the end, after the checks. The
 * broker options and their checks exist in builds with QUINDREL_MQTT.
 */
#include "app/options.h"

#include "core/names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>

namespace quindrel {

namespace {

// Shown in the help, handed to the range check and named in its refusal, so the three agree when
// the bound changes.
constexpr int MaxLogLimitMiB = 2048;
constexpr int MaxFailsafeSeconds = 86400;

// The parser names the program from an application object, which the
// options that end the start do without.
QString helpOf(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    text.replace(QLatin1String("<executable_name>"), QLatin1String("quindrel"));
    return text;
}

// What the parser could not read, in the words of the other command-line tools.
QString syntaxProblem(const QCommandLineParser& parser) {
    // Unknown names come first and one is reported, even if several were typed. The dashes follow
    // the name's length, not what was typed: x gives '-x', while colour gives '--colour', also for
    // a typed -colour.
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString& name = unknown.first();
        return QStringLiteral("unknown option '%1%2'")
            .arg(name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--"), name);
    }
    // Fitted to follow a prefix in mid-sentence: the example becomes "missing value after
    // '--log'". The emptiness test guards the index of the first character.
    QString text = parser.errorText();  // "Missing value after '--log'."
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    if (!text.isEmpty()) text[0] = text.at(0).toLower();
    return text;
}

}  // namespace

// Copies the arguments and leaves argv alone, so that main() can still pass it to the
// application's constructor afterwards.
QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Order matters here: options are registered first, then the help is built, then the line is
// parsed, and only then are values read. A refusal returns at once.
Options parseOptions(const QStringList& arguments) {
    // Static setters: they work here although main() makes the application object later.
    QCoreApplication::setApplicationName(QStringLiteral("quindrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUINDREL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Switches the sixteen outputs of a relay controller board over a serial "
                       "line.\nWithout options the console starts in the current folder, where "
                       "it keeps Setting.ini."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
#ifdef Q_OS_WIN
    // Windows names its serial ports COM1, COM2 ...
    const QString listPortsHelp =
        QStringLiteral("List the COM ports Windows knows and the COM port each port names.");
    const QString linkHelp =
        QStringLiteral("Make port N (1 to %1) name DEVICE, a COM port (COM7) given after it.");
    const QString replaceHelp =
        QStringLiteral("With --link, replace a port naming another COM port.");
    const QString deviceHelp = QStringLiteral("With --link, the COM port to name.");
#else
    const QString listPortsHelp =
        QStringLiteral("List the serial devices found and the device each port names.");
    const QString linkHelp =
        QStringLiteral("Make port N (1 to %1) name DEVICE, a serial device given after it.");
    const QString replaceHelp = QStringLiteral("With --link, replace a link to another device.");
    const QString deviceHelp = QStringLiteral("With --link, the device to link.");
#endif
    const QCommandLineOption listPorts(QStringLiteral("list-ports"), listPortsHelp);
    const QCommandLineOption link(QStringLiteral("link"), linkHelp.arg(FieldPorts),
                                  QStringLiteral("N"));
    const QCommandLineOption replace(QStringLiteral("replace"), replaceHelp);
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append a session log to FILE while running."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption logLimit(
        QStringLiteral("log-limit"),
        QStringLiteral("Keep the newest MIB mebibytes of the receive log (1 to %1, "
                       "default 64).")
            .arg(MaxLogLimitMiB),
        QStringLiteral("MIB"));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("When the system closes the port (an adapter pulled), connect again "
                       "as soon as its device is back."));
    parser.addOptions({help, version, listPorts, link, replace, log, logLimit, reconnect});
#ifdef QUINDREL_MQTT
    // Without QUINDREL_MQTT none of these is registered, so --mqtt is refused as an unknown
    // option.
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Publish the loads on the MQTT broker at HOST (port 1883, 8883 with TLS, "
                       "unless given) and take commands from it."),
        QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption mqttName(
        QStringLiteral("mqtt-name"),
        QStringLiteral("The console's name on the broker, under quindrel/ (default: the host "
                       "name)."),
        QStringLiteral("NAME"));
    const QCommandLineOption mqttUser(QStringLiteral("mqtt-user"),
                                      QStringLiteral("The user name for the broker."),
                                      QStringLiteral("USER"));
    const QCommandLineOption mqttPasswordFile(
        QStringLiteral("mqtt-password-file"),
        QStringLiteral("The broker's password: the first line of FILE, which only you may read."),
        QStringLiteral("FILE"));
    const QCommandLineOption mqttTls(
        QStringLiteral("mqtt-tls"),
        QStringLiteral("Reach the broker over TLS, checked against the system's certificate "
                       "authorities."));
    const QCommandLineOption mqttCa(
        QStringLiteral("mqtt-ca"),
        QStringLiteral("Over TLS, check the broker against the certificate authority in FILE."),
        QStringLiteral("FILE"));
    const QCommandLineOption mqttDiscoveryPrefix(
        QStringLiteral("mqtt-discovery-prefix"),
        QStringLiteral("Where Home Assistant looks for discovery configs (default: "
                       "homeassistant)."),
        QStringLiteral("PREFIX"));
    const QCommandLineOption mqttForget(
        QStringLiteral("mqtt-forget"),
        QStringLiteral("Remove every retained topic of the console's name from the broker, "
                       "and exit."));
    const QCommandLineOption mqttFailsafe(
        QStringLiteral("mqtt-failsafe"),
        QStringLiteral("Switch every load off once the broker has been out of reach for "
                       "SECONDS (1 to %1).")
            .arg(MaxFailsafeSeconds),
        QStringLiteral("SECONDS"));
    // Used twice: to register the options and, further down, to refuse them when --mqtt is absent.
    // A new option that depends on --mqtt belongs in this list, or it misses both.
    const QList<QCommandLineOption> mqttOptions{mqttName,     mqttUser,
                                                mqttPasswordFile, mqttTls,
                                                mqttCa,       mqttDiscoveryPrefix,
                                                mqttForget,   mqttFailsafe};
    parser.addOption(mqtt);
    parser.addOptions(mqttOptions);
#endif
    parser.addPositionalArgument(QStringLiteral("DEVICE"), deviceHelp, QStringLiteral("[DEVICE]"));
    // The toolkit's own options go through untouched to it; the display
    // check reads two of them.
    const QCommandLineOption platform(QStringLiteral("platform"), QString(),
                                      QStringLiteral("value"));
    const QCommandLineOption display(QStringLiteral("display"), QString(), QStringLiteral("value"));
    // Taken by value because the flag is set on the copy; the elements of the braced list are
    // const. Looking up platform and display later still works, since the parser finds options by
    // name.
    for (QCommandLineOption qtOption :
         {platform, display,
          QCommandLineOption(QStringLiteral("style"), QString(), QStringLiteral("value")),
          QCommandLineOption(QStringLiteral("qwindowgeometry"), QString(), QStringLiteral("value")),
          QCommandLineOption(QStringLiteral("stylesheet"), QString(), QStringLiteral("value"))}) {
        // Registered so that parsing does not refuse them as unknown, but left out of the help
        // text.
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    // With the default mode -platform would be read as the short options p, l, a and so on. The
    // toolkit's options are typed with one dash, so such a word has to count as one long name;
    // -log therefore works like --log as well.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    Options options;
    // Built after the last registration, since an option added later would be absent from the
    // text.
    options.help = helpOf(parser);
    // Sets the action and the problem and returns a copy of options. Fields filled before the
    // mistake was found keep their values, so a caller should look at the action first.
    const auto refuse = [&options](const QString& problem) {
        options.action = Options::Action::UsageError;
        options.problem = problem;
        return options;
    };
    // Every option is checked before anything is done, --help included: a
    // line with a mistake in it does nothing.
    if (!parser.parse(arguments)) return refuse(syntaxProblem(parser));
    // An option that takes a value takes one: of two, neither wins silently.
    for (const QString& name : parser.optionNames())
        if (parser.values(name).size() > 1)
            return refuse(QStringLiteral("--%1 may be given once").arg(name));
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(link)) {
        // Text that yields no number becomes 0 and fails the same test as a typed 0. The upper
        // bound is left to plainNumber, which is given FieldPorts.
        options.linkPort = plainNumber(parser.value(link), FieldPorts).value_or(0);
        if (options.linkPort < 1)
            return refuse(QStringLiteral("--link takes a port number, 1 to %1").arg(FieldPorts));
        if (positional.size() != 1) return refuse(QStringLiteral("--link N takes one DEVICE"));
        if (parser.isSet(listPorts))
            return refuse(QStringLiteral("--list-ports and --link go one at a time"));
        options.linkDevice = positional.first();
        options.replaceLink = parser.isSet(replace);
    } else if (!positional.isEmpty()) {
        // A device is accepted with --link alone. This comes before the --replace check, so
        // "--replace COM7" is reported as an unexpected argument.
        return refuse(QStringLiteral("unexpected argument '%1'").arg(positional.first()));
    } else if (parser.isSet(replace)) {
        return refuse(QStringLiteral("--replace goes with --link"));
    }
    if (parser.isSet(logLimit)) {
        const int mib = plainNumber(parser.value(logLimit), MaxLogLimitMiB).value_or(0);
        if (mib < 1) return refuse(QStringLiteral("--log-limit takes 1 to %1").arg(MaxLogLimitMiB));
        // The cast comes before the product: 2048 MiB is 2147483648 bytes, one more than a 32-bit
        // int holds. Without the option the field stays 0, which stands for the default.
        options.logLimitBytes = qsizetype(mib) * 1024 * 1024;
    }
    if (parser.isSet(log)) {
        options.logPath = parser.value(log);
        // "--log=" parses with an empty value, which would look the same as no --log at all.
        if (options.logPath.isEmpty()) return refuse(QStringLiteral("--log takes a FILE"));
    }
    options.reconnect = parser.isSet(reconnect);
    // Both are empty when not given, and are passed on without a check.
    options.platform = parser.value(platform);
    options.display = parser.value(display);

#ifdef QUINDREL_MQTT
    if (!parser.isSet(mqtt)) {
        for (const QCommandLineOption& o : mqttOptions)
            if (parser.isSet(o))
                return refuse(QStringLiteral("--%1 goes with --mqtt").arg(o.names().constFirst()));
    } else {
        // Filled in a local value and copied to options after its fields have passed, so a refusal
        // on the way returns no half-filled broker.
        MqttSettings broker;
        if (!parseBrokerAddress(parser.value(mqtt), &broker.host, &broker.port))
            return refuse(QStringLiteral("--mqtt takes HOST or HOST:PORT, a port 1 to 65535"));
        // Naming a certificate authority implies TLS, so --mqtt-ca works without --mqtt-tls. This
        // must be settled before the port, whose default depends on it.
        broker.tls = parser.isSet(mqttTls) || parser.isSet(mqttCa);
        // Port 0 means the address named none. With --mqtt-ca and a bare host the TLS default is
        // taken; a port that was typed is kept, with TLS or without.
        if (broker.port == 0)
            broker.port = broker.tls ? MqttSettings::DefaultTlsPort : MqttSettings::DefaultPort;
        // Typed or derived from the host name, the name goes through the same check below.
        broker.name = parser.isSet(mqttName) ? parser.value(mqttName)
                                             : mqttNameFromHost(QSysInfo::machineHostName());
        if (!isMqttName(broker.name))
            return refuse(QStringLiteral("--mqtt-name takes letters, digits, _ and -, at most %1")
                              .arg(MqttSettings::MaxNameLength));
        broker.user = parser.value(mqttUser);
        broker.passwordFile = parser.value(mqttPasswordFile);
        // The reverse is accepted: a user name may be given without a password file.
        if (!broker.passwordFile.isEmpty() && broker.user.isEmpty())
            return refuse(QStringLiteral("--mqtt-password-file goes with --mqtt-user"));
        broker.caFile = parser.value(mqttCa);
        // When the option is absent the prefix that MqttSettings starts with stays.
        if (parser.isSet(mqttDiscoveryPrefix)) {
            broker.discoveryPrefix = parser.value(mqttDiscoveryPrefix);
            if (!isDiscoveryPrefix(broker.discoveryPrefix))
                return refuse(QStringLiteral("--mqtt-discovery-prefix takes levels of letters, "
                                             "digits, _ and -, with / between, at most %1")
                                  .arg(MqttSettings::MaxNameLength));
        }
        if (parser.isSet(mqttFailsafe)) {
            broker.failsafeSeconds =
                plainNumber(parser.value(mqttFailsafe), MaxFailsafeSeconds).value_or(0);
            if (broker.failsafeSeconds < 1)
                return refuse(QStringLiteral("--mqtt-failsafe takes 1 to %1 seconds")
                                  .arg(MaxFailsafeSeconds));
        }
        options.mqtt = broker;
        if (parser.isSet(mqttForget)) {
            // Refused here because the choice of action below would otherwise replace MqttForget
            // with Link or ListPorts.
            if (parser.isSet(link) || parser.isSet(listPorts))
                return refuse(QStringLiteral("--mqtt-forget goes without --list-ports and --link"));
            options.action = Options::Action::MqttForget;
        }
    }
#endif

    // Help wins over version, and both win over the rest: "--list-ports --help" shows the help.
    // With none of the four set the action stays what it was, Run or MqttForget. Link and
    // ListPorts cannot both be set by now, so their order does not matter.
    if (parser.isSet(help))
        options.action = Options::Action::Help;
    else if (parser.isSet(version))
        options.action = Options::Action::Version;
    else if (parser.isSet(link))
        options.action = Options::Action::Link;
    else if (parser.isSet(listPorts))
        options.action = Options::Action::ListPorts;
    return options;
}

}  // namespace quindrel
