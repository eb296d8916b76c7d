#include "app/startup.h"

#include "controller/sessionlog.h"
#ifdef QUINDREL_MQTT
#include "mqtt/mqttforget.h"
#endif
#include "serial/portdiscovery.h"

#include <QCoreApplication>

#include <cstdio>

namespace quindrel {

QString missingDisplay(const QString& platformOption, const QString& displayOption) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    const QString platform =
        platformOption.isEmpty() ? qEnvironmentVariable("QT_QPA_PLATFORM") : platformOption;
    if (platform.isEmpty()) {
        // The toolkit's own choice: a Wayland session, or else an X display.
        if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
            qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
            !qEnvironmentVariableIsEmpty("DISPLAY"))
            return {};
        return QStringLiteral("no display (DISPLAY is not set)");
    }
    // A list to try in turn ("wayland;xcb"); only X needs what can be seen here.
    for (const QString& candidate : platform.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (candidate.section(QLatin1Char(':'), 0, 0) != QLatin1String("xcb")) return {};
    if (displayOption.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY"))
        return QStringLiteral("no display (DISPLAY is not set)");
#else
    Q_UNUSED(platformOption);
    Q_UNUSED(displayOption);
#endif
    return {};
}

namespace {

// The names file's lines that were not taken, each said on standard error.
LoadNames readNames() {
    const QString path = LoadNames::defaultPath();
    QList<NamesProblem> problems;
    LoadNames names = LoadNames::read(path, &problems);
    for (const NamesProblem& p : problems)
        std::fprintf(stderr, "quindrel: %s\n", qPrintable(LoadNames::problemText(path, p)));
    return names;
}

// The broker's password and certificate authority, before the window: a
// file others may read is refused.
bool prepareMqtt(MqttSettings& mqtt) {
#ifdef QUINDREL_MQTT
    if (!mqtt.passwordFile.isEmpty()) {
        QString error;
        if (!readPasswordFile(mqtt.passwordFile, &mqtt.password, &error)) {
            std::fprintf(stderr, "quindrel: MQTT password file %s refused: %s\n",
                         qPrintable(mqtt.passwordFile), qPrintable(error));
            return false;
        }
    }
    if (QString error; !mqtt.caFile.isEmpty() && !checkCertificateAuthority(mqtt.caFile, &error)) {
        std::fprintf(stderr, "quindrel: cannot read the MQTT certificate authority %s: %s\n",
                     qPrintable(mqtt.caFile), qPrintable(error));
        return false;
    }
#endif
    Q_UNUSED(mqtt);
    return true;
}

// --mqtt-forget: the name's retained topics emptied, each said on standard
// output; the exit status.
int forgetMqtt(MqttSettings& mqtt) {
#ifdef QUINDREL_MQTT
    if (!prepareMqtt(mqtt)) return 1;
    // The client hands its news over through an event loop.
    static int argc = 1;
    static char name[] = "quindrel";
    static char* argv[] = {name, nullptr};
    const QCoreApplication app(argc, argv);
    constexpr int PatienceMs = 60000;
    const MqttForgetOutcome outcome = forgetMqttName(mqtt, PatienceMs);
    if (!outcome.ok) {
        std::fprintf(stderr, "quindrel: %s\n", qPrintable(outcome.error));
        return 1;
    }
    for (const QByteArray& topic : outcome.removed) std::printf("removed %s\n", topic.constData());
    if (outcome.removed.isEmpty())
        std::printf("nothing retained under the name %s\n", qPrintable(mqtt.name));
    return 0;
#else
    Q_UNUSED(mqtt);
    return 2;
#endif
}

}  // namespace

Start prepareStart(const QStringList& arguments) {
    Start start{std::nullopt, parseOptions(arguments), nullptr, {}};
    Options& options = start.options;
    switch (options.action) {
        case Options::Action::Run: break;
        case Options::Action::UsageError:
            std::fprintf(stderr, "quindrel: %s\nTry 'quindrel --help' for more information.\n",
                         qPrintable(options.problem));
            start.exitStatus = 2;
            return start;
        case Options::Action::Help:
            std::fputs(qPrintable(options.help), stdout);
            start.exitStatus = 0;
            return start;
        case Options::Action::Version:
            std::printf("quindrel %s\n", qPrintable(QCoreApplication::applicationVersion()));
            start.exitStatus = 0;
            return start;
        case Options::Action::ListPorts:
            std::fputs(qPrintable(portListing()), stdout);
            start.exitStatus = 0;
            return start;
        case Options::Action::MqttForget:
            start.exitStatus = forgetMqtt(*options.mqtt);
            return start;
        case Options::Action::Link: {
            const LinkOutcome outcome =
                linkPort(options.linkPort, options.linkDevice, options.replaceLink);
            std::fprintf(outcome.ok ? stdout : stderr, "%s%s\n",
                         outcome.ok ? "" : "quindrel: ", qPrintable(outcome.message));
            if (!outcome.note.isEmpty())
                std::fprintf(stderr, "quindrel: %s\n", qPrintable(outcome.note));
            start.exitStatus = outcome.ok ? 0 : 1;
            return start;
        }
    }
    // What the options name is checked before anything is made.
    if (options.mqtt && !prepareMqtt(*options.mqtt)) {
        start.exitStatus = 1;
        return start;
    }
    // Without one the toolkit would abort with advice to reinstall.
    if (const QString missing = missingDisplay(options.platform, options.display);
        !missing.isEmpty()) {
        std::fprintf(stderr, "quindrel: %s; start it from a desktop session\n",
                     qPrintable(missing));
        start.exitStatus = 1;
        return start;
    }
    if (!options.logPath.isEmpty()) {
        // Refused before the window comes up: the operator asked for a record.
        QString error;
        start.logFile = SessionLog::openFile(options.logPath, &error);
        if (!start.logFile) {
            std::fprintf(stderr, "quindrel: cannot write the session log %s: %s\n",
                         qPrintable(options.logPath), qPrintable(error));
            start.exitStatus = 1;
            return start;
        }
    }
    start.names = readNames();
    return start;
}

}  // namespace quindrel
