#include "app/options.h"

#include "core/names.h"

#include <QCommandLineParser>
#include <QCoreApplication>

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
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("When the system closes the port (an adapter pulled), connect again "
                       "as soon as its device is back."));
    parser.addOptions({help, version, listPorts, link, replace, log, logLimit, reconnect});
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
    options.reconnect = parser.isSet(reconnect);
    return options;
}

}  // namespace quindrel
