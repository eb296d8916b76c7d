#include "app/options.h"

#include "core/names.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSysInfo>

namespace quindrel {

namespace {

constexpr int MaxLogLimitMiB = 2048;

// The parser names the program from an application object, which the
// options that end the start do without.
QString helpOf(const QCommandLineParser& parser) {
    QString text = parser.helpText();
    text.replace(QLatin1String("<executable_name>"), QLatin1String("quindrel"));
    return text;
}

}  // namespace

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

Options parseOptions(const QStringList& arguments) {
    QCoreApplication::setApplicationName(QStringLiteral("quindrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Switches the sixteen outputs of a relay controller board over a serial "
                       "line.\nWithout options the console starts in the current folder, where "
                       "it keeps Setting.ini."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption listPorts(
        QStringLiteral("list-ports"),
        QStringLiteral("List the serial devices found and the device each port names."));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Make port N (1 to %1) name DEVICE, a character device given after it.")
            .arg(FieldPorts),
        QStringLiteral("N"));
    const QCommandLineOption replace(QStringLiteral("replace"),
                                     QStringLiteral("With --link, replace a link to another "
                                                    "device."));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append a session log to FILE while running."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption logLimit(
        QStringLiteral("log-limit"),
        QStringLiteral("Keep the newest MIB mebibytes of the receive log (1 to %1, "
                       "default 64).")
            .arg(MaxLogLimitMiB),
        QStringLiteral("MIB"));
    parser.addOptions({help, version, listPorts, link, replace, log, logLimit});
#ifdef QUINDREL_MQTT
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
    const QList<QCommandLineOption> mqttOptions{mqttName, mqttUser, mqttPasswordFile, mqttTls,
                                                mqttCa};
    parser.addOption(mqtt);
    parser.addOptions(mqttOptions);
#endif
    parser.addPositionalArgument(QStringLiteral("DEVICE"),
                                 QStringLiteral("With --link, the device to link."),
                                 QStringLiteral("[DEVICE]"));
    // The toolkit's own options go through untouched to it.
    for (const char* name : {"platform", "display", "style", "qwindowgeometry", "stylesheet"}) {
        QCommandLineOption qtOption(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(qtOption);
    }
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    Options options;
    options.help = helpOf(parser);
    const auto refuse = [&options](const QString& problem) {
        options.action = Options::Action::UsageError;
        options.problem = problem;
        return options;
    };
    if (!parser.parse(arguments)) return refuse(parser.errorText());
    if (parser.isSet(help)) {
        options.action = Options::Action::Help;
        return options;
    }
    if (parser.isSet(version)) {
        options.action = Options::Action::Version;
        return options;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(link)) {
        if (positional.size() != 1) return refuse(QStringLiteral("--link N takes one DEVICE"));
        bool ok = false;
        options.linkPort = parser.value(link).toInt(&ok);
        if (!ok) return refuse(QStringLiteral("--link takes a port number"));
        options.action = Options::Action::Link;
        options.linkDevice = positional.first();
        options.replaceLink = parser.isSet(replace);
        return options;
    }
    if (!positional.isEmpty() || parser.isSet(replace))
        return refuse(positional.isEmpty()
                          ? QStringLiteral("--replace goes with --link")
                          : QStringLiteral("unexpected %1").arg(positional.first()));
    if (parser.isSet(listPorts)) {
        options.action = Options::Action::ListPorts;
        return options;
    }
    if (parser.isSet(logLimit)) {
        bool ok = false;
        const int mib = parser.value(logLimit).toInt(&ok);
        if (!ok || mib < 1 || mib > MaxLogLimitMiB)
            return refuse(QStringLiteral("--log-limit takes 1 to %1").arg(MaxLogLimitMiB));
        options.logLimitBytes = qsizetype(mib) * 1024 * 1024;
    }
    if (parser.isSet(log)) options.logPath = parser.value(log);
#ifdef QUINDREL_MQTT
    if (!parser.isSet(mqtt)) {
        for (const QCommandLineOption& o : mqttOptions)
            if (parser.isSet(o))
                return refuse(QStringLiteral("--%1 goes with --mqtt").arg(o.names().constFirst()));
        return options;
    }
    MqttSettings broker;
    if (!parseBrokerAddress(parser.value(mqtt), &broker.host, &broker.port))
        return refuse(QStringLiteral("--mqtt takes HOST or HOST:PORT, a port 1 to 65535"));
    broker.tls = parser.isSet(mqttTls) || parser.isSet(mqttCa);
    if (broker.port == 0)
        broker.port = broker.tls ? MqttSettings::DefaultTlsPort : MqttSettings::DefaultPort;
    broker.name = parser.isSet(mqttName) ? parser.value(mqttName)
                                         : mqttNameFromHost(QSysInfo::machineHostName());
    if (!isMqttName(broker.name))
        return refuse(QStringLiteral("--mqtt-name takes letters, digits, _ and -, at most %1")
                          .arg(MqttSettings::MaxNameLength));
    broker.user = parser.value(mqttUser);
    broker.passwordFile = parser.value(mqttPasswordFile);
    if (!broker.passwordFile.isEmpty() && broker.user.isEmpty())
        return refuse(QStringLiteral("--mqtt-password-file goes with --mqtt-user"));
    broker.caFile = parser.value(mqttCa);
    options.mqtt = broker;
#endif
    return options;
}

}  // namespace quindrel
