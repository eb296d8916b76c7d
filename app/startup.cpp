#include "app/startup.h"

#include "controller/sessionlog.h"
#include "serial/portdiscovery.h"

#include <QCoreApplication>

#include <cstdio>

namespace quindrel {

Start prepareStart(const QStringList& arguments) {
    Start start{std::nullopt, parseOptions(arguments), nullptr};
    const Options& options = start.options;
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
    if (!options.logPath.isEmpty()) {
        // Refused before the window comes up: the operator asked for a record.
        QString error;
        start.logFile = SessionLog::openFile(options.logPath, &error);
        if (!start.logFile) {
            std::fprintf(stderr, "quindrel: cannot write the session log %s: %s\n",
                         qPrintable(options.logPath), qPrintable(error));
            start.exitStatus = 1;
        }
    }
    return start;
}

}  // namespace quindrel
