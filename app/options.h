#pragma once

#include "mqtt/mqttsettings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quindrel {

// What the command line asks of this start, parsed and checked; nothing is
// carried out yet.
struct Options {
    enum class Action { Run, Help, Version, ListPorts, Link, MqttForget, UsageError };
    Action action = Action::Run;
    // For Help.
    QString help;
    // For UsageError: what was wrong.
    QString problem;
    // For Link.
    int linkPort = 0;
    QString linkDevice;
    bool replaceLink = false;
    // For Run.
    QString logPath;
    // The receive log's bound, 0 for the default.
    qsizetype logLimitBytes = 0;
    // Connect again by itself when a port the system closed comes back.
    bool reconnect = false;
    // The toolkit's -platform and -display, when given.
    QString platform;
    QString display;
    // The MQTT broker, when one was asked for; the password is read at the start.
    std::optional<MqttSettings> mqtt;
};

// Parses the arguments (the program's name first). Needs no display and
// touches nothing.
[[nodiscard]] Options parseOptions(const QStringList& arguments);
// main()'s arguments as the parser takes them, before any application exists.
[[nodiscard]] QStringList argumentsOf(int argc, char* argv[]);

}  // namespace quindrel
