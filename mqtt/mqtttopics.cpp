/*
 * Builds the topics and Home Assistant ids of one console name from its settings. The constructor
 * fixes the name, base and prefix as UTF-8; the rest is derived on each call, config() joining
 * component() and uniqueId(), and configs() listing the result for every entity.
 */
#include "mqtt/mqtttopics.h"

#include "core/loadtable.h"
#include "core/names.h"

namespace quindrel {

MqttTopics::MqttTopics(const MqttSettings& settings)
    : m_name(settings.name.toUtf8()),
      m_base("quindrel/" + m_name + '/'),
      m_prefix(settings.discoveryPrefix.toUtf8()) {}

QByteArray MqttTopics::component(Entity entity) {
    switch (entity) {
        case Entity::Load: return "switch";
        case Entity::Connectivity: return "binary_sensor";
        case Entity::ConnectButton:
        case Entity::DisconnectButton: return "button";
    }
    return {};
}

QByteArray MqttTopics::uniqueId(Entity entity, int load) const {
    // The last part never holds "_", so that no two names share an id.
    QByteArray what;
    // `load` counts only for Entity::Load; the other entities ignore it.
    switch (entity) {
        case Entity::Load: what = loadName(load).toUtf8(); break;
        case Entity::Connectivity: what = "connected"; break;
        case Entity::ConnectButton: what = "connect"; break;
        case Entity::DisconnectButton: what = "disconnect"; break;
    }
    return "quindrel_" + m_name + '_' + what;
}

QByteArray MqttTopics::defaultEntityId(Entity entity, int load) const {
    // Name "lab--1" and load "B5" give "quindrel_lab__1_b5", then "switch.quindrel_lab_1_b5". The
    // replacement repeats because one pass over four "_" still leaves two.
    QByteArray id = uniqueId(entity, load).toLower().replace('-', '_');
    while (id.contains("__")) id.replace("__", "_");
    return component(entity) + '.' + id;
}

QByteArray MqttTopics::config(Entity entity, int load) const {
    return m_prefix + '/' + component(entity) + '/' + uniqueId(entity, load) + "/config";
}

QList<QByteArray> MqttTopics::configs() const {
    QList<QByteArray> all;
    // A new entity must be added here too, or forgetMqttName() will not subscribe to its config
    // and so leaves it on the broker.
    for (int k = 0; k < LoadCount; ++k) all.append(config(Entity::Load, k));
    for (const Entity e : {Entity::Connectivity, Entity::ConnectButton, Entity::DisconnectButton})
        all.append(config(e));
    return all;
}

}  // namespace quindrel
