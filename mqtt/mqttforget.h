#pragma once

#include "mqtt/mqttsettings.h"

#include <QByteArrayList>
#include <QString>

namespace quindrel {

// What --mqtt-forget did: the retained topics it emptied, or why it could not.
struct MqttForgetOutcome {
    bool ok = false;
    QByteArrayList removed;
    QString error;
};

// Takes the console's name on the broker as a console does (refused while a
// console of that name is online), empties every retained topic of the name
// (its own topics and its Home Assistant configs) and leaves. Runs an event
// loop of its own until done or `patienceMs` have passed; needs the
// application object.
[[nodiscard]] MqttForgetOutcome forgetMqttName(const MqttSettings& settings, int patienceMs);

}  // namespace quindrel
