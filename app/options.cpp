#include "app/options.h"

#include "controller/sessionlog.h"
#include "core/names.h"
#include "serial/portdiscovery.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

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

int usageError(const QCommandLineParser& parser, const QString& problem) {
    std::fprintf(stderr, "quindrel: %s\n\n%s", qPrintable(problem), qPrintable(helpOf(parser)));
    return 2;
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
        QStringLiteral("Keep the newest MIB mebibytes of the receive log (1 to 2048, "
                       "default 64)."),
        QStringLiteral("MIB"));
    parser.addOptions({help, version, listPorts, link, replace, log, logLimit});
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
    if (!parser.parse(arguments)) {
        options.exitStatus = usageError(parser, parser.errorText());
        return options;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(helpOf(parser)), stdout);
        options.exitStatus = 0;
        return options;
    }
    if (parser.isSet(version)) {
        std::printf("quindrel %s\n", qPrintable(QCoreApplication::applicationVersion()));
        options.exitStatus = 0;
        return options;
    }
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(link)) {
        if (positional.size() != 1) {
            options.exitStatus = usageError(parser, QStringLiteral("--link N takes one DEVICE"));
            return options;
        }
        bool ok = false;
        const int port = parser.value(link).toInt(&ok);
        if (!ok) {
            options.exitStatus = usageError(parser, QStringLiteral("--link takes a port number"));
            return options;
        }
        const LinkOutcome outcome = linkPort(port, positional.first(), parser.isSet(replace));
        std::fprintf(outcome.ok ? stdout : stderr, "%s%s\n",
                     outcome.ok ? "" : "quindrel: ", qPrintable(outcome.message));
        options.exitStatus = outcome.ok ? 0 : 1;
        return options;
    }
    if (!positional.isEmpty() || parser.isSet(replace)) {
        options.exitStatus = usageError(
            parser, positional.isEmpty() ? QStringLiteral("--replace goes with --link")
                                         : QStringLiteral("unexpected %1").arg(positional.first()));
        return options;
    }
    if (parser.isSet(listPorts)) {
        std::fputs(qPrintable(portListing()), stdout);
        options.exitStatus = 0;
        return options;
    }
    if (parser.isSet(logLimit)) {
        bool ok = false;
        const int mib = parser.value(logLimit).toInt(&ok);
        if (!ok || mib < 1 || mib > MaxLogLimitMiB) {
            options.exitStatus =
                usageError(parser, QStringLiteral("--log-limit takes 1 to %1").arg(MaxLogLimitMiB));
            return options;
        }
        options.logLimitBytes = qsizetype(mib) * 1024 * 1024;
    }
    if (parser.isSet(log)) {
        // Refused before the window comes up: the operator asked for a record.
        options.logPath = parser.value(log);
        QString error;
        if (!SessionLog::canAppend(options.logPath, &error)) {
            std::fprintf(stderr, "quindrel: cannot write the session log %s: %s\n",
                         qPrintable(options.logPath), qPrintable(error));
            options.exitStatus = 1;
            return options;
        }
    }
    return options;
}

}  // namespace quindrel
