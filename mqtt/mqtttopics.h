#pragma once

#include "mqtt/mqttsettings.h"

#include <QByteArray>
#include <QList>

namespace quindrel {

// The topics of one console name: its own under quindrel/NAME/, and Home
// Assistant's discovery topics under the discovery prefix. Every retained
// topic a console publishes is among them, so that what the console
// publishes and what --mqtt-forget removes cannot part.
class MqttTopics {
public:
    explicit MqttTopics(const MqttSettings& settings);

    // quindrel/NAME/ and `leaf`.
    [[nodiscard]] QByteArray topic(const QByteArray& leaf) const { return m_base + leaf; }
    [[nodiscard]] const QByteArray& base() const { return m_base; }
    // Where consoles of the name claim it (not retained).
    [[nodiscard]] QByteArray claim() const { return topic("owner"); }
    // Where Home Assistant says it has started ("online").
    [[nodiscard]] QByteArray birth() const { return m_prefix + "/status"; }

    // The entities Home Assistant is told of: a switch for each load, the
    // port's connectivity, and buttons for Connect and Disconnect.
    enum class Entity { Load, Connectivity, ConnectButton, DisconnectButton };
    // Home Assistant's component for it ("switch", ...).
    [[nodiscard]] static QByteArray component(Entity entity);
    // "quindrel_NAME_B5", "quindrel_NAME_connected", ...: the unique id, and
    // the object id in the config's topic.
    [[nodiscard]] QByteArray uniqueId(Entity entity, int load = 0) const;
    // "switch.quindrel_name_b5": lower case, "_" for "-", never two "_" in a
    // row, as Home Assistant's entity ids are.
    [[nodiscard]] QByteArray defaultEntityId(Entity entity, int load = 0) const;
    [[nodiscard]] QByteArray config(Entity entity, int load = 0) const;
    // Every config topic, the loads' first.
    [[nodiscard]] QList<QByteArray> configs() const;

private:
    QByteArray m_name;
    QByteArray m_base;
    QByteArray m_prefix;
};

}  // namespace quindrel
