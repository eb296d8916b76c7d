#include "app/startup.h"

#include "controller/sessionlog.h"
#include "serial/portdiscovery.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace quindrel {

namespace {

// The names file's lines that were not taken, each said on standard error.
LoadNames readNames() {
    const QString path = LoadNames::defaultPath();
    QList<NamesProblem> problems;
    LoadNames names = LoadNames::read(path, &problems);
    for (const NamesProblem& p : problems) {
        if (p.line == 0)
            std::fprintf(stderr, "quindrel: %s: %s; no load is named\n", qPrintable(path),
                         qPrintable(p.reason));
        else
            std::fprintf(stderr, "quindrel: %s:%d: %s; line skipped\n", qPrintable(path), p.line,
                         qPrintable(p.reason));
    }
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
    if (!mqtt.caFile.isEmpty() && !QFileInfo(mqtt.caFile).isReadable()) {
        std::fprintf(stderr, "quindrel: cannot read the MQTT certificate authority %s\n",
                     qPrintable(mqtt.caFile));
        return false;
    }
#endif
    Q_UNUSED(mqtt);
    return true;
}

}  // namespace

Start prepareStart(const QStringList& arguments) {
    Start start{std::nullopt, parseOptions(arguments), nullptr, {}};
    Options& options = start.options;
    switch (options.action) {
        case Options::Action::Run: break;
        case Options::Action::UsageError:
            std::fprintf(stderr, "quindrel: %s\n\n%s", qPrintable(options.problem),
                         qPrintable(options.help));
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
        case Options::Action::Link: {
            const LinkOutcome outcome =
                linkPort(options.linkPort, options.linkDevice, options.replaceLink);
            std::fprintf(outcome.ok ? stdout : stderr, "%s%s\n",
                         outcome.ok ? "" : "quindrel: ", qPrintable(outcome.message));
            start.exitStatus = outcome.ok ? 0 : 1;
            return start;
        }
    }
    if (options.mqtt && !prepareMqtt(*options.mqtt)) {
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
